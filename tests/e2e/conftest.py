"""Fixtures for the monitor and the two tools against real processes.

Everything here ends processes by name, so it runs under the machine-wide
lock (scripts/test.sh takes it). Stand-ins are copies of build/tests/zk_stand_in
under the real programs' names in a private install folder.

    system           the programs under test: the Linux build, or the Windows build under Wine
                     (parametrize indirectly with "windows"; needs ZK_WINDOWS_BIN_DIR)
    install          a private, world-readable install folder (.path, .start(...), .copy(...))
    desktop          an X session: Xvfb + openbox (+ trayer), its environment
    wine_desktop     an X session of its own for Wine (Xvfb + openbox, Wine's X11 driver and its
                     fallback tray window), with the Wine prefix of WINEPREFIX
    agent_setup      the real agent in the install folder with an agent.conf naming the monitor's folders
    monitors         monitors a test starts, ended after it
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("ZK_BIN_DIR", ROOT / "build" / "bin"))
TEST_BIN = BIN.parent / "tests"
WINDOWS_BIN = pathlib.Path(os.environ["ZK_WINDOWS_BIN_DIR"]) if os.environ.get("ZK_WINDOWS_BIN_DIR") else None
WINE = os.environ.get("ZK_WINE64", "/usr/lib/wine/wine64")
NOBODY = 65534


def windows_path(path):
    """The path as a Windows program under Wine names it (the Z: drive is /)."""
    return "Z:" + str(path).replace("/", "\\")


class System:
    """The programs under test: Linux's, or Windows' run by Wine on a desktop of its own."""

    def __init__(self, name, desktop=None):
        self.name = name
        self.windows = name == "windows"
        self.desktop = desktop
        self.suffix = ".exe" if self.windows else ""
        self.bin = WINDOWS_BIN if self.windows else BIN
        self.stand_in = (WINDOWS_BIN.parent / "tests" / "zk_stand_in.exe") if self.windows else TEST_BIN / "zk_stand_in"

    def program(self, name):
        return self.bin / (name + self.suffix)

    def command(self, program, *args):
        return [WINE, str(program), *map(str, args)] if self.windows else [str(program), *map(str, args)]

    def path(self, path):
        """A path as an argument or a setting of the programs."""
        return windows_path(path) if self.windows else str(path)

    def env(self, base=None):
        env = dict(base if base is not None else os.environ)
        if self.windows:
            env.update(self.desktop.env)
        return env


@pytest.fixture
def system(request):
    name = getattr(request, "param", "linux")
    if name != "windows":
        return System(name)
    if WINDOWS_BIN is None:
        pytest.skip("the Windows build is named by ZK_WINDOWS_BIN_DIR (scripts/test-windows-tray.sh)")
    return System(name, request.getfixturevalue("wine_desktop"))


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
        """What it logged ("start ...", then "term"), without the Windows stand-in's "pid N"."""
        lines = self.log_file.read_text().splitlines() if self.log_file.exists() else []
        return [line for line in lines if not line.startswith("pid ")]

    @property
    def system_pid(self):
        """The pid the system's process list gives it (under Wine, the Windows one)."""
        lines = self.log_file.read_text().splitlines() if self.log_file.exists() else []
        return next((int(line[4:]) for line in lines if line.startswith("pid ")), self.pid)

    def stop(self):
        if self.alive():
            self.process.kill()
            self.process.wait()


class Install:
    def __init__(self, path, system):
        self.path = path
        self.system = system
        self.stand_ins = []

    def copy(self, source, name=None):
        target = self.path / (name or pathlib.Path(source).name)
        shutil.copy2(source, target)
        target.chmod(0o755)
        return target

    def start(self, name, uid=None, ignore_term=False):
        """A stand-in under the program name (on Windows its .exe name)."""
        name += self.system.suffix
        program = self.path / name
        if not program.exists():
            self.copy(self.system.stand_in, name)
        log = self.path / f"log-{name}-{len(self.stand_ins)}"
        log.touch()
        log.chmod(0o666)
        env = dict(self.system.env(), ZK_STANDIN_LOG=self.system.path(log),
                   ZK_STANDIN_IGNORE_TERM="1" if ignore_term else "0")
        command = self.system.command(program)
        if uid is not None:
            assert not self.system.windows, "Wine runs every program as one user"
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
def install(system):
    if system.windows:
        # The Windows programs' own install folder, ZYN\Kolvar under the prefix's Program Files
        # (where ZynMonitorRestart.exe looks); made afresh for each test.
        path = pathlib.Path(system.desktop.env["WINEPREFIX"]) / "drive_c" / "Program Files" / "ZYN" / "Kolvar"
        shutil.rmtree(path, ignore_errors=True)
        path.mkdir(parents=True)
    else:
        path = pathlib.Path(tempfile.mkdtemp(prefix="zk-install-", dir="/tmp"))
    path.chmod(0o755)
    folder = Install(path, system)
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

    def tray_icon_place(self):
        """The first tray icon's centre and area: trayer's, at the top left corner."""
        return (12, 16), "40x32+0+0"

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


def start_desktop(desktop_class=None, extra_env=None):
    """Xvfb on a display it chooses itself (-displayfd: no race with another run for a number)
    and openbox on it; the caller stops it."""
    read_end, write_end = os.pipe()
    # -ac: the monitor also runs as another user in one test.
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-ac"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        # Generous waits: a loaded 2-core machine can take a while to start either.
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = pipe.read(1)
            if not chunk:
                break
            number += chunk
    d = (desktop_class or Desktop)(f":{number.decode().strip()}")
    d.processes.append(xvfb)
    if extra_env:
        d.env.update(extra_env)
    try:
        assert number.strip(), "Xvfb did not start"
        d.spawn("openbox")
        assert wait_for(lambda: d.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").stdout.find("window id") >= 0,
                        timeout=30), "openbox did not start"
    except BaseException:
        d.stop()
        raise
    return d


@pytest.fixture(scope="session")
def desktop():
    d = start_desktop()
    try:
        yield d
    finally:
        d.stop()


class WineDesktop(Desktop):
    """A desktop for Windows programs under Wine: without a tray host, Wine's explorer shows its
    own tray window ("Wine System Tray") once the first icon is added."""

    def tray_icon_place(self):
        """The first icon's centre and area in Wine's tray window, or None while there is none."""
        found = self.run("xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$").stdout.split()
        if not found:
            return None
        info = self.run("xwininfo", "-id", found[0]).stdout
        x, y, height = (int(re.search(rf"{key}:\s+(-?\d+)", info).group(1))
                        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Height"))
        # The icons sit in square cells as high as the window (their size follows the scale).
        return (x + height // 2, y + height // 2), f"{height}x{height}+{x}+{y}"


@pytest.fixture(scope="session")
def wine_desktop():
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        pytest.skip("Wine runs in a prefix of its own, named by WINEPREFIX (scripts/test-windows-tray.sh)")
    d = start_desktop(WineDesktop, {"WINEPREFIX": prefix, "WINEDEBUG": "-all"})
    try:
        yield d
    finally:
        # The prefix's programs (explorer with the tray window among them) go with the display.
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=d.env, check=False)
        d.stop()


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
