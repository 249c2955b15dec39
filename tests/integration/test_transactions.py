"""Transactions with SNUM/TAC through the real agent, pcscd and the virtual
card: the record the card signed (its APDU log), the TAC checked with the
card's documented MAC, the TAC answer deciphered with the session key (the
bank server's view), the response getters and the failure codes; the card
re-insert dialog under a real X session (Xvfb, openbox, xdotool): Qt's for
the Linux agent, the Win32 one under Wine's X11 driver for the Windows agent
(ZK_WINDOWS_BIN_DIR), with stand-in browsers under Wine."""
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import time

import pytest

import conftest
from bank_role import BankRole, tdea_cbc
from conftest import CHROME_UA, EDGE_UA, FIREFOX_UA, IE_UA, OPERA_UA, ROOT
from readers import ACR83U, DEMO_ISSUER, DEMO_PIN, DEMO_SERIAL, PLAIN, expected_tac, held_by_agent
from x_session import x_display  # noqa: F401 - fixture

WRITE_HEAD = bytes.fromhex("00E21080")
VERIFY_HEAD = bytes.fromhex("00200010")
DEMO_REMARK = "4E4F5256414C45204445424954" "00" "0123" "2030" "1231" + "00" * 10  # EF 1001 record 2
DEMO_ACCOUNT = "0000012010012345"
TIME = "20261221001500"

# Record fields by name, each of its exact length.
FIELDS = {"txn": "0100", "payer": "20261220235959", "code": "99800000", "bank": "00700000",
          "time": TIME, "amount": "01000", "from": "0000012010012345", "to": "5432109876543210",
          "acc": "0000012010012345"}

# Per command: request parameters a3.. by role, in order, and the record's
# fields in record order.  Roles: reader, pin, serial, check, text, flag,
# hash, key, unused, and the field names above.
COMMANDS = {
    "AccountInquiryEx2": (["reader", "txn", "code", "acc", "pin", "serial", "check", "text", "flag"],
                          ["txn", "code", "acc"]),
    "AccountInquirySndEx2": (["reader", "txn", "code", "acc", "serial", "check"], ["txn", "code", "acc"]),
    "AccountInquiryEx3": (["reader", "txn", "code", "acc", "pin", "serial", "check", "text", "flag", "hash", "key"],
                          ["txn", "code", "acc"]),
    "AccountInquirySndEx3": (["reader", "txn", "code", "acc", "serial", "check", "hash", "key"],
                             ["txn", "code", "acc"]),
    "AccountTransferEx3": (["reader", "txn", "code", "bank", "payer", "from", "to", "pin", "serial", "check", "text",
                            "flag", "unused", "hash", "key", "time"],
                           ["txn", "payer", "code", "bank", "time", "from", "to"]),
    "AccountTransferSndEx3": (["reader", "txn", "code", "bank", "payer", "from", "to", "serial", "check", "hash",
                               "key", "time"],
                              ["txn", "payer", "code", "bank", "time", "from", "to"]),
    "AccountPaymentEx3": (["reader", "txn", "code", "bank", "payer", "amount", "to", "from", "pin", "serial", "check",
                           "text", "flag", "unused", "hash", "key", "time"],
                          ["txn", "payer", "code", "bank", "time", "amount", "from", "to"]),
    "AccountPaymentSndEx3": (["reader", "txn", "code", "bank", "payer", "amount", "to", "from", "serial", "check",
                              "hash", "key", "time"],
                             ["txn", "payer", "code", "bank", "time", "amount", "from", "to"]),
    "AccountPayTaxEx3": (["reader", "txn", "code", "bank", "payer", "from", "pin", "serial", "check", "text", "flag",
                          "unused", "hash", "key", "time"],
                         ["txn", "payer", "code", "bank", "time", "from"]),
    "AccountPayTaxSndEx3": (["reader", "txn", "code", "bank", "payer", "from", "serial", "check", "hash", "key",
                             "time"],
                            ["txn", "payer", "code", "bank", "time", "from"]),
}


def code(value):
    return str(value - (1 << 32) if value >= 1 << 31 else value)


