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
import os
import pathlib
import time

import pytest

import conftest
from bank_role import BankRole, tdea_cbc
from test_pin_pad import HOOKS_BIN, NOT_CONFIRMED, PinPad, bank_reads, digits_named, needs_hooks
from wayland_session import Sway, desktop  # noqa: F401  (fixture)

pytestmark = pytest.mark.linux_only("it has no dialog views (no Qt on Windows; the dialog commands answer the code "
                                    "of a dialog that cannot be shown), and Wayland desktops are Linux ones")

APP_ID = "zynkolvar-agent"
BANK = "Norvale銀行"
MUTTER_DIALOG_CONTENT = (3, 30)
MUTTER_PAGE_CONTENT = (189, 126)  # the page's content, placed in the middle
NOTICE_TITLE = "（請點選此視窗 / Click this window）"
FORM = ('<Capital>網路銀行</Capital><Title>請輸入密碼</Title><TimeOut>{timeout}</TimeOut>'
        '<WebNode Name="附言" Type="3" Len="20"/>'
        '<WebNode Name="網路密碼" Type="5" Len="12" minL="6"/>')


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
        # The page takes the middle of the screen; mutter places the dialog,
        # which fits neither there nor beside or below the page, in the top
        # left corner. Qt draws the title bar itself there (mutter has no
        # server-side decorations): the content starts 3 pixels in and 30 down.
        return MUTTER_DIALOG_CONTENT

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
    wait_for(lambda: not desktop.page_active(typed), "the page kept the keyboard", timeout=3)
    if isinstance(desktop, Sway):
        dialog = desktop.window(APP_ID)
        assert dialog["shell"] == "xdg_shell", dialog  # a native Wayland window, not XWayland
        assert dialog["focused"] and dialog["title"] == "網路銀行", dialog
    wayland_agent.x.click(*rows[0])
    desktop.type_text("memo42")
    pad.type_on(1, "135790")
    if os.environ.get("ZK_SCREENSHOT_DIR"):  # the README's picture
        desktop.screenshot(pathlib.Path(os.environ["ZK_SCREENSHOT_DIR"]) / f"pin-pad-{desktop.name}.png")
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


def ended_by_countdown(pad, desktop, started, timeout_s):
    """The countdown's message box ("交易時間逾時，請重新執行交易 !") answered
    with Return once it is in front (a new window: the compositor gives it the
    keyboard); the request then answers."""
    if isinstance(desktop, Sway):
        wait_for(lambda: desktop.focused_title() == BANK, "the countdown's message box did not come in front",
                 timeout=timeout_s + 10)
    else:  # mutter tells no client which window has the focus
        wait_for(lambda: time.time() - started > timeout_s + 0.5, "", timeout=timeout_s + 10)
    assert time.time() - started >= timeout_s - 1
    deadline = time.time() + 10
    while not pad.done.wait(1):
        assert time.time() < deadline, "the countdown's message box did not go"
        desktop.key("Return")
    return pad.wait(timeout=1)


@needs_hooks
@pytest.mark.parametrize("desktop", ["sway"], indirect=True)
def test_a_full_screen_page_gets_the_notice_and_the_countdown_ends_the_pad(wayland_agent, desktop, deployment,
                                                                           tmp_path):
    # sway keeps a full-screen window in front of a new one of another program.
    notices = desktop.watch_notifications()
    typed = tmp_path / "page.txt"
    desktop.start_page(typed, fullscreen=True)
    pad = PinPad(wayland_agent, BankRole(deployment.bank), form=FORM.format(timeout=5))
    started = pad.started
    # Not active: a new mapping after a second, then the notice.
    dialog = wait_for(lambda: (w := desktop.window(APP_ID)) and NOTICE_TITLE in w["title"] and w,
                      "the PIN pad's title did not ask to be clicked", timeout=6)
    assert dialog["title"] == "網路銀行" + NOTICE_TITLE and not dialog["focused"]
    assert time.time() - started < 4.5
    calls = wait_for(lambda: notified(notices), "no desktop notification", timeout=3)
    assert BANK in calls[0] and "leave full-screen mode" in calls[0] and "網路銀行" in calls[0]
    assert not dialog_active(wayland_agent.report)
    desktop.type_text("xyz")  # the customer still types into the page
    wait_for(lambda: typed.exists() and typed.read_text() == "xyz", "the page did not get its keys")
    assert not pad.done.is_set()  # nothing gave up early: the countdown decides

    # The countdown runs out behind the page; its message box waits there
    # until the customer leaves full-screen mode and clicks it.
    wait_for(lambda: any(w["title"] == BANK for w in desktop.windows()), "no countdown message", timeout=10)
    desktop.msg("[app_id=zk-page-window] fullscreen disable")
    desktop.msg(f'[title="{BANK}"] focus')
    assert ended_by_countdown(pad, desktop, started, 5) == NOT_CONFIRMED
    wait_for(lambda: "member=CloseNotification" in notices.read_text(errors="replace"),
             "the notification was not withdrawn", timeout=5)
    assert wayland_agent.call("get", "AtmEcho") is not None


def page_spot(desktop):
    """A place on the page window outside the centred dialog."""
    if isinstance(desktop, Sway):
        x, y, _, _ = desktop.window("zk-page-window")["content"]
        return x + 40, y + 40
    return MUTTER_PAGE_CONTENT[0] + 600, MUTTER_PAGE_CONTENT[1] + 600


