"""Fixtures for the monitor and the two tools against real processes.

Everything here ends processes by name, so it runs under the machine-wide
lock (scripts/test.sh takes it). Stand-ins are copies of build/tests/zk_stand_in
under the real programs' names in a private install folder.

    install          a private, world-readable install folder (.path, .start(...), .copy(...))
    desktop          an X session: Xvfb + openbox (+ trayer), its environment
    agent_setup      the real agent in the install folder with an agent.conf naming the monitor's folders
    monitors         monitors a test starts, ended after it
"""
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("ZK_BIN_DIR", ROOT / "build" / "bin"))
TEST_BIN = BIN.parent / "tests"
NOBODY = 65534


def wait_for(predicate, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return predicate()


def pid_alive(pid):
    """True while pid runs (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def pids_of(executable):
    """Pids whose executable is this file."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == str(executable):
                    out.append(int(entry))
            except OSError:
                pass
    return out


class StandIn:
    def __init__(self, process, log):
        self.process = process
        self.pid = process.pid
        self.log_file = log

    def alive(self):
        return self.process.poll() is None

    def log(self):
        return self.log_file.read_text().splitlines() if self.log_file.exists() else []

    def stop(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


class Install:
    def __init__(self, path):
        self.path = path
        self.stand_ins = []

    def copy(self, source, name=None):
        target = self.path / (name or pathlib.Path(source).name)
        shutil.copy2(source, target)
        target.chmod(0o755)
        return target

    def start(self, name, uid=None, ignore_term=False):
        program = self.path / name
        if not program.exists():
            self.copy(TEST_BIN / "zk_stand_in", name)
        log = self.path / f"log-{name}-{len(self.stand_ins)}"
        log.touch()
        log.chmod(0o666)
        env = dict(os.environ, ZK_STANDIN_LOG=str(log), ZK_STANDIN_IGNORE_TERM="1" if ignore_term else "0")
        command = [str(program)]
        if uid is not None:
            command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", str(program)]
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
        stand_in = StandIn(process, log)
        self.stand_ins.append(stand_in)
        assert wait_for(lambda: stand_in.log()), f"{name} did not start"
        return stand_in

    def cleanup(self):
        for s in self.stand_ins:
            s.stop()
        for pid in pids_of_folder(self.path):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


def pids_of_folder(folder):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.path.dirname(os.readlink(f"/proc/{entry}/exe")) == str(folder):
                    out.append(int(entry))
            except OSError:
                pass
    return out


@pytest.fixture
def install():
    path = pathlib.Path(tempfile.mkdtemp(prefix="zk-install-", dir="/tmp"))
    path.chmod(0o755)
    folder = Install(path)
    yield folder
    folder.cleanup()
    shutil.rmtree(path, ignore_errors=True)


class Desktop:
    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.processes = []

    def run(self, *command, timeout=10):
        return subprocess.run(list(command), env=self.env, capture_output=True, text=True, timeout=timeout)

    def spawn(self, *command):
        p = subprocess.Popen(list(command), env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def windows(self, name):
        r = self.run("xdotool", "search", "--onlyvisible", "--name", name)
        return [int(w) for w in r.stdout.split()]

    def answer_box(self, timeout=15):
        """Presses OK on the message box (caption "Norvale銀行"); False when none came."""
        return self.press_on("^Norvale銀行$", "Return", timeout)

    def press_on(self, name, key, timeout=15):
        """Brings the window named name forward and presses key until it closes."""
        found = wait_for(lambda: self.windows(name), timeout=timeout)
        if not found:
            return False
        for _ in range(5):
            windows = self.windows(name)
            if not windows:
                return True
            self.run("xdotool", "windowactivate", "--sync", str(windows[0]))
            self.run("xdotool", "key", key)
            if wait_for(lambda: not self.windows(name), timeout=2):
                return True
        return False

    def stop(self):
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()


def free_display():
    for n in range(140, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


@pytest.fixture(scope="session")
def desktop():
    n = free_display()
    d = Desktop(f":{n}")
    # -ac: the monitor also runs as another user in one test.
    try:
        d.spawn("Xvfb", f":{n}", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-ac")
        # Generous waits: a loaded 2-core machine can take a while to start either.
        assert wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), timeout=30), "Xvfb did not start"
        d.spawn("openbox")
        assert wait_for(lambda: d.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout.find("window id") >= 0,
                        timeout=30), "openbox did not start"
        yield d
    finally:
        d.stop()  # also when a start-up step failed: no X server is left behind


@pytest.fixture(scope="session")
def tray(desktop):
    """A tray host (trayer) on the desktop, at the top left corner."""
    desktop.spawn("trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "120",
                  "--heighttype", "pixel", "--height", "32", "--SetDockType", "true", "--expand", "false")
    assert wait_for(lambda: desktop.run("xdotool", "search", "--class", "trayer").stdout.strip(), timeout=10)
    return desktop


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
