"""Wayland desktops for tests that drive the agent's dialogs the customer's
way: a real compositor, a stand-in browser window (build/tests/zk_page_window,
a native Wayland Qt window with a focused text field), and real input.

    Sway      sway 1.7 nested in an Xvfb (its X11 backend gives the seat a
              real pointer and keyboard; the headless backend has neither
              unless a client brings a virtual one). Runs as another user:
              sway refuses root. Keys through wtype (the virtual keyboard
              protocol), the pointer through xdotool on the Xvfb, windows,
              focus and titles through swaymsg, screenshots through grim.
    Mutter    mutter 43 headless with a virtual monitor (GNOME's window
              manager and compositor, without the shell), on a D-Bus session
              of its own; keys and the pointer through
              org.gnome.Mutter.RemoteDesktop (build/tests/zk_mutter_input).

Each desktop has a D-Bus session of its own with a stand-in notification
server (build/tests/zk_notification_server); watch_notifications() records the
Notify and CloseNotification calls there.

Each compositor's client_env() is the environment of a client of that desktop:
WAYLAND_DISPLAY (an absolute path) and DISPLAY both set, as in a Wayland
session with XWayland, and the desktop's D-Bus session.
"""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TEST_BIN = pathlib.Path(os.environ.get("ZK_TEST_BIN_DIR", ROOT / "build" / "tests"))
NOBODY = 65534


def _free_x_display():
    for n in range(140, 190):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free X display number")


def _stop(process, timeout=5):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def _wait(predicate, what, timeout=15, step=0.05):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"{what} within {timeout} s")


