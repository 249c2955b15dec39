"""The virtual FISC II card, spoken to through the real pcscd of the reader harness."""
import shutil
import subprocess

import pytest

from readers import ACR83U, DEMO_TAC_KEY, PLAIN, TODOS_II, card_program, expected_tac, second

scard = pytest.importorskip("smartcard.scard")

AID_SELECT = "00A4040008A000000172950001"


class Connection:
    def __init__(self, reader):
        rc, self.context = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        assert rc == scard.SCARD_S_SUCCESS
        rc, self.handle, self.protocol = scard.SCardConnect(
            self.context, reader, scard.SCARD_SHARE_SHARED,
            scard.SCARD_PROTOCOL_T0 | scard.SCARD_PROTOCOL_T1)
        assert rc == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(rc)
        self.pci = scard.SCARD_PCI_T1 if self.protocol == scard.SCARD_PROTOCOL_T1 else scard.SCARD_PCI_T0

    def send(self, apdu_hex):
        rc, response = scard.SCardTransmit(self.handle, self.pci, list(bytes.fromhex(apdu_hex)))
        assert rc == scard.SCARD_S_SUCCESS, scard.SCardGetErrorMessage(rc)
        return bytes(response)

    def sw(self, apdu_hex):
        return self.send(apdu_hex)[-2:].hex().upper()

    def close(self):
        scard.SCardDisconnect(self.handle, scard.SCARD_LEAVE_CARD)
        scard.SCardReleaseContext(self.context)


@pytest.fixture
def connect():
    opened = []

    def open_reader(reader):
        c = Connection(reader)
        opened.append(c)
        return c

    yield open_reader
    for c in opened:
        c.close()


def pin_block(pin):
    return (pin + "F" * (16 - len(pin))).upper()


def test_demo_card_t1_files(readers, connect):
    card = connect(PLAIN)
    assert card.protocol == scard.SCARD_PROTOCOL_T1
    assert card.send(AID_SELECT + "00").hex().upper() == "6F0A8408A0000001729500019000"
    binary = card.send("00B0000010")
    assert binary[4:12].hex().upper() == "9980012345678901" and binary[-2:] == b"\x90\x00"

    assert card.sw("00A40200021001") == "9000"
    run = card.send("00B20305000000")  # records 3..last, extended Le 0
    singles = b"".join(card.send(f"00B2{n:02X}0412")[:-2] for n in (3, 4, 5))
    assert run[:-2] == singles and len(singles) == 3 * 18
    assert [singles[18 * i + 2:18 * i + 18] for i in range(3)] == [
        b"0000012010012345", b"0000012010076543", b"0000013010098765"]
    assert card.sw("00B2060412") == "6A83"
    assert card.send("00B201040A")[2:10] == b"99800000"
    assert len(card.send("00B2020420")) == 32 + 2

    assert card.sw("00A40200020001") == "9000"
    rec1 = card.send("00B2010415")
    assert rec1[17:21].hex() == "20301231" and len(rec1) == 21 + 2


@pytest.mark.parametrize("apdu, sw", [
    ("00CA000000", "6D00"),                      # unknown instruction
    ("80A4040008A000000172950001", "6E00"),      # class 80 outside a class-2 keypad reader
    ("00A4040008A000000172950002", "6A82"),      # other application
    ("00B2010412", "6986"),                      # READ RECORD without a file selected
    ("00A40200031001", "6700"),                  # file identifier of three bytes
    ("00200010081234", "6700"),                  # Lc does not match the data
    ("00C0000010", "6985"),                      # GET RESPONSE with nothing waiting
])
def test_wrong_commands_get_status_words(readers, connect, apdu, sw):
    card = connect(PLAIN)
    if not apdu.startswith("00A4") and not apdu.startswith("80"):
        card.send(AID_SELECT)
    assert card.sw(apdu) == sw


def test_t0_card_answers_61xx_and_6cxx(readers, connect):
    readers.swap(PLAIN, "demo_t0")
    readers.clear_apdu_log(PLAIN)
    card = connect(PLAIN)
    assert card.protocol == scard.SCARD_PROTOCOL_T0
    assert card.sw(AID_SELECT) == "610C"
    assert card.send("00C0000008").hex().upper() == "6F0A8408A0000001" + "6104"  # part, 4 bytes left
    assert card.send("00C0000004").hex().upper() == "729500019000"
    assert card.sw("00B0000000") == "6C10"
    assert len(card.send("00B0000010")) == 18
    assert card.sw("00A40200021001") == "9000"
    assert card.sw("00B2030400") == "6C12"
    assert card.sw("00B20305000000") == "6700"  # no extended length on T=0

    card.sw("0020001008" + pin_block("123456"))
    assert card.sw("00E2108005" + "3030303030") == "6113"
    answer = card.send("00C0000013")
    assert len(answer) == 19 + 2 and answer[1:9] == b"00000001"
    commands = readers.commands(PLAIN)
    assert commands[:3] == [bytes.fromhex(AID_SELECT), bytes.fromhex("00C0000008"), bytes.fromhex("00C0000004")]
    assert readers.apdu_log(PLAIN)[-1].sw == 0x9000


