"""The PIN pad the customer's way: a real X server (Xvfb) with a window
manager (openbox), the real agent over TLS, real pointer events (xdotool) on
the on-screen keys, and the bank's role checking what the agent returns.

Where the keys sit is learnt from the test build of the agent
(-DZK_TEST_HOOKS=ON, in build-hooks/ or ZK_HOOKS_BIN_DIR), which reports each
key's caption and screen rectangle to the file named by ZK_TEST_KEY_REPORT.
The release build has no such report; a test checks that.

With ZK_WINDOWS_BIN_DIR (the Windows test build, build-windows-hooks/bin) the
same tests run against the Win32 PIN pad under Wine on the same X server
(Wine's X11 driver), the customer's browser a stand-in Windows process of the
browser's name in the agent's Wine prefix.
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import threading
import time

import pytest

import conftest
from bank_role import BankRole, tdea_cbc
from conftest import CHROME_UA, EDGE_UA, FIREFOX_UA, IE_UA, OPERA_UA, ROOT

WINDOWS = conftest.WINDOWS_BIN is not None
HOOKS_BIN = conftest.WINDOWS_BIN if WINDOWS else pathlib.Path(
    os.environ.get("ZK_HOOKS_BIN_DIR", ROOT / "build-hooks" / "bin"))
AGENT_FILE = "ZynKolvarAgent.exe" if WINDOWS else "ZynKolvarAgent"
NOT_CONFIRMED = str(0x3001403)

FORM = ("<Capital>網路銀行</Capital><Title>請輸入晶片卡密碼</Title><TimeOut>90</TimeOut>"
        '<WebNode Name="轉出帳號" Type="0" Default="1">0123456789012345;9876543210987654</WebNode>'
        '<WebNode Name="金額" Type="1" Len="8" minL="1"/>'
        '<WebNode Name="晶片卡密碼" Type="4" Len="12" minL="6"/>')


def tool(name):
    return shutil.which(name)


needs_x = pytest.mark.skipif(not (tool("Xvfb") and tool("openbox") and tool("xdotool")),
                             reason="Xvfb, openbox and xdotool are needed")
needs_hooks = pytest.mark.skipif(not (HOOKS_BIN / AGENT_FILE).exists(),
                                 reason="the test build of the agent (build-hooks) is needed")


# --- an X session ------------------------------------------------------------
class XSession:
    def __init__(self, tmp):
        self.number = next(n for n in range(90, 140) if not pathlib.Path(f"/tmp/.X11-unix/X{n}").exists()
                           and not pathlib.Path(f"/tmp/.X{n}-lock").exists())
        self.display = f":{self.number}"
        self.env = dict(os.environ, DISPLAY=self.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.server = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 15
        while subprocess.run(["xdotool", "getdisplaygeometry"], env=self.env, capture_output=True).returncode != 0:
            assert time.time() < deadline, "Xvfb did not start"
            time.sleep(0.1)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pointer = None
        time.sleep(0.5)

    def click(self, x, y):
        # mousemove --sync waits for a motion that never comes when the
        # pointer is already there (the same key twice): then only click.
        move = [] if self.pointer == (x, y) else ["mousemove", "--sync", str(x), str(y)]
        subprocess.run(["xdotool", *move, "click", "1"], env=self.env, check=True)
        self.pointer = (x, y)
        time.sleep(0.08)

    def type_text(self, text):
        """Types on the keyboard (XTEST), into whatever has the focus."""
        subprocess.run(["xdotool", "type", "--delay", "60", "--", text], env=self.env, check=True)
        time.sleep(0.1)

    def key(self, name):
        subprocess.run(["xdotool", "key", "--clearmodifiers", name], env=self.env, check=True)
        time.sleep(0.1)

    def stop(self):
        for p in (self.wm, self.server):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()


@pytest.fixture
def x_session(tmp_path):
    session = XSession(tmp_path)
    yield session
    session.stop()


@pytest.fixture
def customer_browser(request, x_session):
    """Under Wine, the session's Chrome as a Windows process (the Linux one of
    conftest's running_browser is not in the agent's process list), started
    first and on the test's X session: the first program of a Wine session
    starts its desktop process, whose display every later window uses."""
    if WINDOWS:
        request.getfixturevalue("start_browser")("chrome", env=x_session.env)


@pytest.fixture
def pad_agent(start_agent, x_session, tmp_path, monkeypatch, customer_browser):
    report = tmp_path / "keys.txt"
    monkeypatch.setattr(conftest, "BIN", HOOKS_BIN)
    env = dict(x_session.env, ZK_TEST_KEY_REPORT=conftest.agent_path(report))
    agent = start_agent(env=env)
    agent.report = report
    agent.x = x_session
    return agent


# --- the page and the bank ------------------------------------------------------
class PinPad:
    """One BHOCommon request in flight and the keys of its dialog."""

    def __init__(self, agent, bank, form=FORM, user_agent=CHROME_UA, before_call=None):
        rc, self.key = bank.exchange(agent)
        assert rc == "0"
        enc_key, key_hash = bank.session_key_request(self.key)
        if before_call:
            before_call()  # right before the page's BHOCommon
        self.agent = agent
        self.answer = None
        self.done = threading.Event()
        if agent.report.exists():
            agent.report.unlink()

        def call():
            # The answer comes when the customer has finished: wait longer
            # than the fixture's usual socket time-out.
            patient = conftest.Agent(agent.process, agent.port, agent.documents, agent.deployment, agent.conf)
            patient.request = lambda raw, timeout=15: conftest.Agent.request(patient, raw, timeout=300)
            self.answer = patient.call("mth", "BHOCommon", form, key_hash, enc_key, user_agent=user_agent)
            self.done.set()

        self.started = time.time()
        threading.Thread(target=call, daemon=True).start()

    def layout(self, ready=lambda keys, rows, buttons: bool(rows), timeout=20):
        """Keys, rows and buttons as the test build reports them, once ready()
        holds (the report follows every change of the dialog)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                text = self.agent.report.read_text()
            except FileNotFoundError:  # none yet, or between the agent's remove and rename
                text = None
            if text is not None:
                keys, rows, buttons = {}, {}, {}
                for line in text.splitlines():
                    kind, name, caption, *rect = line.split(" ")
                    x, y, w, h = map(int, rect)
                    centre = (x + w // 2, y + h // 2)
                    if kind == "key":
                        keys[caption] = centre
                    elif kind == "row":
                        rows[int(name)] = centre
                    else:
                        buttons[kind] = (centre, name == "1")
                # Only once the window manager has placed and activated the
                # dialog do the rectangles stay where they are.
                if buttons.get("window", (0, False))[1] and ready(keys, rows, buttons):
                    return keys, rows, buttons
            assert not self.done.is_set(), f"the dialog ended: {self.answer!r}"
            time.sleep(0.05)
        report = self.agent.report.read_text() if self.agent.report.exists() else "(no report)"
        raise AssertionError(f"the PIN pad did not reach the expected state:\n{report}")

    def type_on(self, row, text):
        _, rows, _ = self.layout()
        self.agent.x.click(*rows[row])
        keys, _, _ = self.layout(lambda keys, rows, buttons: "0" in keys)
        for ch in text:
            assert ch in keys, f"no key shows {ch!r}: {sorted(keys)}"
            self.agent.x.click(*keys[ch])

    def press(self, button):
        _, _, buttons = self.layout(lambda keys, rows, buttons: buttons.get(button, (0, False))[1])
        self.agent.x.click(*buttons[button][0])

    def wait(self, timeout=30):
        assert self.done.wait(timeout), "no answer from the agent"
        return self.answer


def bank_reads(key, enc_rsp_hex):
    """The bank deciphers the table text and the record as one chain."""
    plain = tdea_cbc(key, bytes.fromhex(enc_rsp_hex), encrypt=False)
    table = plain[:80].decode("utf-16-le")
    record = plain[80:].decode("utf-16-le")
    return table, record


def digits_named(table, key_numbers):
    return "".join(table[int(k)] for k in key_numbers)


# --- tests ---------------------------------------------------------------------
@needs_x
@needs_hooks
def test_customer_confirms_and_the_bank_reads_the_keys(pad_agent, deployment):
    bank = BankRole(deployment.bank)
    pad = PinPad(pad_agent, bank)
    pad.type_on(1, "2500")
    pad.type_on(2, "246810")
    pad.press("ok")
    assert pad.wait() == "0"

    agent = pad_agent
    resp = agent.call("get", "GetRespData")
    assert resp == "9876543210987654;;2500;;;;"  # the PIN row leaves only mapped and enciphered
    enc = agent.call("get", "GetEncRspData")
    table, record = bank_reads(pad.key, enc)
    assert sorted(table[:10]) == list("0123456789") and table[36:] == "  ;;"
    pieces = record.split(";;")
    assert pieces[0] == "0:"
    assert pieces[1].startswith("1:") and digits_named(table, pieces[1][2:]) == "2500"
    assert pieces[2].startswith("4:") and digits_named(table, pieces[2][2:]) == "246810"
    # The record names keys, not digits: the same digits on other keys read otherwise.
    assert pieces[2][2:] == "".join(str(table.index(d)) for d in "246810")

    enc_pwd = agent.call("get", "GetEncPwd")
    assert tdea_cbc(pad.key, bytes.fromhex(enc_pwd), encrypt=False).decode("utf-16-le") == "246810"
    assert agent.call("get", "GetEncPwd") == ""  # consumed once


@needs_x
@needs_hooks
def test_customer_cancels(pad_agent, deployment):
    pad = PinPad(pad_agent, BankRole(deployment.bank))
    pad.type_on(2, "1234")
    pad.press("cancel")
    assert pad.wait() == NOT_CONFIRMED
    assert pad_agent.call("get", "GetEncPwd") == ""
    assert pad_agent.call("get", "AtmEcho") is not None  # the agent serves on


@needs_x
@needs_hooks
def test_esc_on_the_real_keyboard_cancels_and_enter_does_not_confirm(pad_agent, deployment):
    pad = PinPad(pad_agent, BankRole(deployment.bank))
    pad.type_on(1, "5")
    pad.type_on(2, "246810")
    pad.layout(lambda keys, rows, buttons: buttons.get("ok", (0, False))[1])
    pad_agent.x.key("Return")  # OK is enabled, yet Enter never confirms
    time.sleep(0.5)
    assert not pad.done.is_set(), f"Enter ended the dialog: {pad.answer!r}"
    pad_agent.x.key("Escape")
    assert pad.wait() == NOT_CONFIRMED
    assert pad_agent.call("get", "GetRespData") == ""


@needs_x
@needs_hooks
def test_the_countdown_cancels_after_its_message(pad_agent, deployment):
    form = FORM.replace("<TimeOut>90</TimeOut>", "<TimeOut>3</TimeOut>")
    pad = PinPad(pad_agent, BankRole(deployment.bank), form=form)
    pad.layout()
    dismiss_message(pad_agent.x, timeout=15)  # "交易時間逾時，請重新執行交易 !"
    assert pad.wait() == NOT_CONFIRMED
    assert time.time() - pad.started >= 3 - 0.5


@needs_x
@needs_hooks
@pytest.mark.skipif(not (WINDOWS and os.environ.get("ZK_SCREENSHOT_DIR") and tool("import")),
                    reason="pictures of the Windows PIN pad for the README (ZK_SCREENSHOT_DIR, imagemagick)")
def test_pictures_of_the_windows_pad(pad_agent, deployment):
    """The README's pictures; the scale is the Wine prefix's (LogPixels)."""
    pad = PinPad(pad_agent, BankRole(deployment.bank))
    pad.type_on(1, "2500")
    pad.type_on(2, "1357")
    _, _, buttons = pad.layout()
    time.sleep(0.5)  # the last key's hover drawn
    window = window_titled(pad_agent.x.env, "網路銀行")
    name = os.environ.get("ZK_SCREENSHOT_NAME", "pin-pad-windows.png")
    subprocess.run(["import", "-window", str(window), "-frame", str(pathlib.Path(os.environ["ZK_SCREENSHOT_DIR"]) / name)],
                   env=pad_agent.x.env, check=True)
    pad.press("cancel")
    assert pad.wait() == NOT_CONFIRMED


@needs_x
@needs_hooks
def test_internet_explorer_gets_the_dialog_template(pad_agent, deployment):
    pad = PinPad(pad_agent, BankRole(deployment.bank), user_agent=IE_UA)
    pad.type_on(1, "7")
    pad.type_on(2, "135790")
    pad.press("ok")
    answer = pad.wait()
    assert answer.startswith('{ "rtnCode":0, "respData":"9876543210987654;;7;;;;", "encRspData":"')
    assert '",  "encPwd":"' in answer and answer.endswith('" }')


# The customer's browser by its User-Agent and the executable it runs (the
# session's Chrome stand-in runs beside it all along).
OWNERS = [pytest.param(FIREFOX_UA, "firefox", id="Firefox"), pytest.param(EDGE_UA, "msedge", id="Edge"),
          pytest.param(OPERA_UA, "opera", id="Opera")]


@needs_x
@needs_hooks
def test_internet_explorer_gets_the_values_escaped_and_whole(pad_agent, deployment):
    # A free-text row typed with a quote and a backslash, five rows of 127
    # characters (the longest attribute value; the clear-data record enciphers
    # to far more than 1207 hex characters, the result text to far more than
    # 511 bytes) and a PIN.
    typed = 'say "hi" \\ ok'
    long_rows = ["長" * 100 + "\\" + "x" * 26, "壽" * 127, "a\\b" * 42 + "c", "福" * 64 + "z" * 63, "q" * 127]
    form = ('<WebNode Name="附言" Type="3" Len="40"/>'
            + "".join(f'<WebNode Name="說明{n}" Type="3" Len="128" Default="{text}"/>' for n, text in enumerate(long_rows))
            + '<WebNode Name="密碼" Type="5" Len="12" minL="6"/>')
    bank = BankRole(deployment.bank)
    pad = PinPad(pad_agent, bank, form=form, user_agent=IE_UA)
    _, rows, _ = pad.layout()
    pad_agent.x.click(*rows[0])
    pad_agent.x.type_text(typed)
    pad.type_on(6, "135790")
    pad.press("ok")
    answer = json.loads(pad.wait())  # one well-formed object

    values = [typed, *long_rows, ""]
    assert answer["rtnCode"] == 0
    assert answer["respData"] == "".join(v + ";;" for v in values)
    assert pad_agent.call("get", "GetRespData") == answer["respData"]
    enc = answer["encRspData"]
    assert len(enc) > 1207 and len(enc) % 2 == 0
    table, record = bank_reads(pad.key, enc)
    pieces = record.split(";;")
    assert pieces[:6] == ["3:" + v for v in values[:6]]
    assert pieces[6].startswith("5:") and digits_named(table, pieces[6][2:]) == "135790"
    assert tdea_cbc(pad.key, bytes.fromhex(answer["encPwd"]), encrypt=False).decode("utf-16-le") == "135790"


@needs_x
@needs_hooks
def test_delete_at_the_end_of_a_free_text_row_keeps_ok_disabled(pad_agent, deployment):
    form = '<WebNode Name="附言" Type="3" Len="20" minL="6"/><WebNode Name="金額" Type="1" Len="8" minL="1"/>'
    pad = PinPad(pad_agent, BankRole(deployment.bank), form=form)
    x = pad_agent.x
    pad.type_on(1, "7")
    _, rows, _ = pad.layout()
    x.click(*rows[0])
    x.type_text("abc")
    x.key("Delete")  # the caret stands at the end: nothing to delete
    # Making the other row current redraws the dialog from the model; no key
    # press re-evaluates OK on the way.
    x.click(*rows[1])
    _, _, buttons = pad.layout(lambda keys, rows, buttons: "0" in keys)
    assert buttons["ok"][1] is False, "OK enabled with 3 characters in a row of minL 6"
    x.click(*rows[0])
    x.key("End")
    x.type_text("def")
    pad.press("ok")
    assert pad.wait() == "0"
    assert pad_agent.call("get", "GetRespData") == "abcdef;;7;;"


@needs_x
@needs_hooks
@pytest.mark.parametrize("user_agent, executable", OWNERS)
def test_the_pad_stays_while_the_owner_browser_runs_and_ends_when_it_goes(pad_agent, deployment, start_browser,
                                                                           user_agent, executable):
    browser = start_browser(executable, env=pad_agent.x.env)
    pad = PinPad(pad_agent, BankRole(deployment.bank), user_agent=user_agent)  # that browser owns the session
    pad.layout()
    time.sleep(2.5)  # the dialog watch checks every second
    assert not pad.done.is_set(), f"the dialog ended: {pad.answer!r}"
    gone = time.time()
    browser.send_signal(signal.SIGKILL)
    browser.wait()
    assert pad.wait(timeout=15) == NOT_CONFIRMED
    assert time.time() - gone < 1.0 + 2.5  # the watch interval plus a scan and the pause
    assert pad_agent.call("get", "AtmEcho") is not None


@needs_x
@needs_hooks
def test_a_pad_opened_right_after_the_owner_browser_closed_is_the_callers(pad_agent, deployment, start_browser):
    """Edge owns the session; its pad is finished and Edge is closed; a Chrome
    page opens a pad at once, before the session watch (every 2 s) has seen
    Edge go. The pad is Chrome's: it stays until Chrome's customer ends it."""
    edge = start_browser("msedge", env=pad_agent.x.env)
    bank = BankRole(deployment.bank)
    first = PinPad(pad_agent, bank, user_agent=EDGE_UA)
    first.press("cancel")
    assert first.wait() == NOT_CONFIRMED

    def close_edge():
        edge.send_signal(signal.SIGKILL)
        edge.wait()

    pad = PinPad(pad_agent, bank, user_agent=CHROME_UA, before_call=close_edge)
    pad.layout()
    time.sleep(2.5)  # the dialog watch checks every second
    assert not pad.done.is_set(), f"the dialog ended: {pad.answer!r}"
    pad.type_on(1, "7")
    pad.type_on(2, "135790")
    pad.press("ok")
    assert pad.wait() == "0"
    assert pad_agent.call("get", "GetRespData") == "9876543210987654;;7;;;;"


@pytest.fixture
def owner_browser_window(x_session, start_browser, request):
    """A stand-in for a customer's browser with a window on the desktop: an X
    client run under the browser's executable name (the test's parameter),
    its window marked with the process id as browsers' toolkits mark theirs
    (_NET_WM_PID)."""
    process = start_browser(request.param, program=shutil.which("xmessage"),
                            args=("-name", "zkowner", "the bank's page"), env=x_session.env)
    deadline = time.time() + 15
    found = []
    while not found:
        assert time.time() < deadline, "the stand-in browser window did not appear"
        time.sleep(0.1)
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", "zkowner"], env=x_session.env,
                             capture_output=True, text=True).stdout
        found = [int(w) for w in out.split()]
    window = found[0]
    subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                    str(process.pid)], env=x_session.env, check=True)
    return window


