"""A deployment's private files: ZynKolvarDeploy and the agent's demo
deployment create agent.conf (it holds the blob key) and the TLS key readable
by their owner only, and the agent refuses to start on a deployment whose
agent.conf or TLS key other accounts can read, with one line naming the file."""
import os
import pathlib
import signal
import stat
import subprocess

import pytest

from conftest import BIN, launch, wait_for_port, write_conf

PRIVATE = ["agent.conf", "tls/agent-key.pem", "bank/server-encryption-private.pem",
           "bank/server-signing-private.pem"]
PUBLIC = ["tls/ca.pem", "tls/agent-cert.pem", "bank/agent-public.pem"]


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def assert_private_layout(root):
    assert mode(root) == 0o700, oct(mode(root))
    for name in PRIVATE:
        assert mode(root / name) == 0o600, (name, oct(mode(root / name)))


def test_deploy_creates_private_files_under_a_permissive_umask(tmp_path):
    old = os.umask(0)  # the creator's umask must not matter for the secrets
    try:
        subprocess.run([str(BIN / "ZynKolvarDeploy"), "init", str(tmp_path / "d")], check=True,
                       stdout=subprocess.DEVNULL)
    finally:
        os.umask(old)
    root = tmp_path / "d"
    assert_private_layout(root)
    for name in PUBLIC:
        assert mode(root / name) & 0o022 == 0o022  # umask 0: only the secrets were narrowed


def test_demo_deployment_made_by_the_agent_is_private(tmp_path):
    home = tmp_path / "home"
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_DOCUMENTS_DIR=str(home / "Documents"))
    process = subprocess.Popen([str(BIN / "ZynKolvarAgent")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, text=True)
    try:
        wait_for_port(process)
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
    root = home / ".config" / "ZynKolvar" / "demo"
    assert_private_layout(root)
    assert mode(root.parent) == 0o700


@pytest.mark.parametrize("which,exposed", [
    ("conf", 0o640), ("conf", 0o604), ("key", 0o640), ("key", 0o644),
])
def test_agent_refuses_files_others_can_read(deployment, tmp_path, which, exposed):
    key = tmp_path / "agent-key.pem"
    key.write_bytes((deployment.dir / "tls" / "agent-key.pem").read_bytes())
    os.chmod(key, 0o600)
    conf = write_conf(deployment, tmp_path, {"tls_private_key_file": str(key),
                                             "documents_dir": str(tmp_path / "docs")})
    target = conf if which == "conf" else key
    os.chmod(target, exposed)
    result = subprocess.run([str(BIN / "ZynKolvarAgent"), "--config", str(conf)], capture_output=True, text=True,
                            timeout=30)
    assert result.returncode != 0
    assert "listening" not in result.stdout
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and str(target) in lines[0] and "readable by other users" in lines[0], result.stderr

    os.chmod(target, 0o600)  # made private again, the same deployment serves
    process = launch(conf)
    try:
        assert wait_for_port(process)
    finally:
        process.kill()
        process.wait(timeout=10)
