"""ZynTerminateService against stand-in processes: the Linux build, and the
Windows build under Wine where the case applies there too (Wine runs every
program as one user)."""
import os
import subprocess

import pytest

from conftest import BIN, NOBODY, wait_for

TOOL = BIN / "ZynTerminateService"
BOTH = pytest.mark.parametrize("system", ["linux", "windows"], indirect=True)


def run_tool(*args, env=None, system=None):
    if system is None or not system.windows:
        return subprocess.run([str(TOOL), *args], env=env, timeout=30).returncode
    return subprocess.run(system.command(system.program("ZynTerminateService"), *args), env=system.env(),
                          timeout=30).returncode


@BOTH
def test_without_a_known_argument_nothing_is_ended(system, install):
    agent = install.start("ZynKolvarAgent")
    test_agent = install.start("ZynKolvarTestAgent")
    for args in ([], ["5"], ["x6"], ["-6"]):
        assert run_tool(*args, system=system) == 0
    assert agent.alive() and test_agent.alive()


@BOTH
def test_six_ends_every_agent_of_this_user_politely_and_nothing_else(system, install):
    agents = [install.start("ZynKolvarAgent"), install.start("ZYNKOLVARAGENT")]
    longer = install.start("ZynKolvarAgentX")
    test_agent = install.start("ZynKolvarTestAgent")
    others = None if system.windows else install.start("ZynKolvarAgent", uid=NOBODY)
    assert run_tool("6x", system=system) == 0
    for a in agents:
        assert wait_for(lambda: not a.alive(), timeout=5)
        assert a.log()[-1] == "term"  # SIGTERM (Windows: WM_CLOSE) first: it could clean up
    assert longer.alive() and test_agent.alive()
    assert others is None or others.alive(), "another user's agent must survive"


@BOTH
def test_seven_ends_the_test_build_only(system, install):
    agent = install.start("ZynKolvarAgent")
    test_agent = install.start("ZynKolvarTestAgent")
    assert run_tool("7", system=system) == 0
    assert wait_for(lambda: not test_agent.alive(), timeout=5)
    assert agent.alive()


@BOTH
def test_an_agent_that_ignores_the_polite_end_is_killed(system, install):
    stubborn = install.start("ZynKolvarAgent", ignore_term=True)
    assert run_tool("6", system=system) == 0
    assert wait_for(lambda: not stubborn.alive(), timeout=5)
    assert stubborn.log()[-1] != "term"  # TerminateProcess (SIGKILL) past the grace


def test_through_pkexec_it_ends_the_invoking_users_agent_and_roots(install):
    if os.geteuid() != 0:
        import pytest
        pytest.skip("needs root rights, as pkexec gives them")
    invoking = install.start("ZynKolvarAgent", uid=NOBODY)
    roots = install.start("ZynKolvarAgent")
    third = install.start("ZynKolvarAgent", uid=NOBODY - 1)
    env = dict(os.environ, PKEXEC_UID=str(NOBODY))
    assert run_tool("6", env=env) == 0
    assert wait_for(lambda: not invoking.alive() and not roots.alive(), timeout=5)
    assert third.alive()


def test_without_root_rights_pkexec_uid_is_not_trusted(install):
    if os.geteuid() != 0:
        import pytest
        pytest.skip("needs a process of root to be refused")
    roots = install.start("ZynKolvarAgent")
    tool = install.copy(TOOL)
    # As nobody, told (falsely) that pkexec ran it for root: it has no root
    # rights, so it only looks at nobody's processes and root's survives.
    r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", str(tool), "6"],
                       env=dict(os.environ, PKEXEC_UID="0"), timeout=30)
    assert r.returncode == 0
    assert roots.alive()


def as_nobody(*command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *map(str, command)]


def test_ends_a_real_agent_of_another_user_that_hides_its_executable(install):
    """The agent makes itself non-dumpable, so its own (non-root) user cannot
    read its executable link: the tool knows it by its command name."""
    if os.geteuid() != 0:
        import pytest
        pytest.skip("needs root to run the agent as another user")
    home = install.path / "nobody"
    home.mkdir()
    os.chown(home, NOBODY, NOBODY)
    deploy = install.copy(BIN / "ZynKolvarDeploy")
    agent_program = install.copy(BIN / "ZynKolvarAgent")
    tool = install.copy(TOOL)
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home))
    subprocess.run(as_nobody(deploy, "init", home / "deployment"), env=env, check=True, stdout=subprocess.DEVNULL)
    agent = subprocess.Popen(as_nobody(agent_program, "--config", home / "deployment" / "agent.conf"), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        assert "listening" in agent.stdout.readline()
        assert subprocess.run(as_nobody(tool, "6"), env=env, timeout=30).returncode == 0
        assert agent.wait(timeout=10) == 0  # ended by SIGTERM, cleanly
    finally:
        if agent.poll() is None:
            agent.kill()
            agent.wait()
