"""The agent's dialogs on Wayland desktops, the customer's way: a real
compositor (sway, mutter), a stand-in browser window that has the keyboard,
the real agent's test build (-DZK_TEST_HOOKS=ON) over TLS opening its PIN
pad, keys and pointer clicks sent as the compositor's own input, and the
bank's role deciphering what the agent returns.

The desktops run a client environment with both WAYLAND_DISPLAY and DISPLAY
set, as a Wayland session with XWayland has: the dialogs must still be
native Wayland windows. Where a compositor cannot start, its cases skip
with the reason.
"""
import pathlib
import re
import time

import pytest

import conftest
from bank_role import BankRole, tdea_cbc
from test_pin_pad import HOOKS_BIN, NOT_CONFIRMED, PinPad, bank_reads, digits_named, needs_hooks
from wayland_session import DESKTOPS, ROOT, Sway, desktop  # noqa: F401  (fixture)

APP_ID = "zynkolvar-agent"
BANK = "Norvale銀行"
NOTICE_TITLE = "（請點選此視窗 / Click this window）"
FORM = ('<Capital>網路銀行</Capital><Title>請輸入密碼</Title><TimeOut>{timeout}</TimeOut>'
        '<WebNode Name="附言" Type="3" Len="20"/>'
        '<WebNode Name="網路密碼" Type="5" Len="12" minL="6"/>')
IMAGES = ROOT / "docs" / "images"


class DialogPointer:
    """Clicks on the PIN pad by the test build's report: its rectangles are
    Qt's idea of the window's place, which a Wayland client does not know;
    the compositor tells where the window really is."""

    def __init__(self, desktop, report):
        self.desktop = desktop
        self.report = report

    def origin(self):
        if isinstance(self.desktop, Sway):
            found = self.desktop.window(APP_ID)
            assert found, f"no window of {APP_ID}: {self.desktop.windows()}"
            return found["content"][:2]
        # mutter places a new window without a parent in the middle of the
        # work area when that place is free.
        _, _, w, h = self.window_rect()
        return (1280 - w) // 2, (1024 - h) // 2

    def window_rect(self):
        line = next(line for line in self.report.read_text().splitlines() if line.startswith("window "))
        return tuple(map(int, line.split(" ")[3:7]))

    def click(self, x, y):
        wx, wy, _, _ = self.window_rect()
        ox, oy = self.origin()
        self.desktop.click(ox + x - wx, oy + y - wy)

    def type_text(self, text):
        self.desktop.type_text(text)

    def key(self, name):
        self.desktop.key(name)


@pytest.fixture
def wayland_agent(start_agent, desktop, tmp_path, monkeypatch):
    report = tmp_path / "keys.txt"
    monkeypatch.setattr(conftest, "BIN", HOOKS_BIN)
    agent = start_agent(env=dict(desktop.client_env(), ZK_TEST_KEY_REPORT=str(report)))
    agent.report = report
    agent.x = DialogPointer(desktop, report)
    agent.desktop = desktop
    return agent


def report_says(report, prefix):
    try:
        return next((line for line in report.read_text().splitlines() if line.startswith(prefix)), None)
    except FileNotFoundError:
        return None


def dialog_active(report):
    line = report_says(report, "window ")
    return line is not None and line.split(" ")[1] == "1"


def wait_for(predicate, what, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(what)


def notified(log):
    """The summaries and bodies of the Notify calls seen on the bus."""
    text = log.read_text(errors="replace")
    return [call for call in text.split("method call")[1:] if "member=Notify" in call]


@needs_hooks
def test_keys_reach_the_pin_pad_and_not_the_page(wayland_agent, desktop, deployment, tmp_path):
    typed = tmp_path / "page.txt"
    desktop.start_page(typed)
    desktop.type_text("abc")
    wait_for(lambda: typed.exists() and typed.read_text() == "abc", "the page did not get its keys")

    bank = BankRole(deployment.bank)
    pad = PinPad(wayland_agent, bank, form=FORM.format(timeout=90))
    _, rows, _ = pad.layout()  # shown and active
    assert not desktop.page_active(typed)
    if isinstance(desktop, Sway):
        dialog = desktop.window(APP_ID)
        assert dialog["shell"] == "xdg_shell", dialog  # a native Wayland window, not XWayland
        assert dialog["focused"] and dialog["title"] == "網路銀行", dialog
        desktop.screenshot(tmp_path / "pin-pad-sway.png")
    wayland_agent.x.click(*rows[0])
    desktop.type_text("memo42")
    pad.type_on(1, "135790")
    pad.press("ok")
    assert pad.wait() == "0"

    assert typed.read_text() == "abc"  # nothing of it reached the page
    assert wayland_agent.call("get", "GetRespData") == "memo42;;;;"
    table, record = bank_reads(pad.key, wayland_agent.call("get", "GetEncRspData"))
    pieces = record.split(";;")
    assert pieces[0] == "3:memo42"
    assert pieces[1].startswith("5:") and digits_named(table, pieces[1][2:]) == "135790"
    enc_pwd = wayland_agent.call("get", "GetEncPwd")
    assert tdea_cbc(pad.key, bytes.fromhex(enc_pwd), encrypt=False).decode("utf-16-le") == "135790"
