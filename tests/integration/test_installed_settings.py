"""The agent without options, as installed: it finds the bank's settings
from its own program file (Linux: R/usr/lib/zynkolvar/ZynKolvarAgent ->
R/etc/zynkolvar/bank.conf; Windows: <install folder>\\ZynKolvarAgent.exe ->
<install folder>\\bank.conf, in a folder of the Wine prefix's drive C:) and
serves on them only while no other account can change them: neither the
file nor its folder (nor, on Windows, where the installer may be given any
folder, a folder above it). Wine keeps a file's access list as its Unix mode,
the others' bits standing for Everyone, so a chmod on the Linux side makes a
file or folder that every user of Windows may change."""
import os
import pathlib
import shutil
import socket
import ssl
import subprocess
import tempfile

import pytest

from conftest import BIN, WINDOWS_BIN, WINE_RUN, agent_env, wait_for_port

ON_WINDOWS = WINDOWS_BIN is not None
NOT_CONFIGURED = "ZynKolvarAgent: not configured: "


class Installed:
    """An installed copy of the agent and its kit, with the bank's settings."""

    def __init__(self, root):
        if ON_WINDOWS:
            self.program_folder = self.settings_folder = root / "Kolvar"
            names = ("ZynKolvarAgent.exe", "ZynKolvarDeploy.exe")
            source = WINDOWS_BIN
        else:
            self.program_folder = root / "usr" / "lib" / "zynkolvar"
            self.settings_folder = root / "etc" / "zynkolvar"
            names = ("ZynKolvarAgent", "ZynKolvarDeploy")
            source = BIN
        self.program_folder.mkdir(parents=True)
        self.settings_folder.mkdir(parents=True, exist_ok=True)
        for name in names:
            shutil.copy(source / name, self.program_folder / name)
        self.program = self.program_folder / names[0]
        self.settings = self.settings_folder / "bank.conf"
        subprocess.run([str(BIN / "ZynKolvarDeploy"), "bank-settings", str(self.settings), "--bank-keys",
                        str(root / "bank-keys")], check=True, stdout=subprocess.DEVNULL)
        self.settings.chmod(0o644)
        self.home = root / "home"
        self.home.mkdir()

    def command(self):
        return [str(WINE_RUN), str(self.program)] if ON_WINDOWS else [str(self.program)]

    def env(self):
        # The Linux agent keeps its identity in the home given; the Windows
        # one in the prefix's own profile.
        return agent_env({"HOME": str(self.home), "XDG_CONFIG_HOME": str(self.home / ".config")})


@pytest.fixture(scope="module")
def installed():
    if ON_WINDOWS:
        prefix = pathlib.Path(subprocess.run([str(WINE_RUN), "--prefix"], check=True, capture_output=True,
                                             text=True).stdout.strip())
        parent = prefix / "drive_c" / "Program Files" / "ZYN-tests"
        parent.mkdir(parents=True, exist_ok=True)
        os.chmod(parent, 0o755)
    else:
        parent = None
    root = pathlib.Path(tempfile.mkdtemp(prefix="zk-installed-", dir=parent))
    try:
        yield Installed(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def start(installed):
    return subprocess.Popen(installed.command(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=installed.env(), cwd="/")


def run_to_end(installed):
    return subprocess.run(installed.command(), capture_output=True, text=True, timeout=120, env=installed.env(),
                          cwd="/")


def atm_echo(port):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # the identity is the installed agent's own; the answer is what counts
    with ctx.wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=30)) as s:
        s.sendall(b"GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nHost: x\r\nUser-Agent: Chrome\r\n\r\n")
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.rsplit(b"\r\n\r\n", 1)[-1].decode()


def test_installed_agent_serves_on_the_banks_settings(installed):
    process = start(installed)
    try:
        port = wait_for_port(process, timeout=120)
        assert atm_echo(port).startswith("ZYNKolvar")
    finally:
        process.kill()
        process.wait()


def others_may_change_the_file(installed):
    return installed.settings


def others_may_change_its_folder(installed):
    return installed.settings_folder


def others_may_change_a_folder_above(installed):
    return installed.settings_folder.parent


@pytest.mark.parametrize("target,refused", [
    (others_may_change_the_file, True),
    (others_may_change_its_folder, True),
    # On Linux the rule is the file's and its folder's (the package's
    # folders above belong to root); an install folder on Windows may lie
    # anywhere, so every folder above it counts.
    (others_may_change_a_folder_above, ON_WINDOWS),
])
def test_bank_settings_that_others_may_change_are_refused(installed, target, refused):
    path = target(installed)
    mode = path.stat().st_mode & 0o7777
    path.chmod(mode | 0o002)
    try:
        if not refused:
            process = start(installed)
            try:
                wait_for_port(process, timeout=120)
            finally:
                process.kill()
                process.wait()
            return
        result = run_to_end(installed)
        assert result.returncode == 1
        assert NOT_CONFIGURED in result.stderr and "may be changed by other users" in result.stderr, result.stderr
        assert "listening" not in result.stdout
    finally:
        path.chmod(mode)


def test_without_bank_settings_the_agent_is_not_configured(installed):
    hidden = installed.settings.with_name("bank.conf.away")
    installed.settings.rename(hidden)
    try:
        result = run_to_end(installed)
        assert result.returncode == 1
        assert NOT_CONFIGURED + "no bank settings (" in result.stderr, result.stderr
    finally:
        hidden.rename(installed.settings)