def transport_pin(pin, mask):
    """The PIN as pages send it: hex of each PIN character XOR the mask's."""
    return "".join(f"{ord(p) ^ ord(m):02X}" for p, m in zip(pin, mask))


@pytest.fixture(scope="module")
def bank(deployment):
    return BankRole(deployment.bank)


class Session:
    def __init__(self, bank):
        self.key = os.urandom(16)
        self.key_text, self.hash_text = bank.session_key_request(self.key)


@pytest.fixture
def session(bank):
    return Session(bank)


def build_args(command, session, reader=PLAIN, pin=DEMO_PIN, serial=DEMO_SERIAL, check="1", text="", flag="0",
               **fields):
    roles, _ = COMMANDS[command]
    values = dict(FIELDS, **fields)
    mask = serial if command.startswith("AccountInquiry") else session.key_text
    role_values = {"reader": reader, "pin": transport_pin(pin, mask) if pin is not None else "", "serial": serial,
                   "check": check, "text": text, "flag": flag, "hash": session.hash_text, "key": session.key_text,
                   "unused": ""}
    return [role_values[r] if r in role_values else values[r] for r in roles]


def record_of(command, **fields):
    values = dict(FIELDS, **fields)
    return "".join(values[f] for f in COMMANDS[command][1]).encode()


def writes(readers, reader):
    return [e for e in readers.apdu_log(reader) if e.command[:4] == WRITE_HEAD]


def verify_pin_on_keypad(agent, readers, user_agent=CHROME_UA):
    """The Snd forms rely on a PIN verified before, here on the ACR83U's keypad."""
    assert agent.call("mth", "ConnectCard", ACR83U, user_agent=user_agent) == "0"
    assert agent.call("mth", "VerifyPINSnd", user_agent=user_agent) == "0"
    readers.clear_apdu_log(ACR83U)


@pytest.mark.parametrize("command", list(COMMANDS))
def test_each_transaction_is_proven_by_the_card(readers, agent, session, command):
    snd = "Snd" in command
    reader = ACR83U if snd else PLAIN
    if snd:
        verify_pin_on_keypad(agent, readers)
    answer = agent.call("mth", command, *build_args(command, session, reader=reader))
    assert answer == "0", hex(int(answer) & 0xFFFFFFFF)

    [write] = writes(readers, reader)
    record = record_of(command)
    assert write.command == WRITE_HEAD + bytes([len(record)]) + record + b"\x00"
    assert write.sw == 0x9000
    snum = write.data[1:9].decode()
    tac = write.data[11:19]
    assert tac == expected_tac(snum, record)
    if not snd:
        verifies = [c for c in readers.commands(reader) if c[:4] == VERIFY_HEAD]
        assert verifies == [VERIFY_HEAD + bytes.fromhex("08123456FFFFFFFFFF")]

    assert agent.call("get", "GetRespSNUM") == snum
    assert agent.call("get", "GetRespTAC") == tac.hex().upper()
    inquiry = command.startswith("AccountInquiry")
    assert agent.call("get", "GetRespDateTime") == ("" if inquiry else TIME)
    assert agent.call("get", "GetTransactionIssuer") == DEMO_ISSUER
    assert agent.call("get", "GetTransactionRemark") == DEMO_REMARK
    assert agent.call("get", "GetTransactionAccount") == DEMO_ACCOUNT
    if command.endswith("Ex3"):
        # The bank server's view: the answer deciphers under the session key to the TAC.
        assert tdea_cbc(session.key, bytes.fromhex(agent.call("get", "GetRespData")), encrypt=False) == tac
    # A successful transaction lets the card go.
    assert not held_by_agent(reader)