class Desktop:
    name = "desktop"

    def __init__(self):
        self.processes = []
        self.work = pathlib.Path(tempfile.mkdtemp(prefix=f"zk-{self.name}-"))
        # The clients' runtime folder (the compositor's own may belong to
        # another user).
        self.client_runtime = self.work / "client-run"
        self.client_runtime.mkdir(mode=0o700)
        self.bus = None

    def start_dbus(self):
        """A D-Bus session of the desktop's own, its address for the clients."""
        config = self.work / "session.conf"
        config.write_text("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>""" % self.work)
        process = subprocess.Popen(["dbus-daemon", "--config-file", str(config), "--nofork", "--print-address=1"],
                                   stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        self.bus = process.stdout.readline().strip()
        assert self.bus, "dbus-daemon did not start"
        # A notification server on it, as every desktop has one.
        server = subprocess.Popen([str(TEST_BIN / "zk_notification_server")], env=dict(
            os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus), stdout=subprocess.PIPE, text=True)
        self.processes.append(server)
        assert server.stdout.readline().strip() == "ready", "the notification server did not start"

    def watch_notifications(self):
        """Records every Notify call on the desktop's session bus."""
        log = self.work / f"notifications-{len(self.processes)}.txt"
        out = open(log, "w")
        process = subprocess.Popen(["dbus-monitor", "--address", self.bus,
                                    "interface='org.freedesktop.Notifications'"], stdout=out,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(process)
        time.sleep(0.3)
        return log

    def client_env(self):
        raise NotImplementedError

    def start_page(self, typed, fullscreen=False):
        """The stand-in browser window, focused; its field records what is typed."""
        args = [str(TEST_BIN / "zk_page_window"), "--typed", str(typed)]
        if fullscreen:
            args.append("--fullscreen")
        env = self.client_env()
        process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        active = pathlib.Path(str(typed) + ".active")
        _wait(lambda: active.exists() and active.read_text() == "1", "the page window did not take the focus")
        return process

    @staticmethod
    def page_active(typed):
        active = pathlib.Path(str(typed) + ".active")
        return active.exists() and active.read_text() == "1"

    def stop(self):
        for process in reversed(self.processes):
            _stop(process)
        shutil.rmtree(self.work, ignore_errors=True)


# --- sway ------------------------------------------------------------------------
class Sway(Desktop):
    name = "sway"

    @staticmethod
    def missing():
        return [t for t in ("sway", "swaymsg", "wtype", "grim", "Xvfb", "xdotool", "setpriv", "dbus-daemon",
                            "dbus-monitor") if not shutil.which(t)] + [
            str(TEST_BIN / t) for t in ("zk_notification_server", "zk_page_window") if not (TEST_BIN / t).exists()]

    def __init__(self):
        super().__init__()
        self.runtime = self.work / "sway-run"
        self.runtime.mkdir(mode=0o700)
        os.chmod(self.work, 0o755)
        os.chown(self.runtime, NOBODY, NOBODY)
        n = _free_x_display()
        self.x_display = f":{n}"
        self.x_env = dict(os.environ, DISPLAY=self.x_display)
        self.x_env.pop("WAYLAND_DISPLAY", None)
        self.processes.append(subprocess.Popen(["Xvfb", self.x_display, "-screen", "0", "1280x1024x24",
                                                "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        _wait(lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=self.x_env,
                                     capture_output=True).returncode == 0, "Xvfb did not start")
        config = self.work / "sway.conf"
        config.write_text("output * resolution 1280x1024 position 0 0\nfont monospace 10\n")
        env = {"PATH": "/usr/bin:/bin", "HOME": str(self.runtime), "XDG_RUNTIME_DIR": str(self.runtime),
               "DISPLAY": self.x_display, "WLR_BACKENDS": "x11", "WLR_X11_OUTPUTS": "1",
               "WLR_RENDERER": "pixman"}
        self.log = open(self.work / "sway.log", "w")
        self.processes.append(subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sway", "-c", str(config)],
            env=env, cwd=self.runtime, stdout=self.log, stderr=subprocess.STDOUT))
        self.socket = _wait(lambda: next(iter(self.runtime.glob("sway-ipc.*.sock")), None),
                            "sway did not start (see its log)")
        _wait(lambda: (self.runtime / "wayland-1").exists(), "sway's Wayland socket did not appear")
        self.start_dbus()
        # One virtual keyboard that stays: keys typed by short-lived wtype
        # runs are otherwise lost when their keyboard goes away.
        self.processes.append(subprocess.Popen(["wtype", "-s", "3600000"], env=self.client_env()))
        time.sleep(0.3)
        self.pointer = None

    def client_env(self):
        env = dict(os.environ, WAYLAND_DISPLAY=str(self.runtime / "wayland-1"), DISPLAY=self.x_display,
                   XDG_RUNTIME_DIR=str(self.client_runtime), DBUS_SESSION_BUS_ADDRESS=self.bus or "",
                   QT_QPA_PLATFORM="")
        return env

    def msg(self, *args):
        done = subprocess.run(["swaymsg", "-s", str(self.socket), *args], capture_output=True, text=True)
        return done.stdout

    def windows(self):
        """Every view: name (title), app_id, shell, focused, rect of its content."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                r, w = node["rect"], node["window_rect"]
                found.append({"title": node.get("name") or "", "app_id": node.get("app_id"),
                              "shell": node.get("shell"), "focused": node.get("focused"),
                              "fullscreen": node.get("fullscreen_mode", 0) != 0, "pid": node.get("pid"),
                              "content": (r["x"] + w["x"], r["y"] + w["y"], w["width"], w["height"])})
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(self.msg("-t", "get_tree")))
        return found

    def focused_title(self):
        return next((w["title"] for w in self.windows() if w["focused"]), None)

    def window(self, app_id):
        return next((w for w in self.windows() if w["app_id"] == app_id), None)

    def type_text(self, text):
        subprocess.run(["wtype", "-d", "30", text], env=self.client_env(), check=True)
        time.sleep(0.2)

    def key(self, name):
        subprocess.run(["wtype", "-k", name], env=self.client_env(), check=True)
        time.sleep(0.2)

    def click(self, x, y):
        """A real pointer click at screen position (x, y) of the output."""
        move = [] if self.pointer == (x, y) else ["mousemove", "--sync", str(x), str(y)]
        subprocess.run(["xdotool", *move, "click", "1"], env=self.x_env, check=True)
        self.pointer = (x, y)
        time.sleep(0.1)

    def screenshot(self, path):
        subprocess.run(["grim", str(path)], env=self.client_env(), check=True)


# --- mutter ----------------------------------------------------------------------
class Mutter(Desktop):
    name = "mutter"

    @staticmethod
    def missing():
        return [t for t in ("mutter", "dbus-daemon", "dbus-monitor") if not shutil.which(t)] + [
            str(TEST_BIN / t) for t in ("zk_mutter_input", "zk_notification_server", "zk_page_window")
            if not (TEST_BIN / t).exists()]

    def __init__(self):
        super().__init__()
        self.runtime = self.work / "mutter-run"
        self.runtime.mkdir(mode=0o700)
        self.start_dbus()
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), DBUS_SESSION_BUS_ADDRESS=self.bus,
                   MUTTER_DEBUG_DUMMY_MODE_SPECS="1280x1024")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.log = open(self.work / "mutter.log", "w")
        self.processes.append(subprocess.Popen(
            ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1280x1024",
             "--wayland-display=zk-mutter"], env=env, stdout=self.log, stderr=subprocess.STDOUT))
        _wait(lambda: (self.runtime / "zk-mutter").exists(), "mutter's Wayland socket did not appear")
        self.input = subprocess.Popen([str(TEST_BIN / "zk_mutter_input")], env=self.client_env(),
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.processes.append(self.input)
        assert self.ask("ready") == "ok", "mutter's remote desktop session did not start"

    def ask(self, line):
        self.input.stdin.write(line + "\n")
        self.input.stdin.flush()
        return self.input.stdout.readline().strip()

    def client_env(self):
        return dict(os.environ, WAYLAND_DISPLAY=str(self.runtime / "zk-mutter"), DISPLAY=":0",
                    XDG_RUNTIME_DIR=str(self.client_runtime), DBUS_SESSION_BUS_ADDRESS=self.bus,
                    QT_QPA_PLATFORM="")

    def type_text(self, text):
        assert self.ask("type " + text) == "ok"
        time.sleep(0.2)

    def key(self, name):
        assert self.ask("key " + name) == "ok"
        time.sleep(0.2)

    def click(self, x, y):
        assert self.ask(f"click {x} {y}") == "ok"
        time.sleep(0.1)

    def screenshot(self, path):
        """The monitor through mutter's screen cast: a PipeWire session
        (pipewire, wireplumber) started on first use, one frame read by
        GStreamer's pipewiresrc."""
        missing = [t for t in ("pipewire", "wireplumber", "pw-cli", "gst-launch-1.0") if not shutil.which(t)]
        if missing:
            pytest.skip(f"no screenshot on mutter: missing {', '.join(missing)}")
        env = dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime), DBUS_SESSION_BUS_ADDRESS=self.bus)
        if not (self.runtime / "pipewire-0").exists():
            self.processes.append(subprocess.Popen(["pipewire"], env=env, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
            _wait(lambda: (self.runtime / "pipewire-0").exists(), "pipewire did not start")
            self.processes.append(subprocess.Popen(["wireplumber"], env=env, stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
            time.sleep(1)
        assert self.ask("screencast") == "ok"

        def node():
            nodes = subprocess.run(["pw-cli", "ls", "Node"], env=env, capture_output=True, text=True).stdout
            return next((block.split(",")[0] for block in nodes.split("\tid ")[1:]
                         if 'node.name = "mutter"' in block), None)

        stream = _wait(node, "mutter's screen cast stream did not appear")
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={stream}", "num-buffers=1", "!",
                        "videoconvert", "!", "pngenc", "!", "filesink", f"location={path}"], env=env, check=True,
                       timeout=30)


DESKTOPS = {"sway": Sway, "mutter": Mutter}


@pytest.fixture(params=sorted(DESKTOPS))
def desktop(request):
    kind = DESKTOPS[request.param]
    missing = kind.missing()
    if missing:
        pytest.skip(f"{kind.name} cannot start here: missing {', '.join(missing)}")
    try:
        session = kind()
    except AssertionError as error:
        pytest.skip(f"{kind.name} did not start: {error}")
    yield session
    session.stop()