def x_property(env, window, name):
    where = ["-root"] if window == "root" else ["-id", str(window)]
    return subprocess.run(["xprop", *where, name], env=env, capture_output=True, text=True).stdout


def window_titled(env, title, timeout=10):
    """The visible window of that title (xdotool's --name may not match CJK
    titles: every visible window's name is compared)."""
    deadline = time.time() + timeout
    while True:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=env, capture_output=True,
                             text=True).stdout.split()
        for window in ids:
            name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True,
                                  text=True).stdout.strip()
            if name == title:
                return int(window)
        assert time.time() < deadline, f"no window titled {title!r}"
        time.sleep(0.1)


@needs_x
@needs_hooks
@pytest.mark.skipif(not (tool("xprop") and tool("xmessage")), reason="xprop and xmessage are needed")
@pytest.mark.linux_only("the X11 owner-window link; on Windows the dialog comes to the front by the foreground rules")
@pytest.mark.parametrize("user_agent, owner_browser_window", OWNERS[:2], indirect=["owner_browser_window"])
def test_the_pad_stands_with_the_owner_browser_window(pad_agent, deployment, owner_browser_window, user_agent):
    x = pad_agent.x
    pad = PinPad(pad_agent, BankRole(deployment.bank), user_agent=user_agent)
    pad.layout()  # placed and active
    active = x_property(x.env, "root", "_NET_ACTIVE_WINDOW")
    dialog = int(active.split("#")[1].split(",")[0], 16)
    assert dialog != owner_browser_window
    transient = x_property(x.env, dialog, "WM_TRANSIENT_FOR")
    assert f"window id # {owner_browser_window:#x}" in transient, transient
    pad.press("cancel")
    assert pad.wait() == NOT_CONFIRMED


