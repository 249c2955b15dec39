"""The agent on settings that name no TLS files: it has ZynKolvarDeploy make
the user's own TLS identity on its first start, keeps it on the next,
replaces it when it is near expiry or damaged, serves with it, and records
its state for the tray in ZYN/agent-state.ini (running with its port, or
no-port when every port is held)."""
import configparser
import copy
import grp
import os
import pwd
import pathlib
import shutil
import socket
import ssl
import subprocess

import pytest

from conftest import (BIN, PORTS, ROOT, WINDOWS_BIN, Agent, agent_command, agent_env, launch, linux_paths,
                      wait_for_port, write_conf)

from test_deployment_files import NOBODY, fingerprint, made_identity, mode

HOOKS_BIN = pathlib.Path(os.environ.get("ZK_HOOKS_BIN_DIR", ROOT / "build-hooks" / "bin"))


@pytest.fixture
def user(deployment, tmp_path):
    """A user's agent.conf on the bank's settings alone, with the user's own
    folders (HOME too: the browsers' trust stores are under it)."""
    home = tmp_path / "home"
    appdata = home / ".config"
    (home / "Documents").mkdir(parents=True)
    conf = write_conf(deployment, tmp_path, {"tls_certificate_file": None, "tls_private_key_file": None,
                                             "documents_dir": str(home / "Documents"),
                                             "appdata_dir": str(appdata)})

    class User:
        pass

    u = User()
    u.conf, u.home, u.appdata, u.deployment = conf, home, appdata, deployment
    u.identity = appdata / "ZynKolvar" / "identity"
    u.env = {"HOME": str(home), "XDG_CONFIG_HOME": str(appdata)}
    return u


def state_of(user):
    parser = configparser.ConfigParser()
    parser.optionxform = str
    path = user.appdata / "ZYN" / "agent-state.ini"
    # Wine keeps a file's access list as its mode, Everyone as the others'
    # bits; the group's bits stand for no Windows account.
    assert mode(path) & (0o007 if WINDOWS_BIN else 0o077) == 0 and mode(path) & 0o600 == 0o600
    parser.read(path)
    return dict(parser["Agent"])


def serve_once(user):
    """Starts the agent, checks that it serves TLS under the identity's CA
    and answers, and ends it; returns (stderr, state)."""
    process = launch(user.conf, user.env)
    try:
        port = wait_for_port(process)
        state = state_of(user)
        ctx = ssl.create_default_context(cafile=str(user.identity / "ca.pem"))  # checks 127.0.0.1 too
        with socket.create_connection(("127.0.0.1", port), timeout=15) as raw, \
                ctx.wrap_socket(raw, server_hostname="127.0.0.1"):
            pass
        dep = copy.copy(user.deployment)
        dep.ca = user.identity / "ca.pem"
        assert Agent(process, port, user.home, dep, user.conf).call("get", "AtmEcho").startswith("ZYNKolvar")
        assert state == {"State": "running", "Port": str(port), "Pid": str(process.pid),
                         "IdentityRenewed": state["IdentityRenewed"]}
    finally:
        process.terminate()
        _, err = process.communicate(timeout=20)
    return err, state


def test_identity_made_on_first_start_and_kept_on_the_next(user):
    err, state = serve_once(user)
    first = fingerprint(user.identity / "ca.pem")
    assert f"TLS identity created in {user.identity} (CA SHA-256 {first})" in err, err
    assert state["IdentityRenewed"] == "yes"
    assert mode(user.identity) == 0o700 and mode(user.identity / "agent-key.pem") == 0o600

    err, state = serve_once(user)
    assert "TLS identity" not in err, err
    assert state["IdentityRenewed"] == "no" and fingerprint(user.identity / "ca.pem") == first


def test_identity_of_an_earlier_version_is_served_then_replaced_near_expiry(user):
    # Made as earlier versions made it (one CA subject for all), valid for a year: kept and served.
    earlier = made_identity(user.identity)
    err, state = serve_once(user)
    assert "TLS identity" not in err and state["IdentityRenewed"] == "no", err
    assert fingerprint(user.identity / "ca.pem") == earlier

    # The same kind, 20 days from its end.
    short = made_identity(user.identity, days=20)
    err, state = serve_once(user)
    renewed = fingerprint(user.identity / "ca.pem")
    assert renewed != short and f"TLS identity renewed in {user.identity}" in err, err
    assert state["IdentityRenewed"] == "yes"

    (user.identity / "agent-key.pem").write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
    err, state = serve_once(user)
    assert fingerprint(user.identity / "ca.pem") not in (short, renewed) and state["IdentityRenewed"] == "yes"