def test_internet_explorer_answers(readers, agent, session):
    args = build_args("AccountTransferEx3", session)
    answer = agent.call("mth", "AccountTransferEx3", *args, user_agent=IE_UA)
    [write] = writes(readers, PLAIN)
    snum = write.data[1:9].decode()
    tac = write.data[11:19].hex().upper()
    assert answer == (
        '{ "rtnCode":0, "respSNUM":"%s", "respTAC":"%s",  "respTime":"%s",  "issuer":"%s" ,  "remark":"%s",  '
        '"account":"%s", "clearInfo":"", "encInfo":""}' % (snum, tac, TIME, DEMO_ISSUER, DEMO_REMARK, DEMO_ACCOUNT))
    # One parameter short: the error template for IE, the bare code for Chrome.
    assert agent.call("mth", "AccountTransferEx3", *args[:-1], user_agent=IE_UA) == '{ "rtnCode":4097 }'
    assert agent.call("mth", "AccountTransferEx3", *args[:-1]) == "4097"
    # Ex2 answers a plain code, also to IE.
    inquiry = build_args("AccountInquiryEx2", session)
    assert agent.call("mth", "AccountInquiryEx2", *inquiry, user_agent=IE_UA) == "0"
    assert agent.call("mth", "AccountInquiryEx2", *build_args("AccountInquiryEx2", session, check="2"),
                      user_agent=IE_UA) == "4097"
    assert agent.call("mth", "AccountInquiryEx3", *build_args("AccountInquiryEx3", session, flag="x1"),
                      user_agent=IE_UA).startswith('{ "rtnCode":0, ')  # "x1" reads as 0
    assert agent.call("mth", "AccountInquiryEx3", *build_args("AccountInquiryEx3", session, flag="-1"),
                      user_agent=IE_UA) == '{ "rtnCode":4097 }'
    assert agent.call("mth", "AccountPaymentEx3", *build_args("AccountPaymentEx3", session, amount="100"),
                      user_agent=IE_UA) == '{ "rtnCode":%s }' % code(0x3001002)


def test_failures_that_leave_the_card_connected(readers, agent, session):
    cases = [
        ("PIN blocked", {"pin.verify_status": "6620"}, {}, 0x9001203, False),
        ("wrong PIN", {"pin.verify_status": "6608"}, {}, 0x9001206, False),
        ("wrong PIN, tries left", {"pin.verify_status": "63C1"}, {}, 0x090063C1, False),
        ("another card", {"card.read_binary": "01000000 9980012345678902 00000000"}, {}, 0x6001402, False),
        ("write 6610", {"transaction.write_status": "6610"}, {}, 0xA001204, True),
        ("write 69F0", {"transaction.write_status": "69F0"}, {}, 0x4001403, True),
        ("write 6A84", {"transaction.write_status": "6A84"}, {}, 0xA001205, True),
        ("PIN of 5 digits", {}, {"pin": "12345"}, 0x7001002, False),
    ]
    for name, card, request, expected, wrote in cases:
        readers.swap(PLAIN, "demo", set=card or None)
        args = build_args("AccountTransferEx3", session, **request)
        assert agent.call("mth", "AccountTransferEx3", *args) == code(expected), name
        assert len(writes(readers, PLAIN)) == (1 if wrote else 0), name
        assert held_by_agent(PLAIN), name
        assert agent.call("mth", "DisconnectCard", PLAIN) == "0"


def test_refusals_before_the_card_is_written(readers, agent, session):
    short_field = build_args("AccountTransferSndEx3", session, payer="2026122023595")
    assert agent.call("mth", "AccountTransferSndEx3", *short_field) == code(0x3001002)
    no_serial = build_args("AccountTransferSndEx3", session, serial="")
    assert agent.call("mth", "AccountTransferSndEx3", *no_serial) == code(0x1003)
    long_serial = build_args("AccountTransferSndEx3", session, serial=DEMO_SERIAL * 3)
    assert agent.call("mth", "AccountTransferSndEx3", *long_serial) == code(0x6001402)
    bad_hash = build_args("AccountTransferSndEx3", session)
    bad_hash[9] = bad_hash[9][:39]
    assert agent.call("mth", "AccountTransferSndEx3", *bad_hash) == code(0x1001002)
    long_pin = build_args("AccountTransferEx3", session, pin="1" * 65)
    assert agent.call("mth", "AccountTransferEx3", *long_pin) == code(0x7001002)
    assert writes(readers, PLAIN) == []
    assert not [c for c in readers.commands(PLAIN) if c[:4] == VERIFY_HEAD]


