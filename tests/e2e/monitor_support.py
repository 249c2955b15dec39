"""What the monitor's end-to-end tests share: the monitor on the desktop's
tray (its icon, its menu), what its files say, and the agent's state file as
the agent writes it."""
import re
import socket
import subprocess

from conftest import wait_for

MENU_ITEMS = {"about": 1, "restart": 2, "stop": 3, "exit": 4}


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
    """The Linux monitor in trayer, or (windows=True) the Windows one under Wine in Wine's tray
    window, whose menu is chosen from with the pointer (Wine's menus of a hidden window take no
    keys from the X server)."""

    def __init__(self, desktop, command, env, in_tray=True, windows=False):
        self.desktop = desktop
        self.windows = windows
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        preexec_fn=None)
        if in_tray:
            assert wait_for(self.icon_shown, timeout=30), "no tray icon"

    def icon_at(self):
        return self.desktop.tray_icon_place()[0]

    def icon_shown(self):
        if self.windows:
            return self.desktop.tray_icon_place() is not None and tray_icon_state(self.desktop) is not None
        tree = self.desktop.run("xwininfo", "-root", "-tree").stdout
        return re.search(r'"ZynKolvarMonitor": \("ZynKolvarMonitor" "ZynKolvarMonitor"\)\s+\d+x\d+\+\d+\+\d+\s+\+1\+1',
                         tree) is not None

    def menu_open(self):
        """The icon's menu (a visible window of the monitor larger than the icon): its window's
        absolute x, y, width and height, or None."""
        found = self.desktop.run("xdotool", "search", "--onlyvisible", "--class", "ZynKolvarMonitor").stdout.split()
        for window in found:
            info = self.desktop.run("xwininfo", "-id", window).stdout
            numbers = [re.search(rf"{key}:\s+(-?\d+)", info) for key in
                       ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
            if all(numbers):
                x, y, width, height = (int(n.group(1)) for n in numbers)
                if width > 100 and height > 60:
                    return x, y, width, height
        return None

    def click(self):
        """A left click on the icon."""
        x, y = self.icon_at()
        self.desktop.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def choose(self, item):
        for _ in range(3):
            x, y = self.icon_at()
            self.desktop.run("xdotool", "mousemove", str(x), str(y), "click", "3")
            menu = wait_for(self.menu_open, timeout=3)
            if menu:
                break
        else:
            raise AssertionError("the menu did not open")
        if self.windows:
            # The four items share the menu's height.
            left, top, width, height = menu
            row = height / len(MENU_ITEMS)
            y = int(top + (MENU_ITEMS[item] - 0.5) * row)
            self.desktop.run("xdotool", "mousemove", str(left + width // 2), str(y), "click", "1")
            return
        keys = ["Down"] * MENU_ITEMS[item] + ["Return"]
        self.desktop.run("xdotool", "key", "--delay", "50", *keys)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


# The icons' flat colours (monitor/icons): the card, and the badge of each state.
PALETTE = {
    "blue": (0x1F, 0x6F, 0xB2), "grey": (0x8A, 0x8F, 0x96),
    "green": (0x27, 0xAE, 0x60), "red": (0xC0, 0x39, 0x2B), "orange": (0xE6, 0x7E, 0x22), "amber": (0xF3, 0x9C, 0x12),
}
STATE_OF_COLOURS = {
    ("blue", "green"): "running", ("grey", "red"): "stopped", ("grey", "orange"): "not-configured",
    ("blue", "amber"): "identity-renewed", ("grey", "amber"): "no-port",
}


def screen_colours(desktop, area):
    """How many pixels of area are (nearly) each colour of the palette."""
    text = desktop.run("import", "-window", "root", "-crop", area, "txt:-").stdout
    counts = dict.fromkeys(PALETTE, 0)
    for match in re.finditer(r"#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{12})\b", text):
        h = match.group(1)
        step = len(h) // 3
        pixel = [int(h[i * step:i * step + 2], 16) for i in range(3)]
        for name, colour in PALETTE.items():
            if all(abs(a - b) <= 12 for a, b in zip(pixel, colour)):
                counts[name] += 1
    return counts


def tray_icon_state(desktop):
    """The state the tray icon shows, told by its colours; None when unclear."""
    place = desktop.tray_icon_place()
    if place is None:
        return None
    c = screen_colours(desktop, place[1])
    card = "blue" if c["blue"] > c["grey"] else "grey"
    badge = max(("green", "red", "orange", "amber"), key=c.get)
    if c[card] < 10 or c[badge] < 3:
        return None
    return STATE_OF_COLOURS.get((card, badge))


def write_agent_state(appdata, state, pid, renewed=False, port=53247):
    """Writes ZYN/agent-state.ini as the agent does (beside, then renamed)."""
    folder = appdata / "ZYN"
    folder.mkdir(mode=0o700, exist_ok=True)
    partial = folder / "agent-state.ini.new"
    partial.write_text(f"[Agent]\nState={state}\nPort={port}\nPid={pid}\n"
                       f"IdentityRenewed={'yes' if renewed else 'no'}\n")
    partial.rename(folder / "agent-state.ini")


def ini_value(appdata, key):
    ini = appdata / "ZYN" / "info.ini"
    match = re.search(rf"^{key}=(.*)$", ini.read_text(), re.M) if ini.exists() else None
    return match.group(1).strip() if match else None


def ended_pid(windows=False):
    """The pid of a process that has ended (its pid names no agent)."""
    if windows:
        return 99999996  # far above the pids Wine gives (multiples of 4, from 32 up)
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid
