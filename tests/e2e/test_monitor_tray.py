"""The tray monitor on a real X desktop (Xvfb + openbox + trayer), driven with
xdotool: its menu runs Restart and Stop against the real agent."""
import os
import pathlib
import subprocess
import tempfile

import pytest

from conftest import BIN, NOBODY, pids_of, wait_for
from monitor_support import Monitor, agent_port_open, state_digit

@pytest.mark.parametrize("system", ["linux", "windows"], indirect=True)
def test_stop_and_restart_the_real_agent_from_the_tray_menu(system, request, agent_setup, monitors):
    tray = system.desktop if system.windows else request.getfixturevalue("tray")
    conf, appdata, agent = agent_setup
    first = subprocess.Popen(system.command(agent, "--config", system.path(conf)), env=system.env(tray.env),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        assert wait_for(agent_port_open, timeout=30), "the agent did not listen"
        monitor = Monitor(tray, system.command(system.program("ZynKolvarMonitor"), "--config", system.path(conf)),
                          system.env(tray.env), windows=system.windows)
        monitors.append(monitor)
        assert state_digit(appdata) is None  # it runs: nothing written

        monitor.choose("stop")
        assert tray.answer_box(), "no message box after Stop"
        # It ends cleanly: on SIGTERM, on Windows on WM_CLOSE to its window.
        assert first.wait(timeout=10) == 0, "the agent should end cleanly when asked"
        assert state_digit(appdata) == "1"
        assert not agent_port_open()
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()

    monitor.choose("restart")
    assert tray.answer_box(), "no message box after Restart"
    if system.windows:
        # Started from the install folder with the same --config: it listens and says so.
        try:
            assert wait_for(agent_port_open, timeout=30), "Restart did not start the agent"
            assert state_digit(appdata) == "0"
            assert wait_for(lambda: "State=running" in read_text(appdata / "ZYN" / "agent-state.ini"), timeout=10)
        finally:
            monitor.choose("stop")
            assert tray.answer_box(), "no message box after the last Stop"
            assert wait_for(lambda: not agent_port_open(), timeout=10)
        return
    started = wait_for(lambda: pids_of(agent), timeout=10)
    assert started, "Restart did not start the agent"
    try:
        cmdline = pathlib.Path(f"/proc/{started[0]}/cmdline").read_bytes().split(b"\0")
        assert cmdline[1:3] == [b"--config", str(conf).encode()]
        assert wait_for(agent_port_open, timeout=20)
        assert state_digit(appdata) == "0"
    finally:
        for pid in started:
            os.kill(pid, 9)


def read_text(path):
    return path.read_text() if path.exists() else ""


@pytest.mark.parametrize("system", ["linux", "windows"], indirect=True)
def test_restart_without_the_agent_file_and_about(system, request, agent_setup, monitors):
    tray = system.desktop if system.windows else request.getfixturevalue("tray")
    conf, appdata, agent = agent_setup
    agent.unlink()
    monitor = Monitor(tray, system.command(system.program("ZynKolvarMonitor"), "--config", system.path(conf)),
                      system.env(tray.env), windows=system.windows)
    monitors.append(monitor)
    assert wait_for(lambda: state_digit(appdata) == "1", timeout=5)  # not running: recorded as stopped

    monitor.choose("restart")
    assert tray.answer_box(), "no failure box"
    assert state_digit(appdata) == "1"

    monitor.choose("about")
    assert wait_for(lambda: tray.windows("^關於Norvale晶片卡元件$"), timeout=10), "About did not open"
    assert tray.press_on("^關於Norvale晶片卡元件$", "Escape"), "About did not close"

    monitor.choose("exit")
    assert monitor.process.wait(timeout=10) == 0


def test_stop_without_the_rights_to_end_the_agent_reports_failure(tray, install, monitors):
    if os.geteuid() != 0:
        pytest.skip("needs an agent of root and a monitor of another user")
    roots_agent = install.start("ZynKolvarAgent")
    install.copy(BIN / "ZynKolvarMonitor")
    install.copy(BIN / "ZynTerminateService")
    appdata = pathlib.Path(tempfile.mkdtemp(prefix="zk-appdata-", dir=install.path))
    appdata.chmod(0o777)
    env = dict(tray.env, XDG_CONFIG_HOME=str(appdata), HOME=str(appdata))
    command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
               str(install.path / "ZynKolvarMonitor")]
    monitor = Monitor(tray, command, env)
    monitors.append(monitor)

    # Root's agent is refused to nobody: pkexec is asked, and without a polkit
    # authority (or with the prompt dismissed) Stop fails, without hanging.
    monitor.choose("stop")
    assert tray.answer_box(timeout=30), "no failure box"
    assert roots_agent.alive()
    assert state_digit(appdata) is None
    assert monitor.process.poll() is None
