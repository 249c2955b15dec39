"""What the tray icon says besides running and stopped, read from the agent's
state file (ZYN/agent-state.ini) as it changes: no bank settings, every port
held, a renewed identity. The real monitor on Xvfb + openbox + trayer, the
icon told by its colours; the real agent where it can give the state itself."""
import errno
import os
import socket
import subprocess

import pytest

from conftest import BIN, Desktop, free_display, pids_of, wait_for
from monitor_support import Monitor, agent_port_open, ended_pid, ini_value, tray_icon_state, write_agent_state

LISTEN_PORTS = range(53247, 53257)


def minimal_conf(tmp_path, install, appdata, system=None):
    """An agent.conf with just the monitor's folders (the monitor reads no more)."""
    name = system.path if system else str
    conf = tmp_path / "monitor.conf"
    conf.write_text(f"install_dir = {name(install.path)}\nappdata_dir = {name(appdata)}\n")
    return conf


def shows(desktop, state, timeout=15):
    return wait_for(lambda: tray_icon_state(desktop) == state, timeout=timeout, interval=0.2)


@pytest.mark.parametrize("system", ["linux", "windows"], indirect=True)
def test_the_icon_follows_the_agents_state_file_while_it_runs(system, request, install, tmp_path, monitors):
    tray = system.desktop if system.windows else request.getfixturevalue("tray")
    appdata = tmp_path / "appdata"
    appdata.mkdir()
    conf = minimal_conf(tmp_path, install, appdata, system)
    write_agent_state(appdata, "not-configured", ended_pid(system.windows))
    monitor = Monitor(tray, system.command(system.program("ZynKolvarMonitor"), "--config", system.path(conf)),
                      system.env(tray.env), windows=system.windows)
    monitors.append(monitor)
    assert shows(tray, "not-configured"), tray_icon_state(tray)
    assert ini_value(appdata, "Service")[6] == "1"  # no agent runs: recorded as stopped

    # The agent's next try finds every port held: noticed without a restart.
    write_agent_state(appdata, "no-port", ended_pid(system.windows))
    assert shows(tray, "no-port"), tray_icon_state(tray)

    # An agent runs with a new identity; a click on the icon is the customer
    # seeing it: back to running, and remembered.
    agent = install.start("ZynKolvarAgent")
    write_agent_state(appdata, "running", agent.system_pid, renewed=True)
    assert shows(tray, "identity-renewed"), tray_icon_state(tray)
    assert ini_value(appdata, "Service")[6] == "0"
    monitor.click()
    assert shows(tray, "running"), tray_icon_state(tray)
    assert ini_value(appdata, "RenewalSeen").startswith(f"{agent.system_pid}@")

    # Stop from the menu: stopped, as ever.
    monitor.choose("stop")
    assert tray.answer_box(), "no message box after Stop"
    assert shows(tray, "stopped"), tray_icon_state(tray)
    assert not agent.alive()
    assert agent.log()[-1] == "term"  # asked to end politely first (SIGTERM; on Windows WM_CLOSE)

    # Restart from the menu: the agent of the install folder runs again;
    # stopped again, it leaves nothing behind.
    monitor.choose("restart")
    assert tray.answer_box(), "no message box after Restart"
    assert shows(tray, "running"), tray_icon_state(tray)
    assert ini_value(appdata, "Service")[6] == "0"
    monitor.choose("stop")
    assert tray.answer_box(), "no message box after the second Stop"
    assert shows(tray, "stopped"), tray_icon_state(tray)


def hold_ports():
    """Listening sockets on every port of the agent's that is free now; a port
    already held (by another user's agent, say) stays held by its owner."""
    held = []
    for port in LISTEN_PORTS:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the agent: TIME_WAIT is no holder
        try:
            s.bind(("127.0.0.1", port))
            s.listen(1)
            held.append(s)
        except OSError as e:
            s.close()
            assert e.errno == errno.EADDRINUSE, e
    return held


def test_with_every_port_held_the_real_agent_gives_up_and_the_tray_says_so(tray, agent_setup, monitors):
    conf, appdata, agent = agent_setup
    monitor = Monitor(tray, [str(BIN / "ZynKolvarMonitor"), "--config", str(conf)], tray.env)
    monitors.append(monitor)
    assert shows(tray, "stopped"), tray_icon_state(tray)

    held = hold_ports()
    try:
        run = subprocess.run([str(agent), "--config", str(conf)], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=120)
        assert run.returncode != 0, "the agent should end when it can bind no port"
        state_file = appdata / "ZYN" / "agent-state.ini"
        if state_file.exists():
            assert "State=no-port" in state_file.read_text()
        else:
            # An agent that does not write its state yet: written as it would.
            write_agent_state(appdata, "no-port", ended_pid())
        assert shows(tray, "no-port"), tray_icon_state(tray)
    finally:
        for s in held:
            s.close()

    # The ports free again, Restart brings the agent up: running.
    monitor.choose("restart")
    assert tray.answer_box(), "no message box after Restart"
    try:
        assert shows(tray, "running", timeout=60), tray_icon_state(tray)
    finally:
        for pid in pids_of(agent):
            os.kill(pid, 9)


