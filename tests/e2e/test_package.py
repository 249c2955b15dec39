"""The Debian package (ZK_DEB, built by packaging/build-deb.sh; ZK_BANK_DEB,
the bank's package built with --bank ZK_BANK_SETTINGS): installed into a
throwaway root with dpkg --root, checked, its agent started there as the
autostart entry starts it, removed and purged. dpkg --root keeps the
machine's own package database and folders out of it, and needs no
dependency to be installed there (--force-depends)."""
import configparser
import os
import pathlib
import re
import signal
import socket
import ssl
import subprocess
import xml.etree.ElementTree as ET

import pytest

DEB = os.environ.get("ZK_DEB")
BANK_DEB = os.environ.get("ZK_BANK_DEB")
BANK_SETTINGS = os.environ.get("ZK_BANK_SETTINGS")
BANK_CONF = "etc/zynkolvar/bank.conf"
HOOKS = (b"ZK_TEST_KEY_REPORT", b"ZK_TEST_DIALOG_WATCH_TIMEOUT_MS")
FOLDER = "usr/lib/zynkolvar"
PROGRAMS = ["ZynKolvarAgent", "ZynKolvarMonitor", "ZynMonitorRestart", "ZynTerminateService", "ZynKolvarDeploy"]
AUTOSTART = ["etc/xdg/autostart/zynkolvar-monitor.desktop", "etc/xdg/autostart/zynkolvar-agent.desktop"]
POLICY = "usr/share/polkit-1/actions/com.norvale.zynkolvar.policy"

pytestmark = pytest.mark.skipif(not DEB, reason="ZK_DEB names no package (packaging/build-deb.sh builds it)")