def test_pulled_card_and_undecipherable_session_key(readers, agent, session, bank):
    readers.pull(PLAIN)
    assert agent.call("mth", "AccountInquiryEx2", *build_args("AccountInquiryEx2", session)) == code(0x8010000C)
    readers.insert(PLAIN)
    # A session key of the right length that is not for the agent's key: the
    # card has signed, the TAC cannot be enciphered.
    other = Session(bank)
    other.key_text = other.hash_text * 6 + other.hash_text[:16]
    assert len(other.key_text) == 256
    args = build_args("AccountTransferEx3", other)
    assert agent.call("mth", "AccountTransferEx3", *args) == code(0x11000000 + 0x1301)
    assert len(writes(readers, PLAIN)) == 1


def test_record_write(readers, agent, session, bank):
    # The Snd form relies on the PIN the customer typed on the reader's
    # keypad before: the write's own connection must not reset the card.
    record = b"RECORD-OF-THE-BANK-0001"
    cipher = tdea_cbc(session.key, record).hex().upper()
    args = [ACR83U, cipher, DEMO_SERIAL, "1", "", session.hash_text, session.key_text, "0"]
    # Without that PIN the card refuses to sign.
    assert agent.call("mth", "WriteRecordWithSNUMTACSndProc", *args, user_agent=IE_UA) == \
        '{ "rtnCode":%s }' % code(0x1205)
    assert [w.sw for w in writes(readers, ACR83U)] == [0x6982]
    readers.clear_apdu_log(ACR83U)

    verify_pin_on_keypad(agent, readers, user_agent=IE_UA)
    answer = agent.call("mth", "WriteRecordWithSNUMTACSndProc", *args, user_agent=IE_UA)
    [write] = writes(readers, ACR83U)
    assert write.command == WRITE_HEAD + bytes([len(record)]) + record + b"\x00"
    snum = write.data[1:9].decode()
    tac = write.data[11:19]
    assert tac == expected_tac(snum, record)
    assert answer.startswith('{ "rtnCode":0, "respSNUM":"%s", "respTAC":"%s",  "respTime":"",  ' %
                             (snum, tac.hex().upper()))
    assert agent.call("get", "GetRespSNUM") == snum
    assert tdea_cbc(session.key, bytes.fromhex(agent.call("get", "GetRespData")), encrypt=False) == tac
    lines = readers.apdu_log_lines(ACR83U)
    assert "# reset" not in lines[:lines.index("> " + write.command.hex().upper())]
    # The reader is let go whatever happened, and the card forgets the PIN.
    assert not held_by_agent(ACR83U)
    assert agent.call("mth", "WriteRecordWithSNUMTACSndProc", *args, user_agent=IE_UA) == \
        '{ "rtnCode":%s }' % code(0x1205)
    assert agent.call("mth", "DisconnectCard", ACR83U, user_agent=IE_UA) == "0"  # the page lets the card go

    plain_args = [PLAIN] + args[1:]
    assert agent.call("mth", "WriteRecordWithSNUMTACSndProcX", *plain_args) == ""
    assert agent.call("mth", "WriteRecordWithSNUMTACSndProc", PLAIN, cipher[:-1], *args[2:]) == code(0x1002)
    assert agent.call("mth", "WriteRecordWithSNUMTACSndProc", PLAIN, cipher, DEMO_SERIAL[:-1] + "2", *args[3:]) \
        == code(0x1402)
    assert not held_by_agent(PLAIN)
    # The Proc form's PIN, enciphered under the session key (a10 "1"): a
    # text that is no such cipher is refused before the card is reached.
    proc_args = plain_args[:4] + ["<Tag2>5</Tag2>"] + plain_args[5:7]
    pin_cipher = bank.encipher_pin(session.key, DEMO_PIN)
    # One block whose plain text under the session key ends in 0xFF, no
    # padding length (a PIN under a random other key passes the padding
    # check about one time in thirty, and then reaches the card).
    bad_padding = tdea_cbc(session.key, b"2468135\xff")[:8].hex().upper()
    for pin, expected in [(pin_cipher[:-1], 0x1002), (bad_padding, 0x1305)]:
        assert agent.call("mth", "WriteRecordWithSNUMTACProc", *proc_args, "1", pin) == code(expected), pin
    # Without a desktop the Proc form's re-insert dialog is never confirmed.
    # (A Windows session always has its desktop: there the dialog is shown,
    # as test_record_write_after_reinsert drives it.)
    if conftest.WINDOWS_BIN is None:
        pin = transport_pin(DEMO_PIN, session.key_text)
        assert agent.call("mth", "WriteRecordWithSNUMTACProc", *proc_args, "0", pin) == code(0x4001403)
        assert agent.call("mth", "WriteRecordWithSNUMTACProc", *proc_args, "1", pin_cipher) == code(0x4001403)
    assert writes(readers, PLAIN) == []
    assert not held_by_agent(PLAIN)