@needs_x
@needs_hooks
def test_an_unattended_pad_is_minimised_and_can_be_finished(start_agent, x_session, deployment, tmp_path,
                                                            monkeypatch, customer_browser):
    # The dialog watch's time-out (a minute in the release build) cut to 1.5 s.
    report = tmp_path / "keys.txt"
    monkeypatch.setattr(conftest, "BIN", HOOKS_BIN)
    agent = start_agent(env=dict(x_session.env, ZK_TEST_KEY_REPORT=conftest.agent_path(report),
                                 ZK_TEST_DIALOG_WATCH_TIMEOUT_MS="1500"))
    agent.report, agent.x = report, x_session
    pad = PinPad(agent, BankRole(deployment.bank))
    pad.layout()
    dialog = window_titled(x_session.env, "網路銀行")  # not the stand-in browser's, which may be active
    deadline = time.time() + 10
    while "Iconic" not in x_property(x_session.env, dialog, "WM_STATE"):
        assert time.time() < deadline, "the unattended PIN pad was not minimised"
        assert not pad.done.is_set(), f"the dialog ended: {pad.answer!r}"
        time.sleep(0.1)
    # The customer brings it back and finishes (once it is shown and active
    # again, as a fresh report tells).
    report.unlink()
    deadline = time.time() + 10
    while not (report.exists() and "window 1 " in report.read_text()):
        assert time.time() < deadline, "the PIN pad did not come back: " + x_property(x_session.env, dialog, "WM_STATE")
        subprocess.run(["xdotool", "windowactivate", str(dialog)], env=x_session.env, capture_output=True)
        time.sleep(0.3)
    pad.type_on(1, "5")
    pad.type_on(2, "864200")
    pad.press("ok")
    assert pad.wait() == "0"