def test_pin_retry_counter_blocks_and_survives_a_pull(readers, connect):
    card = connect(PLAIN)
    card.send(AID_SELECT)
    assert [card.sw("0020001008" + pin_block("111111")) for _ in range(2)] == ["63C2", "63C1"]
    card.close()
    readers.pull(PLAIN)
    assert readers.apdu_log_lines(PLAIN)[-1] == "# pulled"
    readers.insert(PLAIN)
    card = connect(PLAIN)
    card.send(AID_SELECT)
    assert card.sw("00200010") == "63C1"  # kept while out of the reader
    # The third wrong PIN blocks it, and the card says so from then on.
    assert card.sw("0020001008" + pin_block("111111")) == "6620"
    assert card.sw("0020001008" + pin_block("123456")) == "6620"
    assert card.sw("00200010") == "6620"
    readers.swap(PLAIN, "demo")  # a fresh card
    card = connect(PLAIN)
    card.send(AID_SELECT)
    assert card.sw("0020001008" + pin_block("123456")) == "9000"


def test_profile_overrides_verify_status(readers, connect):
    readers.swap(PLAIN, "demo", set={"pin.verify_status": "6620", "pin.tries_left": "1"})
    card = connect(PLAIN)
    card.send(AID_SELECT)
    assert card.sw("0020001008" + pin_block("123456")) == "6620"
    assert card.sw("00200010") == "63C1"


def test_pin_change_through_ef00c2(readers, connect):
    card = connect(PLAIN)
    card.send(AID_SELECT)
    assert card.sw("00A402000200C2") == "9000"
    assert card.sw("00D2010408" + pin_block("24680135")) == "6982"  # PIN not verified yet
    card.send("0020001008" + pin_block("123456"))
    assert card.sw("00D2010408" + pin_block("24680135")) == "9000"
    assert card.sw("0020001008" + pin_block("123456")) == "63C2"
    assert card.sw("0020001008" + pin_block("24680135")) == "9000"


@pytest.mark.parametrize("reader, apdu, sw", [
    (ACR83U, "80200010", "9000"),                                  # class 2 keypad collects the PIN
    (PLAIN, "80200010", "6E00"),                                    # no keypad: the card sees class 80
    (TODOS_II, "0020001008FFFFFFFFFFFFFFFF", "9000"),              # class 1 keypad fills the block
    (PLAIN, "0020001008FFFFFFFFFFFFFFFF", "63C2"),                 # the all-FF block is a wrong PIN
])
def test_pin_pad_readers(readers, connect, reader, apdu, sw):
    card = connect(reader)
    card.send(AID_SELECT)
    assert card.sw(apdu) == sw
    if sw == "9000":
        assert any(line.startswith("# keypad") for line in readers.apdu_log_lines(reader))


def test_keypad_pin_change_on_class_1_reader(readers, connect):
    card = connect(TODOS_II)
    card.send(AID_SELECT)
    card.send("00A402000200C2")
    assert card.sw("0020001008F0F0F0F0F0F0F0F0") == "9000"
    assert card.sw("0020001008" + pin_block("654321")) == "9000"  # keypad_new_pin of demo.ini


def test_write_record_answers_snum_and_tac(readers, connect):
    record = b"0201" + b"20261220123456" + b"99800000" + b"00400000"  # any bytes the page chose
    card = connect(PLAIN)
    card.send(AID_SELECT)
    write = f"00E21080{len(record):02X}{record.hex()}00"
    assert card.sw(write) == "6982"  # the PIN comes first
    card.send("0020001008" + pin_block("123456"))
    answers = [card.send(write) for _ in range(2)]
    for snum, answer in zip((b"00000001", b"00000002"), answers):
        assert len(answer) == 19 + 2 and answer[-2:] == b"\x90\x00"
        assert answer[0] == 0 and answer[1:9] == snum and answer[9:11] == b"\x00\x01"
        assert answer[11:19] == expected_tac(snum, record)
    printed = subprocess.run([str(card_program()), "--tac", DEMO_TAC_KEY.hex(), "00000001", record.hex()],
                             capture_output=True, text=True, check=True).stdout.strip()
    assert printed == answers[0][11:19].hex().upper()


@pytest.mark.parametrize("profile, apdus, sw", [
    ("read_binary_fails", [AID_SELECT, "00B0000010"], "6A82"),
    ("bulk_read_fails", [AID_SELECT, "00A40200021001", "00B20305000000"], "6A86"),
    ("bulk_read_fails", [AID_SELECT, "00A40200021001", "00B2050412"], "9000"),
    ("zero_account", [AID_SELECT, "00A40200021001", "00B2040412"], "9000"),
])
def test_failing_profiles(readers, connect, profile, apdus, sw):
    readers.swap(PLAIN, profile)
    card = connect(PLAIN)
    answers = [card.send(a) for a in apdus]
    assert answers[-1][-2:].hex().upper() == sw
    if profile == "zero_account":
        assert answers[-1][2:18] == b"0" * 16


def test_empty_second_slot_and_second_harness_refused(readers, reader_harness):
    assert readers.profile_of(second(PLAIN)) is None and second(PLAIN) in readers.names
    from readers import HARNESS
    other = subprocess.run([str(HARNESS), "start", str(reader_harness.state_dir) + "-other", "--no-wait"],
                           capture_output=True, text=True)
    shutil.rmtree(str(reader_harness.state_dir) + "-other", ignore_errors=True)
    assert other.returncode != 0 and "another reader harness is running" in other.stderr