def test_transaction_log_lines(readers, agent, session):
    (agent.documents / "loginfo.ini").write_text('{"Debug":"Yes"}')
    assert agent.call("mth", "AccountPayTaxEx3", *build_args("AccountPayTaxEx3", session)) == "0"
    log = agent.log_text()
    for line in ["  [AccountPayTax]", "    FiscII_SelectFiscIIAID, rc(hex)=0x0", "    FiscII_VerifyPIN, rc(hex)=0x0",
                 "    FiscII_WriteRecordWith_SNUM_Tac, rc(hex)=0x0", "  [subDESEncipher, rc = 0x0]",
                 f"  [subDisconnectCardNoInit, readerName={PLAIN},rc=0x0]"]:
        assert line + "\r\n" in log, line
    assert DEMO_PIN + "FF" not in log


def test_trace_leaves_the_account_out(readers, agent, session):
    """Internet Explorer's answers carry the card's account; the trace keeps
    the card's proof and leaves the account out."""
    (agent.documents / "loginfo.ini").write_text('{"Debug":"Yes"}')
    # Accounts of the request that are not the card's, so the card's shows
    # wherever it reached the trace.
    request = {"from": "1111122222333334", "acc": "1111122222333334"}
    answers = {}
    for command in ["AccountInquiryEx3", "AccountTransferEx3"]:
        answers[command] = agent.call("mth", command, *build_args(command, session, **request), user_agent=IE_UA)
    # The record write's answer repeats the account of the transaction before.
    cipher = tdea_cbc(session.key, b"RECORD-0001").hex().upper()
    verify_pin_on_keypad(agent, readers, user_agent=IE_UA)
    answers["WriteRecordWithSNUMTACSndProc"] = agent.call(
        "mth", "WriteRecordWithSNUMTACSndProc", ACR83U, cipher, DEMO_SERIAL, "1", "", session.hash_text,
        session.key_text, "0", user_agent=IE_UA)
    assert agent.call("get", "GetTransactionAccount", user_agent=IE_UA) == DEMO_ACCOUNT
    log = agent.log_text()
    for command, answer in answers.items():
        assert f'"account":"{DEMO_ACCOUNT}"' in answer, command
        traced = answer.replace(f' "account":"{DEMO_ACCOUNT}",', "")
        assert f"[Function={command},result={traced}]\r\n" in log, command
    assert "[Function=GetTransactionAccount,result=success]\r\n" in log
    assert DEMO_ACCOUNT not in log


# -- the card re-insert dialog, under a real X session ----------------------------------------------------------

CAPTION = "Confirm the transfer"


@pytest.fixture
def desktop_agent(start_agent, x_display):  # noqa: F811
    return start_agent(env={"DISPLAY": x_display.display, "QT_QPA_PLATFORM": "xcb"})


def start_confirmed_transfer(pool, agent, session, tag2="30", command="AccountTransferEx3"):
    text = f"<Tag1>{CAPTION}</Tag1><Tag2>{tag2}</Tag2>"
    args = build_args(command, session, text=text, flag="1")
    return pool.submit(agent.call, "mth", command, *args)