@pytest.mark.linux_only("a Windows session always has its desktop")
def test_without_a_display_the_pad_is_refused_and_the_agent_serves_on(start_agent, deployment, monkeypatch):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        monkeypatch.delenv(name, raising=False)
    agent = start_agent()
    bank = BankRole(deployment.bank)
    rc, key = bank.exchange(agent)
    enc_key, key_hash = bank.session_key_request(key)
    assert agent.call("mth", "BHOCommon", FORM, key_hash, enc_key) == NOT_CONFIRMED
    assert agent.call("mth", "BHOCommon", FORM, key_hash, enc_key, user_agent=IE_UA) == '{ "rtnCode":50336771 }'
    assert agent.call("mth", "BHOCommon", FORM, key_hash) == "4097"  # needs six parameters
    assert agent.call("mth", "BHOCommon", "<Title>none</Title>", key_hash, enc_key) == str(0x2001506)
    assert agent.call("mth", "BHOCommon", FORM, "00", enc_key) == str(0x1001002)
    assert agent.call("get", "AtmEcho") is not None
    agent.stop()
    assert agent.process.stderr.read().count("no dialog can be shown") == 1


@needs_hooks
def test_only_the_test_build_reports_keys():
    # The Windows release build lies beside its test build (build-windows
    # and build-windows-hooks).
    release_bin = (HOOKS_BIN.parent.with_name(HOOKS_BIN.parent.name.removesuffix("-hooks")) / "bin" if WINDOWS
                   else conftest.BIN)
    if not (release_bin / AGENT_FILE).exists():
        pytest.skip(f"no release build in {release_bin}")
    release = (release_bin / AGENT_FILE).read_bytes()
    hooks = (HOOKS_BIN / AGENT_FILE).read_bytes()
    for hook in ("ZK_TEST_KEY_REPORT", "ZK_TEST_DIALOG_WATCH_TIMEOUT_MS"):
        forms = (hook.encode(), hook.encode("utf-16-le"))
        assert not any(form in release for form in forms)
        assert any(form in hooks for form in forms)


