"""Reader listing, card connection, disconnection and the session owner,
through the real agent over HTTPS against pcscd with virtual cards."""
import shutil
import subprocess
import time

import pytest
from smartcard.scard import (SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                             SCARD_SHARE_EXCLUSIVE, SCARD_SHARE_SHARED, SCARD_UNPOWER_CARD,
                             SCardConnect, SCardDisconnect, SCardEstablishContext, SCardReleaseContext, SCardStatus)

from conftest import EDGE_UA, FIREFOX_UA, browser_stand_in
from readers import ACR39U, ACR83U, PLAIN, TODOS_II, held_by_agent

DEMO_SERIAL = "9980012345678901"
SELECT_AID = bytes.fromhex("00A4040008A000000172950001")
READ_BINARY = bytes.fromhex("00B0000010")
OTHER_SERIAL = "9980012345670002"  # the card swapped in


def mth(agent, command, *args, **kw):
    return agent.call("mth", command, *args, **kw)


def code(value):
    """A return code as the page receives it (signed decimal)."""
    return str(value - (1 << 32) if value >= 1 << 31 else value)


def try_connect(reader, share):
    """Connects from outside the agent; the PC/SC result code."""
    rc, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    assert rc == SCARD_S_SUCCESS
    try:
        rc, handle, _ = SCardConnect(ctx, reader, share, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
        if rc == SCARD_S_SUCCESS:
            SCardDisconnect(handle, SCARD_UNPOWER_CARD)
        return rc
    finally:
        SCardReleaseContext(ctx)


def atr_of(reader):
    rc, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        rc, handle, _ = SCardConnect(ctx, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
        assert rc == SCARD_S_SUCCESS, hex(rc & 0xFFFFFFFF)
        rc, _, _, _, atr = SCardStatus(handle)
        SCardDisconnect(handle, SCARD_UNPOWER_CARD)
        return bytes(atr).hex().upper()
    finally:
        SCardReleaseContext(ctx)


@pytest.fixture
def browser_process(tmp_path):
    """A process named like Chrome's, standing in for the owner's browser."""
    process = browser_stand_in(tmp_path / "bin", "chrome")
    yield process
    process.kill()
    process.wait()


def test_list_readers_counts_and_names_every_reader(readers, agent):
    assert mth(agent, "ListReaders") == "0"
    assert mth(agent, "GetReaderNumber") == str(len(readers.names))
    assert [agent.call("get", "GetReaderName", i) for i in range(len(readers.names))] == readers.names
    assert agent.call("get", "GetReaderName", len(readers.names)) == ""
    assert mth(agent, "GetLastError") == str(0x1101)
    assert agent.call("get", "ListReadersOnly") == "".join(name + ";" for name in readers.names)


def test_connect_keeps_atr_and_serial_and_reads_them_after_select(readers, agent):
    atr = atr_of(PLAIN)
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert agent.call("get", "GetCardStatus") == atr
    assert agent.call("get", "GetRespData") == DEMO_SERIAL
    assert readers.commands(PLAIN) == [SELECT_AID + b"\x00", READ_BINARY]
    # The connection is the agent's alone until it lets go.
    assert try_connect(PLAIN, SCARD_SHARE_SHARED) != SCARD_S_SUCCESS
    assert agent.call("get", "ReadCardSN") == DEMO_SERIAL
    # Connecting again reuses the agent's own connection.
    assert mth(agent, "ConnectReader", PLAIN) == "0"
    assert mth(agent, "ReConnectCard", PLAIN) == "0"
    assert mth(agent, "DisconnectCard", PLAIN) == "0"
    assert try_connect(PLAIN, SCARD_SHARE_EXCLUSIVE) == SCARD_S_SUCCESS


def test_pure_connect_connects_without_the_ladder(readers, agent):
    assert mth(agent, "PureConnect", PLAIN) == "0"
    assert agent.call("get", "GetRespData") == DEMO_SERIAL
    # A second exclusive connect meets the agent's own connection.
    assert mth(agent, "PureConnect", PLAIN) == code(0x8010000B)
    assert mth(agent, "DisconnectReader", PLAIN) == "0"


def test_connect_of_card_whose_serial_cannot_be_read(readers, agent):
    readers.swap(PLAIN, "read_binary_fails")
    atr = atr_of(PLAIN)
    assert mth(agent, "ConnectCard", PLAIN) == code(0x07001208)
    # Connected nevertheless: the ATR is kept and the session is owned.
    assert agent.call("get", "GetCardStatus") == atr
    assert agent.call("get", "ReadCardSN") == ""
    assert mth(agent, "GetLastError") == code(0x1208)


@pytest.mark.parametrize("args, expected", [
    (("",), code(0x2001003)),                     # a3 empty: no reader name
    (("ABCDE",), code(0x3001002)),                # shorter than 6 characters
    (("R" * 65,), code(0x3001002)),               # longer than 64
    (("No Such Reader 00 00",), code(0x80100009)),  # SCARD_E_UNKNOWN_READER
    ((ACR39U,), code(0x8010000C)),                # empty reader: SCARD_E_NO_SMARTCARD
    ((), "4097"),                                 # a3 missing altogether
])
def test_connect_failures(readers, agent, args, expected):
    assert mth(agent, "ConnectCard", *args) == expected
    assert agent.call("get", "GetCardStatus") == ""


def test_disconnect_card_undefined_disconnects_every_reader(readers, agent):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert mth(agent, "ConnectCard", TODOS_II) == "0"
    for reader in (PLAIN, TODOS_II):
        assert try_connect(reader, SCARD_SHARE_SHARED) != SCARD_S_SUCCESS
    assert mth(agent, "DisconnectCard", "undefined") == "0"
    for reader in (PLAIN, TODOS_II):
        assert try_connect(reader, SCARD_SHARE_EXCLUSIVE) == SCARD_S_SUCCESS


def test_disconnect_reader_by_name_leaves_the_other_connected(readers, agent):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert mth(agent, "ConnectCard", ACR83U) == "0"
    assert mth(agent, "DisconnectReader", ACR83U) == "0"
    assert try_connect(ACR83U, SCARD_SHARE_EXCLUSIVE) == SCARD_S_SUCCESS
    assert try_connect(PLAIN, SCARD_SHARE_SHARED) != SCARD_S_SUCCESS


def test_other_browser_is_refused_while_the_owner_runs(readers, agent, browser_process):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    for command, args in [("VerifyPIN", ("123456",)), ("ListEF1001Accounts", ()), ("QuiryEF0001", ()),
                          ("DisconnectCard", (PLAIN,)), ("ConnectCard", (PLAIN,))]:
        assert mth(agent, command, *args, user_agent=FIREFOX_UA) == "4354", command
        assert mth(agent, "GetLastError") == "4354"
    assert agent.call("get", "ReadCardSN", user_agent=FIREFOX_UA) == "4354"
    # Listing is not the owner's alone.
    assert mth(agent, "ListReaders", user_agent=FIREFOX_UA) == "0"
    # The owner stays registered and goes on; after its disconnect anyone may connect.
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "VerifyPIN", "123456") == "0"
    assert mth(agent, "DisconnectCard", PLAIN) == "0"
    assert mth(agent, "ConnectCard", PLAIN, user_agent=FIREFOX_UA) == "0"


def test_the_session_watch_follows_the_browser_that_owns_the_session_now(readers, agent, start_browser):
    firefox = start_browser("firefox")
    # A dialog command arms the session watch (checks every 2 s) with
    # Firefox as the owner; no dialog can be shown here, the watch runs all
    # the same.
    assert mth(agent, "BHOCommon", "", "", "", user_agent=FIREFOX_UA) != "0"
    assert mth(agent, "DisconnectCard", PLAIN, user_agent=FIREFOX_UA) == "0"
    assert mth(agent, "ConnectCard", PLAIN) == "0"  # Chrome owns the session now
    firefox.kill()
    firefox.wait()
    time.sleep(5)  # two checks of the session watch
    assert held_by_agent(PLAIN)  # Chrome's reader stays connected
    assert agent.call("get", "ReadCardSN") == DEMO_SERIAL
    # The same watch notices the owner of the moment going: Edge's readers
    # are let go once its browser has closed.
    edge = start_browser("msedge")
    assert mth(agent, "DisconnectCard", PLAIN) == "0"
    assert mth(agent, "ConnectCard", PLAIN, user_agent=EDGE_UA) == "0"
    assert agent.call("get", "ReadCardSN", user_agent=FIREFOX_UA) == "4354"  # Edge runs: the card is its alone
    edge.kill()
    edge.wait()
    deadline = time.time() + 10
    while held_by_agent(PLAIN):
        assert time.time() < deadline, "the session watch kept the closed browser's reader"
        time.sleep(0.2)
    assert mth(agent, "ConnectCard", PLAIN, user_agent=FIREFOX_UA) == "0"


def test_card_pulled_and_put_back(readers, agent):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    readers.pull(PLAIN)
    # The card is gone before the VERIFY: the application SELECT fails first.
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "VerifyPIN", "123456") == code(0x4001200)
    assert mth(agent, "VerifyPINSnd") == code(0x4001200)
    assert readers.commands(PLAIN) == []
    readers.insert(PLAIN)
    # The agent's old connection is dead; the connect ladder gets a new one
    # without a DisconnectCard in between.
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert agent.call("get", "GetRespData") == DEMO_SERIAL
    assert mth(agent, "VerifyPIN", "123456") == "0"


