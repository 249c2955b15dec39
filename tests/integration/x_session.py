"""A real X session for tests that drive the agent's dialogs: Xvfb with the
openbox window manager (windows activate and take focus as on a desktop),
driven with xdotool.

    x_display            (module)  the DISPLAY text of a running session
    XSession.wait_window(name)     window id of the first window whose title contains name
    XSession.key(wid, *keys)       sends keys (xdotool names: Return, Escape, ...)
    XSession.type(wid, text)       types text into the window's focused field
    XSession.gone(name)            True once no window with that title is left
"""
import os
import shutil
import subprocess
import time

import pytest


class XSession:
    def __init__(self, display):
        self.display = display
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("WAYLAND_DISPLAY", None)

    def _xdotool(self, *args, timeout=10):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def windows(self, name):
        done = self._xdotool("search", "--onlyvisible", "--name", name)
        return [line for line in done.stdout.split() if line]

    def wait_window(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(name)
            if found:
                wid = found[0]
                self._xdotool("windowactivate", "--sync", wid)
                time.sleep(0.2)
                return wid
            time.sleep(0.1)
        raise AssertionError(f"no window named {name!r} appeared")

    def gone(self, name, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.windows(name):
                return True
            time.sleep(0.1)
        return False

    def key(self, wid, *keys):
        self._xdotool("windowactivate", "--sync", wid)
        self._xdotool("key", "--clearmodifiers", *keys)

    def type(self, wid, text):
        self._xdotool("windowactivate", "--sync", wid)
        self._xdotool("type", "--delay", "2", text, timeout=60)


def _free_display():
    for n in range(91, 120):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free X display number")


@pytest.fixture(scope="module")
def x_display():
    if os.environ.get("ZK_WINDOWS_BIN_DIR"):
        pytest.skip("Windows agent under Wine: it has no dialog views (no Qt on Windows; the dialog commands "
                    "answer the code of a dialog that cannot be shown)")
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    n = _free_display()
    display = f":{n}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    session = XSession(display)
    deadline = time.time() + 15
    while subprocess.run(["xdotool", "getdisplaygeometry"], env=session.env, capture_output=True).returncode != 0:
        assert time.time() < deadline, "Xvfb did not start"
        time.sleep(0.1)
    wm = subprocess.Popen(["openbox"], env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    try:
        yield session
    finally:
        for process in (wm, xvfb):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