def verifies_and_writes(readers):
    return [c[:4] for c in readers.commands(PLAIN) if c[:4] in (VERIFY_HEAD, WRITE_HEAD)]


def test_reinsert_ok_follows_the_card(readers, desktop_agent, x_display, session):  # noqa: F811
    x = x_display
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = start_confirmed_transfer(pool, desktop_agent, session)
        wid = x.wait_window(CAPTION)
        x.key(wid, "Return")  # OK is not usable while the card was never out
        time.sleep(0.5)
        assert not future.done()
        readers.pull(PLAIN)
        readers.insert(PLAIN)
        readers.pull(PLAIN)  # out again: OK is disabled again
        time.sleep(0.5)
        x.key(wid, "Return")
        time.sleep(0.5)
        assert not future.done()
        readers.insert(PLAIN)
        time.sleep(0.4)  # within two polling periods
        x.key(wid, "Return")
        assert future.result(timeout=30) == "0"
    assert verifies_and_writes(readers) == [VERIFY_HEAD, WRITE_HEAD]
    [write] = writes(readers, PLAIN)
    assert write.data[11:19] == expected_tac(write.data[1:9].decode(), record_of("AccountTransferEx3"))


@pytest.fixture
def edge_window(x_display, start_browser):  # noqa: F811
    """The customer's Edge with a window on the desktop, holding the keyboard:
    on Linux an X client run as msedge, its window marked with its process id
    (_NET_WM_PID) as browsers' toolkits mark theirs; under Wine the stand-in
    browser as msedge.exe."""
    x = x_display
    if conftest.WINDOWS_BIN is not None:
        process = start_browser("msedge")
        search = ["--name", "Stand-in msedge"]
    else:
        if not shutil.which("xmessage"):
            pytest.skip("xmessage is needed")
        process = start_browser("msedge", program=shutil.which("xmessage"),
                                args=("-name", "zkowner", "the bank's page"), env=x.env)
        search = ["--classname", "zkowner"]
    deadline = time.time() + 30
    found = []
    while not found:
        assert time.time() < deadline, "the stand-in browser window did not appear"
        time.sleep(0.1)
        out = subprocess.run(["xdotool", "search", "--onlyvisible", *search], env=x.env, capture_output=True,
                             text=True).stdout
        found = [int(w) for w in out.split()]
    window = found[0]
    if conftest.WINDOWS_BIN is None:
        subprocess.run(["xprop", "-id", str(window), "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID",
                        str(process.pid)], env=x.env, check=True)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], env=x.env, check=True)
    return window


def active_window(x):
    out = subprocess.run(["xdotool", "getactivewindow"], env=x.env, capture_output=True, text=True).stdout
    return int(out.strip() or 0)


@pytest.mark.skipif(not shutil.which("xprop"), reason="xprop is needed")
def test_reinsert_dialog_comes_up_over_the_owner_browser_window(readers, desktop_agent, x_display, session,  # noqa: F811
                                                                 edge_window):
    x = x_display
    assert active_window(x) == edge_window
    text = f"<Tag1>{CAPTION}</Tag1><Tag2>30</Tag2>"
    args = build_args("AccountTransferEx3", session, text=text, flag="1")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(desktop_agent.call, "mth", "AccountTransferEx3", *args, user_agent=EDGE_UA)
        deadline = time.time() + 30
        while not x.windows(CAPTION):
            assert time.time() < deadline, "no re-insert dialog"
            time.sleep(0.1)
        [dialog] = [int(w) for w in x.windows(CAPTION)]
        # In front with the keyboard, without the test's help, and kept over
        # the browser's window by the window manager.
        while active_window(x) != dialog:
            assert time.time() < deadline, "the dialog did not come to the front"
            time.sleep(0.1)
        transient = subprocess.run(["xprop", "-id", str(dialog), "WM_TRANSIENT_FOR"], env=x.env,
                                   capture_output=True, text=True).stdout
        assert f"window id # {edge_window:#x}" in transient, transient
        subprocess.run(["xdotool", "key", "Escape"], env=x.env, check=True)
        assert future.result(timeout=30) == code(0x4001403)