def of_nobody(path):
    path.mkdir(parents=True, mode=0o700)
    os.chown(path, NOBODY, NOBODY)


def open_to_all(path):
    path.mkdir(parents=True, mode=0o777)
    os.chmod(path, 0o777)


# What the kit says of the folder: Linux names modes and uids, Windows
# access lists and accounts (Wine shows a file of another uid as Anonymous
# Logon's).
@pytest.mark.parametrize("which,prepare,why", [
    ("identity", of_nobody, "belongs to another user"),
    ("parent", open_to_all, "may be changed by other users (its access list), above" if WINDOWS_BIN
     else "may be changed by other users (mode 0777), above"),
    ("parent", of_nobody, "belongs to another user (NT AUTHORITY/ANONYMOUS LOGON), above" if WINDOWS_BIN
     else f"belongs to another user (uid {NOBODY}), above"),
])
def test_an_identity_folder_another_user_could_change_stops_the_agent(user, which, prepare, why):
    """The identity folder of another user, or one below a folder that
    another user owns or anyone may change (who could swap the identity
    between two starts): the agent stops before it serves."""
    if prepare is of_nobody and os.geteuid() != 0:
        pytest.skip("needs root to make a folder of another user")
    folder = user.identity if which == "identity" else user.identity.parent
    prepare(folder)
    result = subprocess.run(agent_command("--config", user.conf), capture_output=True, text=True, timeout=60,
                            env=agent_env(user.env))
    assert result.returncode == 1 and "listening" not in result.stdout
    assert f"{folder} {why}" in linux_paths(result.stderr), result.stderr
    assert not (user.identity / "ca.pem").exists()


def only_member(gid, uid):
    """Whether uid is the one account in group gid (a user-private group)."""
    name = pwd.getpwuid(uid).pw_name
    primary = {p.pw_uid for p in pwd.getpwall() if p.pw_gid == gid}
    return primary <= {uid} and set(grp.getgrgid(gid).gr_mem) <= {name} and (primary or grp.getgrgid(gid).gr_mem)


def test_folders_above_open_to_the_users_own_group_hold_the_identity(user):
    """Desktops with a group per user run under umask 002, so ~/.config is
    group-writable with the user's private group: that is no other
    account, and the agent makes and serves its identity below it."""
    if not only_member(os.getegid(), os.geteuid()):
        pytest.skip("the user's primary group has other members")
    old = os.umask(0o002)
    try:
        user.appdata.mkdir(parents=True, mode=0o775)
        os.chmod(user.appdata, 0o775)
        serve_once(user)
    finally:
        os.umask(old)
    assert (user.identity / "ca.pem").exists()


@pytest.mark.linux_only("Wine keeps no group in an access list: a folder's group bits stand for no account")
def test_folders_above_open_to_a_shared_group_stop_the_agent(user):
    if os.geteuid() != 0:
        pytest.skip("needs root to give a folder to a group of other accounts")
    shared = grp.getgrnam("nogroup").gr_gid
    user.appdata.mkdir(parents=True, mode=0o775)
    os.chmod(user.appdata, 0o775)
    os.chown(user.appdata, -1, shared)
    result = subprocess.run(agent_command("--config", user.conf), capture_output=True, text=True, timeout=60,
                            env=agent_env(user.env))
    assert result.returncode == 1 and "listening" not in result.stdout
    assert f"{user.appdata} may be changed by other users (mode 0775), above" in result.stderr, result.stderr


def test_every_port_held_is_recorded_as_no_port(user):
    held = []
    try:
        for port in PORTS:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past a closed test connection's TIME_WAIT
            s.bind(("127.0.0.1", port))
            s.listen(1)
            held.append(s)
        result = subprocess.run(agent_command("--config", user.conf), capture_output=True, text=True, timeout=60,
                                env=agent_env(user.env))
    finally:
        for s in held:
            s.close()
    assert result.returncode == 1 and "listening" not in result.stdout
    assert "every port of 53247..53256 is held" in result.stderr, result.stderr
    state = state_of(user)
    assert state["State"] == "no-port" and "Port" not in state and state["IdentityRenewed"] == "yes"