def test_card_operations_write_their_log_lines(readers, agent):
    (agent.documents / "loginfo.ini").write_text('{"Debug":"Yes"}')
    assert mth(agent, "ListReaders") == "0"
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert mth(agent, "VerifyPIN", "123456") == "0"
    assert mth(agent, "DisconnectCard", PLAIN) == "0"
    log = agent.log_text()
    for line in ["  [subListReaders,rc=0]", f"  [subConnectCard, readerName={PLAIN},rc=0x0]",
                 "    subReadCardSN,rc=0x0", "    subVerifyPIN, rc=0x0", "  [subVerifyPIN, rc=0x0]",
                 f"  [subDisconnectCardNoInit, readerName={PLAIN},rc=0x0]"]:
        assert line + "\r\n" in log, line
    # Neither the PIN nor its block is written anywhere.
    assert "123456FF" not in log and "a3=123456" not in log


@pytest.mark.parametrize("between", ["connect-other", "connect-and-disconnect-other"])
def test_card_swapped_while_connected_then_other_reader(readers, agent, between):
    """The card is swapped while the agent holds it and another reader is
    connected afterwards: the next connect of the first reader connects the
    new card, and neither reader's connection takes the other's place."""
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert agent.call("get", "GetRespData") == DEMO_SERIAL
    readers.swap(PLAIN, "demo", set={"card.read_binary": f"01000000 {OTHER_SERIAL} 00000000"})
    assert mth(agent, "ConnectCard", TODOS_II) == "0"
    if between == "connect-and-disconnect-other":
        assert mth(agent, "DisconnectCard", TODOS_II) == "0"
    readers.clear_apdu_log(PLAIN)
    readers.clear_apdu_log(TODOS_II)
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert agent.call("get", "GetRespData") == OTHER_SERIAL
    # The serial number came from the new card, not through the other reader.
    assert readers.commands(PLAIN) == [SELECT_AID + b"\x00", READ_BINARY]
    assert readers.commands(TODOS_II) == []
    assert mth(agent, "VerifyPIN", "123456") == "0"
    if between == "connect-other":
        # The other reader's connection is still the agent's own.
        assert held_by_agent(TODOS_II)
        assert mth(agent, "ConnectCard", TODOS_II) == "0"
        assert agent.call("get", "GetRespData") == DEMO_SERIAL
    assert mth(agent, "DisconnectCard", "undefined") == "0"
    for reader in (PLAIN, TODOS_II):
        assert try_connect(reader, SCARD_SHARE_EXCLUSIVE) == SCARD_S_SUCCESS