def window_size(x, wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(wid)], env=x.env, capture_output=True, text=True).stdout
    width, height = out.split("Geometry:")[1].split()[0].split("x")
    return int(width), int(height)


@pytest.fixture
def display_scale(x_display):  # noqa: F811
    """Sets the desktop's scale for the agents started after it: Qt's scale
    factor for the Linux agent; the Wine prefix's DPI for the Windows agent
    (back to 100 % afterwards)."""
    def scale(percent):
        if conftest.WINDOWS_BIN is None:
            return {"QT_SCALE_FACTOR": str(percent / 100)}
        x_display.set_wine_dpi(96 * percent // 100)
        return {}

    yield scale
    if conftest.WINDOWS_BIN is not None:
        x_display.set_wine_dpi(96)


def test_reinsert_dialog_scales_with_the_desktop(readers, start_agent, x_display, session,  # noqa: F811
                                                 display_scale):
    x = x_display
    sizes = {}
    for percent in (100, 150, 200):
        env = display_scale(percent)
        agent = start_agent(env={"DISPLAY": x.display, "QT_QPA_PLATFORM": "xcb", **env})
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            future = start_confirmed_transfer(pool, agent, session)
            wid = x.wait_window(CAPTION)
            time.sleep(1.2)  # a second of the countdown and a few frames of the picture
            sizes[percent] = window_size(x, wid)
            if os.environ.get("ZK_SCREENSHOT_DIR"):  # the README's pictures
                system = "windows" if conftest.WINDOWS_BIN is not None else "x11"
                shot = pathlib.Path(os.environ["ZK_SCREENSHOT_DIR"]) / f"reinsert-{system}-{percent}.png"
                subprocess.run(["import", "-frame", "-window", str(wid), str(shot)], env=x.env, check=True)
            x.key(wid, "Escape")
            assert future.result(timeout=30) == code(0x4001403)
        agent.stop()
    # Every length of the dialog grows with the scale: the picture, the texts
    # and the buttons alike.
    for percent in (150, 200):
        for axis in (0, 1):
            assert 0.93 < sizes[percent][axis] / sizes[100][axis] / (percent / 100) < 1.07, sizes


@pytest.mark.parametrize("how, tag2", [("cancel", "30"), ("countdown", "1"), ("empty seconds", "")])
def test_reinsert_not_confirmed(readers, desktop_agent, x_display, session, how, tag2):  # noqa: F811
    x = x_display
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = start_confirmed_transfer(pool, desktop_agent, session, tag2=tag2)
        wid = x.wait_window(CAPTION)
        if how == "cancel":
            x.key(wid, "Escape")
        else:
            box = x.wait_window("Norvale")  # the countdown's message box
            x.key(box, "Return")
        assert future.result(timeout=30) == code(0x4001403)
    assert verifies_and_writes(readers) == []
    assert held_by_agent(PLAIN)  # a failed transaction leaves the card connected


@pytest.mark.parametrize("pin_form", ["transport", "enciphered"])
def test_record_write_after_reinsert(readers, desktop_agent, x_display, session, bank, pin_form):  # noqa: F811
    x = x_display
    record = b"RECORD-FROM-THE-BANK"
    cipher = tdea_cbc(session.key, record).hex().upper()
    if pin_form == "transport":
        flag, pin = "0", transport_pin(DEMO_PIN, session.key_text)
    else:  # as the bank server enciphers it under the session key
        flag, pin = "1", bank.encipher_pin(session.key, DEMO_PIN)
    args = [PLAIN, cipher, DEMO_SERIAL, "1", f"<Tag1>{CAPTION}</Tag1><Tag2>30</Tag2>", session.hash_text,
            session.key_text, flag, pin]
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(desktop_agent.call, "mth", "WriteRecordWithSNUMTACProc", *args)
        wid = x.wait_window(CAPTION)
        readers.pull(PLAIN)
        readers.insert(PLAIN)
        time.sleep(0.4)
        x.key(wid, "Return")
        assert future.result(timeout=30) == "0"
    assert verifies_and_writes(readers) == [VERIFY_HEAD, WRITE_HEAD]
    verify = [c for c in readers.commands(PLAIN) if c[:4] == VERIFY_HEAD]
    assert verify == [VERIFY_HEAD + bytes.fromhex("08123456FFFFFFFFFF")]
    [write] = writes(readers, PLAIN)
    assert write.command == WRITE_HEAD + bytes([len(record)]) + record + b"\x00"
    assert write.data[11:19] == expected_tac(write.data[1:9].decode(), record)
    assert not held_by_agent(PLAIN)


@pytest.mark.parametrize("user_agent, executable", [(FIREFOX_UA, "firefox"), (EDGE_UA, "msedge")],
                         ids=["Firefox", "Edge"])
def test_reinsert_dialog_ends_when_the_owner_browser_goes(readers, desktop_agent, x_display, session,  # noqa: F811
                                                          start_browser, user_agent, executable):
    # The customer's browser, which the test ends; the session's Chrome
    # stand-in keeps running.
    browser = start_browser(executable)
    x = x_display
    text = f"<Tag1>{CAPTION}</Tag1><Tag2>60</Tag2>"
    args = build_args("AccountTransferEx3", session, text=text, flag="1")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(desktop_agent.call, "mth", "AccountTransferEx3", *args, user_agent=user_agent)
        x.wait_window(CAPTION)
        gone = time.time()
        browser.kill()
        browser.wait()
        assert future.result(timeout=20) == code(0x4001403)
        assert time.time() - gone < 1.0 + 2.5  # the watch interval, a scan and the pause
    assert x.gone(CAPTION)
    assert verifies_and_writes(readers) == []


HOOKS_BIN = pathlib.Path(os.environ.get("ZK_HOOKS_BIN_DIR", ROOT / "build-hooks" / "bin"))


def minimised(x, wid):
    state = subprocess.run(["xprop", "-id", str(wid), "WM_STATE"], env=x.env, capture_output=True, text=True).stdout
    return "Iconic" in state


# The Windows agent under test is a test build already.
@pytest.mark.skipif((conftest.WINDOWS_BIN is None and not (HOOKS_BIN / "ZynKolvarAgent").exists())
                    or not shutil.which("xprop"), reason="the test build of the agent (build-hooks) and xprop are needed")
@pytest.mark.parametrize("user_agent, executable", [(EDGE_UA, "msedge"), (OPERA_UA, "opera")], ids=["Edge", "Opera"])
def test_reinsert_dialog_stays_with_its_browser_past_the_watch_time_out(  # noqa: F811
        readers, start_agent, x_display, session, start_browser, monkeypatch, user_agent, executable):
    # The dialog watch's time-out (a minute in the release build) cut to 2 s.
    monkeypatch.setattr(conftest, "BIN", HOOKS_BIN)
    agent = start_agent(env={"DISPLAY": x_display.display, "QT_QPA_PLATFORM": "xcb",
                             "ZK_TEST_DIALOG_WATCH_TIMEOUT_MS": "2000"})
    browser = start_browser(executable)
    x = x_display
    text = f"<Tag1>{CAPTION}</Tag1><Tag2>120</Tag2>"
    args = build_args("AccountTransferEx3", session, text=text, flag="1")
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(agent.call, "mth", "AccountTransferEx3", *args, user_agent=user_agent)
        wid = x.wait_window(CAPTION)
        deadline = time.time() + 10
        while not minimised(x, wid):
            assert time.time() < deadline, "the dialog watch did not minimise the dialog"
            assert not future.done(), future.result()
            time.sleep(0.1)
        time.sleep(2.5)  # the watch goes on checking, and the owner's browser runs
        assert not future.done(), future.result()
        gone = time.time()
        browser.kill()
        browser.wait()
        assert future.result(timeout=20) == code(0x4001403)
        assert time.time() - gone < 1.0 + 2.5  # the watch interval, a scan and the pause
    assert verifies_and_writes(readers) == []