@needs_hooks
def test_a_click_into_the_page_brings_the_pad_back_then_the_notice(wayland_agent, desktop, deployment, tmp_path):
    notices = desktop.watch_notifications()
    typed = tmp_path / "page.txt"
    desktop.start_page(typed)
    pad = PinPad(wayland_agent, BankRole(deployment.bank), form=FORM.format(timeout=12))
    started = pad.started
    pad.layout()  # in front and active
    spot = page_spot(desktop)
    for attempt in range(3):
        # The customer clicks into the page: about a second later the PIN pad
        # is mapped anew, in front and active again.
        desktop.click(*spot)
        wait_for(lambda: desktop.page_active(typed), f"click {attempt + 1}: the page did not take the focus", 3)
        wait_for(lambda: dialog_active(wayland_agent.report) and not desktop.page_active(typed),
                 f"click {attempt + 1}: the PIN pad did not come back", timeout=4)
        desktop.type_text("k")  # reaches the pad (its keypad ignores the keyboard), not the page
        assert not (typed.exists() and typed.read_text())
    assert not notified(notices)
    # A fourth time: the pad was mapped anew three times already; the notice.
    desktop.click(*spot)
    wait_for(lambda: notified(notices), "no desktop notification after the fourth click", timeout=4)
    if isinstance(desktop, Sway):
        assert desktop.window(APP_ID)["title"] == "網路銀行" + NOTICE_TITLE
    assert not dialog_active(wayland_agent.report)
    assert ended_by_countdown(pad, desktop, started, 12) == NOT_CONFIRMED


@needs_hooks
@pytest.mark.parametrize("desktop", ["mutter"], indirect=True)
def test_mutter_puts_the_pad_over_a_full_screen_page(wayland_agent, desktop, deployment, tmp_path):
    notices = desktop.watch_notifications()
    typed = tmp_path / "page.txt"
    desktop.start_page(typed, fullscreen=True)
    pad = PinPad(wayland_agent, BankRole(deployment.bank), form=FORM.format(timeout=30))
    pad.layout()  # in front and active
    wait_for(lambda: not desktop.page_active(typed), "the page kept the keyboard", timeout=3)
    desktop.type_text("xyz")
    desktop.key("Escape")  # the customer cancels on the pad
    assert pad.wait(timeout=10) == NOT_CONFIRMED
    assert not (typed.exists() and typed.read_text())
    assert not notified(notices)


# -- the card re-insert dialog -------------------------------------------------------------------------------
@pytest.fixture
def reinsert_agent(start_agent, desktop):
    return start_agent(env=desktop.client_env())


def start_confirmed_transfer(pool, agent, session, tag2):
    from test_transactions import CAPTION, build_args
    args = build_args("AccountTransferEx3", session, text=f"<Tag1>{CAPTION}</Tag1><Tag2>{tag2}</Tag2>", flag="1")
    return pool.submit(agent.call, "mth", "AccountTransferEx3", *args)


@pytest.mark.parametrize("desktop", ["sway"], indirect=True)
@pytest.mark.parametrize("fullscreen", [False, True], ids=["page", "full-screen page"])
def test_the_card_reinsert_dialog_on_sway(readers, reinsert_agent, desktop, deployment, tmp_path, fullscreen):
    import concurrent.futures

    from readers import PLAIN
    from test_transactions import CAPTION, Session, code
    notices = desktop.watch_notifications()
    typed = tmp_path / "page.txt"
    desktop.start_page(typed, fullscreen=fullscreen)
    session = Session(BankRole(deployment.bank))
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = start_confirmed_transfer(pool, reinsert_agent, session, "30")
        dialog = wait_for(lambda: next((w for w in desktop.windows() if w["title"].startswith(CAPTION)), None),
                          "no re-insert dialog", timeout=10)
        assert dialog["shell"] == "xdg_shell" and dialog["app_id"] == APP_ID, dialog
        if not fullscreen:
            wait_for(lambda: desktop.focused_title() == CAPTION, "the re-insert dialog is not in front", 3)
            readers.pull(PLAIN)
            readers.insert(PLAIN)
            time.sleep(0.6)  # seen back within two polling periods
            desktop.key("Return")  # OK, now usable
            assert future.result(timeout=30) == "0"
            assert not notified(notices)
        else:
            wait_for(lambda: desktop.focused_title() is not None and any(
                w["title"] == CAPTION + NOTICE_TITLE for w in desktop.windows()),
                "the re-insert dialog's title did not ask to be clicked", timeout=5)
            calls = wait_for(lambda: notified(notices), "no desktop notification", timeout=3)
            assert BANK in calls[0] and "The card window" in calls[0] and CAPTION in calls[0]
            # The customer leaves full-screen mode and clicks the dialog: the
            # notice goes, and Escape cancels.
            desktop.msg("[app_id=zk-page-window] fullscreen disable")
            desktop.msg(f"[app_id={APP_ID}] focus")
            wait_for(lambda: desktop.focused_title() == CAPTION, "the plain title did not come back", timeout=3)
            wait_for(lambda: "member=CloseNotification" in notices.read_text(errors="replace"),
                     "the notification was not withdrawn", timeout=3)
            desktop.key("Escape")
            assert future.result(timeout=30) == code(0x4001403)
    assert not (typed.exists() and typed.read_text())