def dismiss_message(x, timeout=10):
    """Answers the one message box (caption "Norvale銀行") with its OK button."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Norvale銀行"], env=x.env,
                               capture_output=True, text=True).stdout.split()
        if found:
            # A real key event (XTEST) on the active box; its OK button has the focus.
            subprocess.run(["xdotool", "windowactivate", "--sync", found[-1]], env=x.env, capture_output=True)
            time.sleep(0.2)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=x.env, check=True)
            deadline = time.time() + 5
            while time.time() < deadline and subprocess.run(
                    ["xdotool", "search", "--onlyvisible", "--name", "Norvale銀行"], env=x.env,
                    capture_output=True).returncode == 0:
                time.sleep(0.1)
            return
        time.sleep(0.1)
    raise AssertionError("no message box appeared")


@needs_x
@needs_hooks
def test_chip_mode_chooses_the_home_bank_card_and_checks_the_pin(readers, pad_agent, deployment):
    from readers import ACR83U, PLAIN
    readers.swap(PLAIN, "demo", set={"ef1001.issuer": "11110000"})  # a card of another bank first
    form = ('<ChipFlag>1</ChipFlag><WebNode Name="讀卡機" Type="0"/><WebNode Name="帳號" Type="0"/>'
            '<WebNode Name="晶片卡密碼" Type="4" Len="12" minL="6"/>')
    pad = PinPad(pad_agent, BankRole(deployment.bank), form=form)
    pad.type_on(2, "654321")
    pad.press("ok")
    dismiss_message(pad_agent.x)  # "卡片密碼輸入有誤! 0x..."; the dialog stays open
    keys, _, _ = pad.layout(lambda keys, rows, buttons: "clear" in keys)
    pad_agent.x.click(*keys["clear"])
    pad.type_on(2, "123456")
    pad.press("ok")
    assert pad.wait() == "0"
    assert pad_agent.call("get", "GetRespData") == f"{ACR83U};;0000012010012345;;;;"
    verifies = [c for c in readers.commands(ACR83U) if c[1] == 0x20]
    assert [v.hex().upper() for v in verifies] == ["0020001008654321FFFFFFFFFF", "0020001008123456FFFFFFFFFF"]


@needs_x
@needs_hooks
def test_chip_mode_tells_the_customer_the_pin_is_blocked(readers, pad_agent, deployment):
    from readers import ACR83U, PLAIN
    readers.swap(PLAIN, "demo", set={"ef1001.issuer": "11110000"})
    readers.swap(ACR83U, "demo", set={"pin.tries_left": "1"})  # one wrong PIN blocks it
    (pad_agent.documents / "loginfo.ini").write_text('{"Debug":"Yes"}')
    form = ('<ChipFlag>1</ChipFlag><WebNode Name="讀卡機" Type="0"/><WebNode Name="帳號" Type="0"/>'
            '<WebNode Name="晶片卡密碼" Type="4" Len="12" minL="6"/>')
    pad = PinPad(pad_agent, BankRole(deployment.bank), form=form)
    for pin in ("654321", "123456"):  # blocked: the right PIN no longer helps either
        pad.type_on(2, pin)
        pad.press("ok")
        dismiss_message(pad_agent.x)  # "卡片密碼輸入錯誤已達三次，…"; the dialog stays open
        keys, _, _ = pad.layout(lambda keys, rows, buttons: "clear" in keys)
        pad_agent.x.click(*keys["clear"])
    pad.press("cancel")
    assert pad.wait() == NOT_CONFIRMED
    statuses = [e.sw for e in readers.apdu_log(ACR83U) if e.command[1] == 0x20]
    assert statuses == [0x6620, 0x6620]
    # The card's 6620 reaches the dialog as the blocked PIN (low bits 0x001203).
    assert pad_agent.log_text().count("OnOK-VerifyPin,rc=0x6001203") == 2