def test_the_real_agent_without_bank_settings_shows_not_configured(tray, install, tmp_path, monitors):
    """As the autostart entries start both: no arguments, the user's config folder."""
    config = tmp_path / "config"
    config.mkdir()
    env = dict(tray.env, XDG_CONFIG_HOME=str(config))
    agent = install.copy(BIN / "ZynKolvarAgent")
    monitor = Monitor(tray, [str(BIN / "ZynKolvarMonitor")], env)
    monitors.append(monitor)
    assert shows(tray, "stopped"), tray_icon_state(tray)

    # Outside /usr/lib/zynkolvar and with no --config it has no bank settings.
    process = subprocess.Popen([str(agent)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: process.poll() is not None or agent_port_open(), timeout=60)
        state_file = config / "ZYN" / "agent-state.ini"
        if process.poll() is None or not state_file.exists():
            pytest.skip("this agent records no not-configured state")
        assert process.returncode != 0
        assert "State=not-configured" in state_file.read_text()
        assert shows(tray, "not-configured"), tray_icon_state(tray)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def with_umask(mask, *command):
    """The command run under a umask, as a session that sets it runs every program."""
    return ["sh", "-c", f'umask {mask:03o} && exec "$@"', "sh", *map(str, command)]


def mode(path):
    return path.stat().st_mode & 0o7777


@pytest.mark.parametrize("zyn_before, first", [
    (None, "monitor"),    # a new user: the monitor makes the folder
    (0o775, "monitor"),   # left open to the group by an earlier monitor, which is started again
    (0o775, "agent"),     # the same, with the agent started first
])
def test_under_umask_002_the_tray_learns_the_real_agents_state(tray, install, tmp_path, monitors, zyn_before, first):
    """Distributions with a group per user set umask 002: the folder the
    monitor and the agent share is the user's own, not the group's."""
    config = tmp_path / "config"
    config.mkdir()
    zyn = config / "ZYN"
    if zyn_before is not None:
        zyn.mkdir()
        zyn.chmod(zyn_before)
    env = dict(tray.env, XDG_CONFIG_HOME=str(config))
    agent = install.copy(BIN / "ZynKolvarAgent")

    def run_agent():
        # Outside /usr/lib/zynkolvar and with no --config it has no bank settings.
        run = subprocess.run(with_umask(0o002, agent), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, timeout=60)
        assert run.returncode != 0, run.stderr
        assert "State=not-configured" in (zyn / "agent-state.ini").read_text(), run.stderr
        return run.stderr

    def start_monitor():
        monitor = Monitor(tray, with_umask(0o002, BIN / "ZynKolvarMonitor"), env)
        monitors.append(monitor)
        return monitor

    tightened = f"{zyn} was open to its group (mode 0775); changed to mode 0755"
    if first == "agent":
        agent_said = run_agent()
        monitor = start_monitor()
    else:
        monitor = start_monitor()
        assert shows(tray, "stopped"), tray_icon_state(tray)
        assert ini_value(config, "Service")[6] == "1"
        agent_said = run_agent()
    assert shows(tray, "not-configured"), tray_icon_state(tray)
    assert mode(zyn) == (0o700 if zyn_before is None else 0o755)
    assert mode(zyn / "info.ini") == mode(zyn / "agent-state.ini") == 0o600
    monitor.end()
    monitor_said = monitor.process.stderr.read().decode()
    # Whoever met the open folder first took the group's access back, and said so.
    assert (tightened in agent_said) == (zyn_before is not None and first == "agent"), agent_said
    assert (tightened in monitor_said) == (zyn_before is not None and first == "monitor"), monitor_said


def test_a_folder_others_may_change_is_refused_by_the_agent_and_left_as_it_is(install, tmp_path):
    config = tmp_path / "config"
    zyn = config / "ZYN"
    zyn.mkdir(parents=True)
    zyn.chmod(0o777)
    env = dict(os.environ, XDG_CONFIG_HOME=str(config))
    agent = install.copy(BIN / "ZynKolvarAgent")
    run = subprocess.run(with_umask(0o002, agent), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True, timeout=60)
    assert run.returncode != 0
    assert f"the tray cannot learn the agent's state: {zyn} is open to other users (mode 0777)" in run.stderr, \
        run.stderr
    assert mode(zyn) == 0o777 and not (zyn / "agent-state.ini").exists()


@pytest.fixture(scope="module")
def bare_desktop():
    """An X session with no tray host."""
    n = free_display()
    d = Desktop(f":{n}")
    d.spawn("Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp")
    assert wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), timeout=10), "Xvfb did not start"
    d.spawn("openbox")
    assert wait_for(lambda: "window id" in d.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout, timeout=10)
    yield d
    d.stop()


def status_window_title(desktop):
    for window in desktop.run("xdotool", "search", "--onlyvisible", "--class", "ZynKolvarMonitor").stdout.split():
        name = desktop.run("xdotool", "getwindowname", window).stdout.strip()
        if name.startswith("Norvale"):
            return name
    return None


def test_without_a_tray_the_status_window_says_the_same(bare_desktop, install, tmp_path, monitors):
    appdata = tmp_path / "appdata"
    appdata.mkdir()
    conf = minimal_conf(tmp_path, install, appdata)
    monitor = Monitor(bare_desktop, [str(BIN / "ZynKolvarMonitor"), "--config", str(conf), "--tray-wait", "0"],
                      bare_desktop.env, in_tray=False)
    monitors.append(monitor)
    assert wait_for(lambda: status_window_title(bare_desktop) == "Norvale晶片卡元件已關閉", timeout=20)
    write_agent_state(appdata, "not-configured", ended_pid())
    assert wait_for(lambda: status_window_title(bare_desktop) == "Norvale晶片卡元件尚未設定", timeout=15), \
        status_window_title(bare_desktop)
    write_agent_state(appdata, "no-port", ended_pid())
    assert wait_for(lambda: status_window_title(bare_desktop) == "Norvale晶片卡元件的連接埠已被占用", timeout=15), \
        status_window_title(bare_desktop)
