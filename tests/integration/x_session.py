"""A real X session for tests that drive the agent's dialogs: Xvfb with the
openbox window manager (windows activate and take focus as on a desktop),
driven with xdotool.

    x_display            (module)  the DISPLAY text of a running session
    XSession.wait_window(name)     window id of the first window whose title contains name
    XSession.key(wid, *keys)       sends keys (xdotool names: Return, Escape, ...)
    XSession.type(wid, text)       types text into the window's focused field
    XSession.gone(name)            True once no window with that title is left
    XSession.screenshot(path)      the screen (or one window) as a PNG
    active_display()               the DISPLAY of the running session, or None

With ZK_WINDOWS_BIN_DIR set (the Windows agent under Wine), the same session
serves Wine's X11 driver: the Wine programs' windows are X windows that
openbox manages, xdotool's events reach them as a keyboard's and a mouse's
would. The session then also runs the customer's browser under Wine (the
stand-in browser.exe as chrome.exe, windowed), because the Windows agent
watches the Windows process list, and at its end the prefix's wineserver is
ended with every Wine program in it.
"""
import os
import shutil
import subprocess
import time

import pytest

from windows_build import browser_stand_in, desktop_skip_reason, set_wine_dpi, start_windows_program, stop_wineserver

WINDOWS = bool(os.environ.get("ZK_WINDOWS_BIN_DIR"))
_active_display = None


def active_display():
    return _active_display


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

    # -- the Wine session (the Windows agent) ----------------------------------
    def start_wine_browser(self):
        """The session's browser under Wine: the stand-in as chrome.exe."""
        exe = browser_stand_in()
        chrome = exe.parent / "chrome" / "chrome.exe"
        if not chrome.is_file():
            chrome.parent.mkdir(exist_ok=True)
            shutil.copy(exe, chrome)
        self.wine_browser = start_windows_program(chrome, display=self.display)
        self.wait_window("Stand-in browser", timeout=60)

    def stop_wine(self):
        browser, self.wine_browser = getattr(self, "wine_browser", None), None
        if browser is not None:
            browser.kill()
            browser.wait()
        stop_wineserver()

    def set_wine_dpi(self, dpi):
        """The prefix's DPI for the Wine programs started after it (Wine reads
        it at start): every Wine program of the session ends, and the
        session's browser starts again."""
        self.stop_wine()
        set_wine_dpi(dpi)
        self.start_wine_browser()

    def active_name(self):
        return self._xdotool("getactivewindow", "getwindowname").stdout.strip()

    def screenshot(self, path, wid="root"):
        subprocess.run(["import", "-window", str(wid), str(path)], env=self.env, check=True, timeout=30)


def _start_xvfb():
    """Xvfb on a display number it picks itself (-displayfd): no race with
    other sessions on the machine."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    assert number, "Xvfb did not start"
    return xvfb, f":{number}"


@pytest.fixture(scope="module")
def x_display():
    global _active_display
    if WINDOWS:
        why = desktop_skip_reason()
        if why:
            pytest.skip(why)
    for tool in ("Xvfb", "openbox", "xdotool"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed")
    xvfb, display = _start_xvfb()
    session = XSession(display)
    deadline = time.time() + 15
    while subprocess.run(["xdotool", "getdisplaygeometry"], env=session.env, capture_output=True).returncode != 0:
        assert time.time() < deadline, "Xvfb did not start"
        time.sleep(0.1)
    wm = subprocess.Popen(["openbox"], env=session.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    if WINDOWS:
        # Wine's programs of this session, the agents included, talk to this
        # display; a wineserver left from before may hold another.
        stop_wineserver()
        session.start_wine_browser()
    _active_display = display
    try:
        yield session
    finally:
        _active_display = None
        if WINDOWS:
            session.stop_wine()
        for process in (wm, xvfb):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