def dpkg(root, *args):
    return subprocess.run(["dpkg", f"--root={root}", "--force-depends", "--force-not-root",
                           "--force-script-chrootless", "--log=/dev/null", *args],
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def root(tmp_path):
    r = tmp_path / "root"
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
        (r / d).mkdir(parents=True)
    (r / "var/lib/dpkg/status").touch()
    (r / "var/lib/dpkg/available").touch()
    return r


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def test_declares_what_the_programs_need():
    fields = subprocess.run(["dpkg-deb", "-f", DEB, "Depends"], capture_output=True, text=True, check=True).stdout
    for dependency in ("pcscd", "libqt6widgets6", "libqt6svg6", "libssl3", "libpcsclite1", "pkexec", "libnss3-tools"):
        assert dependency in fields


def test_installs_the_layout_and_removes_cleanly(root):
    r = dpkg(root, "-i", DEB)
    assert r.returncode == 0, r.stderr
    for program in PROGRAMS:
        path = root / FOLDER / program
        assert path.is_file() and os.access(path, os.X_OK), program

    for entry_path in AUTOSTART:
        entry = desktop_entry(root / entry_path)
        program = entry["Exec"]
        assert program.startswith(f"/{FOLDER}/") and (root / program.lstrip("/")).is_file()  # no option
        assert entry["TryExec"] == program
        assert entry["Type"] == "Application"
    assert not (root / BANK_CONF).exists()  # the bank's package brings its settings
    menu = desktop_entry(root / "usr/share/applications/zynkolvar-monitor.desktop")
    assert menu["Exec"] == f"/{FOLDER}/ZynKolvarMonitor"
    assert (root / "usr/share/icons/hicolor/scalable/apps" / (menu["Icon"] + ".svg")).is_file()
    validate = subprocess.run(["desktop-file-validate", root / "usr/share/applications/zynkolvar-monitor.desktop",
                               *[root / e for e in AUTOSTART]], capture_output=True, text=True)
    assert validate.returncode == 0, validate.stdout + validate.stderr

    actions = ET.parse(root / POLICY).getroot().findall("action")
    assert len(actions) == 1
    paths = [a.text for a in actions[0].findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
    assert paths == [f"/{FOLDER}/ZynTerminateService"]  # that program only, at its installed path
    assert actions[0].find("defaults/allow_active").text.startswith("auth_admin")

    r = dpkg(root, "-r", "zynkolvar")
    assert r.returncode == 0, r.stderr
    assert not (root / FOLDER).exists()
    assert not (root / POLICY).exists()
    # Removal keeps the administrator's files in /etc; purge deletes them.
    r = dpkg(root, "-P", "zynkolvar")
    assert r.returncode == 0, r.stderr
    left = [p for p in root.rglob("*") if p.is_file() and "var/lib/dpkg" not in str(p)]
    assert left == []


def test_the_packaged_agent_is_the_release_build(tmp_path):
    subprocess.run(["dpkg-deb", "-x", DEB, tmp_path], check=True)
    agent = (tmp_path / FOLDER / "ZynKolvarAgent").read_bytes()
    for hook in HOOKS:
        assert hook not in agent


def user_env(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    return home, dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))


def agent_state(home):
    parser = configparser.ConfigParser()
    parser.optionxform = str
    parser.read(home / ".config" / "ZYN" / "agent-state.ini")
    return dict(parser["Agent"])


def autostart_agent(root):
    """The agent's command line as the autostart entry has it, inside root."""
    program = desktop_entry(root / "etc/xdg/autostart/zynkolvar-agent.desktop")["Exec"]
    return [str(root / program.lstrip("/"))]


def run_unconfigured(root, env):
    return subprocess.run(autostart_agent(root), capture_output=True, text=True, timeout=60, env=env)


def test_without_bank_settings_the_agent_says_so_and_serves_nothing(root, tmp_path):
    assert dpkg(root, "-i", DEB).returncode == 0
    home, env = user_env(tmp_path)
    result = run_unconfigured(root, env)
    assert result.returncode == 1 and result.stdout == ""
    assert f"not configured: no bank settings ({root / BANK_CONF})" in result.stderr, result.stderr
    state = agent_state(home)
    assert state["State"] == "not-configured" and "Port" not in state
    assert not (home / ".config" / "ZynKolvar").exists()  # no demo, no identity


@pytest.mark.skipif(not BANK_DEB, reason="ZK_BANK_DEB names no bank package (build-deb.sh --bank SETTINGS)")
def test_the_banks_package_serves_each_user_with_an_identity_of_their_own(root, tmp_path):
    r = dpkg(root, "-i", BANK_DEB)
    assert r.returncode == 0, r.stderr
    conf = root / BANK_CONF
    assert conf.read_bytes() == pathlib.Path(BANK_SETTINGS).read_bytes()
    assert oct(conf.stat().st_mode & 0o7777) == "0o644"
    assert f"/{BANK_CONF}" in (root / "var/lib/dpkg/info/zynkolvar.conffiles").read_text().split()

    home, env = user_env(tmp_path)
    process = subprocess.Popen(autostart_agent(root), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
    try:
        line = process.stdout.readline()
        m = re.search(r"listening on https://127\.0\.0\.1:(\d+)/", line)
        assert m, (line, process.stderr.read() if process.poll() is not None else "")
        port = int(m.group(1))
        identity = home / ".config" / "ZynKolvar" / "identity"
        ctx = ssl.create_default_context(cafile=str(identity / "ca.pem"))
        with socket.create_connection(("127.0.0.1", port), timeout=15) as raw, \
                ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            tls.sendall(b"GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        b"User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/156.0.0.0\r\n\r\n")
            answer = b""
            while chunk := tls.recv(4096):
                answer += chunk
        assert b"200 OK" in answer and b"ZYNKolvar" in answer
        assert agent_state(home) == {"State": "running", "Port": str(port), "Pid": str(process.pid),
                                     "IdentityRenewed": "yes"}
    finally:
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=20)

    # Settings that another account could change are refused.
    os.chmod(conf, 0o664)
    result = run_unconfigured(root, env)
    assert result.returncode == 1 and "may be changed by other users" in result.stderr, result.stderr
    assert agent_state(home)["State"] == "not-configured"
    os.chmod(conf, 0o644)

    # The bank's settings are the administrator's: removal keeps them, purge deletes them.
    assert dpkg(root, "-r", "zynkolvar").returncode == 0
    assert conf.exists()
    assert dpkg(root, "-P", "zynkolvar").returncode == 0
    assert not conf.exists()
