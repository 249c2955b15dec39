"""The agent on settings that name no TLS files: it has ZynKolvarDeploy make
the user's own TLS identity on its first start, keeps it on the next,
replaces it when it is near expiry or damaged, serves with it, and records
its state for the tray in ZYN/agent-state.ini (running with its port, or
no-port when every port is held)."""
import configparser
import copy
import os
import shutil
import socket
import ssl
import subprocess

import pytest

from conftest import BIN, PORTS, Agent, agent_command, agent_env, launch, wait_for_port, write_conf

from test_deployment_files import fingerprint, mode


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
    assert mode(path) == 0o600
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


def test_identity_near_expiry_or_damaged_is_replaced_at_start(user):
    subprocess.run([str(BIN / "ZynKolvarDeploy"), "identity", str(user.identity), "--days", "20"], check=True,
                   capture_output=True)
    short = fingerprint(user.identity / "ca.pem")
    err, state = serve_once(user)
    renewed = fingerprint(user.identity / "ca.pem")
    assert renewed != short and f"TLS identity renewed in {user.identity}" in err, err
    assert state["IdentityRenewed"] == "yes"

    (user.identity / "agent-key.pem").write_text("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
    err, state = serve_once(user)
    assert fingerprint(user.identity / "ca.pem") not in (short, renewed) and state["IdentityRenewed"] == "yes"


def test_an_identity_folder_of_another_user_stops_the_agent(user):
    if os.geteuid() != 0:
        pytest.skip("needs root to make a folder of another user")
    user.identity.mkdir(parents=True, mode=0o700)
    os.chown(user.identity, 65534, 65534)
    result = subprocess.run(agent_command("--config", user.conf), capture_output=True, text=True, timeout=60,
                            env=agent_env(user.env))
    assert result.returncode == 1 and "listening" not in result.stdout
    assert f"{user.identity} belongs to another user" in result.stderr, result.stderr
    assert not (user.identity / "ca.pem").exists()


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
    assert calls.read_text().split("---\n")[:2] == [f"identity\n{identity}\n", f"trust\n--ca\n{identity / 'ca.pem'}\n"]
    assert "ZynKolvarAgent: trust summary line\n" in err
    assert f"the browsers may not trust {identity / 'ca.pem'}" in err and "trust ended with 3" in err, err
    assert not (tmp_path / "pwned").exists()