@pytest.mark.linux_only("the stand-in kit beside the agent is a shell script, not a Windows program")
def test_the_agent_runs_the_kit_beside_it_directly_identity_then_trust(user, deployment, tmp_path):
    """A stand-in kit beside a copy of the agent records its arguments (a
    folder name that a shell would expand arrives as it is) and lets trust
    fail: the agent passes on what trust said and serves on."""
    folder = tmp_path / "programs"
    folder.mkdir()
    shutil.copy(BIN / "ZynKolvarAgent", folder)
    calls = tmp_path / "calls"
    kit = folder / "ZynKolvarDeploy"
    kit.write_text(f"""#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done >> '{calls}'
echo --- >> '{calls}'
if [ "$1" = trust ]; then echo "trust summary line"; exit 3; fi
exec '{BIN / "ZynKolvarDeploy"}' "$@"
""")
    kit.chmod(0o755)
    appdata = tmp_path / "app data $(touch pwned)"
    conf = write_conf(deployment, tmp_path, {"tls_certificate_file": None, "tls_private_key_file": None,
                                             "documents_dir": str(user.home / "Documents"),
                                             "appdata_dir": str(appdata)})
    process = subprocess.Popen([str(folder / "ZynKolvarAgent"), "--config", str(conf)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=dict(os.environ, **user.env),
                               cwd=tmp_path)
    try:
        wait_for_port(process)
    finally:
        process.terminate()
        _, err = process.communicate(timeout=20)
    identity = appdata / "ZynKolvar" / "identity"
    assert calls.read_text().split("---\n")[:2] == [
        f"identity\n{identity}\n",
        f"trust\n--ca\n{identity / 'ca.pem'}\n--fingerprint\n{fingerprint(identity / 'ca.pem')}\n"]
    assert "ZynKolvarAgent: trust summary line\n" in err
    assert f"the browsers may not trust {identity / 'ca.pem'}" in err and "trust ended with 3" in err, err
    assert not (tmp_path / "pwned").exists()


@pytest.mark.linux_only("the Windows kit keeps no browser trust of its own yet")
@pytest.mark.skipif(not (HOOKS_BIN / "ZynKolvarAgent").exists(),
                    reason="needs the agent's test build (build-hooks, -DZK_TEST_HOOKS=ON)")
def test_an_identity_swapped_between_identity_and_trust_is_not_trusted(user, tmp_path):
    """The test build runs a program between the two runs of the kit: it
    puts another identity, with a sound CA of ours, in the folder's place.
    trust is told the fingerprint identity printed and trusts nothing else."""
    folder = tmp_path / "programs"
    folder.mkdir()
    shutil.copy(HOOKS_BIN / "ZynKolvarAgent", folder)
    shutil.copy(BIN / "ZynKolvarDeploy", folder)
    other = tmp_path / "other"
    subprocess.run([str(BIN / "ZynKolvarDeploy"), "identity", str(other)], check=True, capture_output=True)
    swap = tmp_path / "swap"
    swap.write_text(f"#!/bin/sh\nmv \"$1\" \"$1.judged\" && cp -a '{other}' \"$1\"\n")
    swap.chmod(0o755)
    user.home.joinpath(".pki", "nssdb").mkdir(parents=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{user.home / '.pki' / 'nssdb'}", "--empty-password"], check=True)
    env = dict(os.environ, **user.env, ZK_TEST_BETWEEN_IDENTITY_AND_TRUST=str(swap))
    process = subprocess.Popen([str(folder / "ZynKolvarAgent"), "--config", str(user.conf)], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        wait_for_port(process)
    finally:
        process.terminate()
        _, err = process.communicate(timeout=20)
    judged = fingerprint(user.identity.parent / "identity.judged" / "ca.pem")
    assert f"is not the CA of SHA-256 {judged}; not trusted" in err, err
    assert "the browsers may not trust" in err
    listing = subprocess.run(["certutil", "-L", "-d", f"sql:{user.home / '.pki' / 'nssdb'}"], check=True,
                             capture_output=True, text=True).stdout
    assert "ZynKolvar" not in listing, listing
