"""The tray monitor on a real X desktop (Xvfb + openbox + trayer), driven with
xdotool: its menu runs Restart and Stop against the real agent."""
import os
import pathlib
import re
import socket
import subprocess
import tempfile

import pytest

from conftest import BIN, NOBODY, pid_alive, pids_of, wait_for

MENU_ITEMS = {"about": 1, "restart": 2, "stop": 3, "exit": 4}
ICON_AT = (12, 16)  # the first icon of the tray at the top left corner


def state_digit(appdata):
    ini = appdata / "ZYN" / "info.ini"
    if not ini.exists():
        return None
    match = re.search(r"^Service=(\S+)$", ini.read_text(), re.M)
    return match.group(1)[6] if match else None


def agent_port_open():
    for port in range(53247, 53257):
        with socket.socket() as s:
            s.settimeout(0.2)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return port
    return None


class Monitor:
    def __init__(self, desktop, command, env):
        self.desktop = desktop
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=None)
        assert wait_for(self.icon_shown, timeout=20), "no tray icon"

    def icon_shown(self):
        tree = self.desktop.run("xwininfo", "-root", "-tree").stdout
        return re.search(r'"ZynKolvarMonitor": \("ZynKolvarMonitor" "ZynKolvarMonitor"\)\s+\d+x\d+\+\d+\+\d+\s+\+1\+1',
                         tree) is not None

    def menu_open(self):
        """True while the icon's menu (a visible window of the monitor larger than the icon) shows."""
        found = self.desktop.run("xdotool", "search", "--onlyvisible", "--class", "ZynKolvarMonitor").stdout.split()
        for window in found:
            geometry = self.desktop.run("xdotool", "getwindowgeometry", window).stdout
            size = re.search(r"Geometry: (\d+)x(\d+)", geometry)
            if size and int(size.group(1)) > 100 and int(size.group(2)) > 60:
                return True
        return False

    def choose(self, item):
        for _ in range(3):
            self.desktop.run("xdotool", "mousemove", str(ICON_AT[0]), str(ICON_AT[1]), "click", "3")
            if wait_for(self.menu_open, timeout=3):
                break
        else:
            raise AssertionError("the menu did not open")
        keys = ["Down"] * MENU_ITEMS[item] + ["Return"]
        self.desktop.run("xdotool", "key", "--delay", "50", *keys)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def agent_setup(install, tmp_path):
    """The real agent in the private install folder, on its own deployment,
    with the monitor's folders in its agent.conf."""
    deployment = tmp_path / "deployment"
    subprocess.run([str(BIN / "ZynKolvarDeploy"), "init", str(deployment)], check=True, stdout=subprocess.DEVNULL)
    appdata = tmp_path / "appdata"
    appdata.mkdir()
    documents = tmp_path / "documents"
    documents.mkdir()
    conf = deployment / "monitor-agent.conf"
    conf.write_text((deployment / "agent.conf").read_text() +
                    f"\ninstall_dir = {install.path}\nappdata_dir = {appdata}\ndocuments_dir = {documents}\n")
    conf.chmod(0o600)  # it holds the blob key: the agent refuses it readable by others
    agent = install.copy(BIN / "ZynKolvarAgent")
    install.copy(BIN / "ZynTerminateService")
    return conf, appdata, agent


@pytest.fixture
def monitors():
    started = []
    yield started
    for m in started:
        m.end()


def test_stop_and_restart_the_real_agent_from_the_tray_menu(tray, agent_setup, monitors):
    conf, appdata, agent = agent_setup
    first = subprocess.Popen([str(agent), "--config", str(conf)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert wait_for(agent_port_open, timeout=20), "the agent did not listen"
    monitor = Monitor(tray, [str(BIN / "ZynKolvarMonitor"), "--config", str(conf)], tray.env)
    monitors.append(monitor)
    assert state_digit(appdata) is None  # it runs: nothing written

    monitor.choose("stop")
    assert tray.answer_box(), "no message box after Stop"
    assert first.wait(timeout=10) == 0, "the agent should end cleanly on SIGTERM"
    assert state_digit(appdata) == "1"
    assert not agent_port_open()

    monitor.choose("restart")
    assert tray.answer_box(), "no message box after Restart"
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


def test_restart_without_the_agent_file_and_about(tray, agent_setup, monitors):
    conf, appdata, agent = agent_setup
    agent.unlink()
    monitor = Monitor(tray, [str(BIN / "ZynKolvarMonitor"), "--config", str(conf)], tray.env)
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
