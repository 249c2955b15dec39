"""PIN verification and change through the real agent, on the host and on
the PIN-pad readers, checked against the APDUs the virtual card saw."""
import pytest

from readers import ACR83U, PLAIN, TODOS, TODOS_II, held_by_agent

SELECT_AID = bytes.fromhex("00A4040008A000000172950001")
SELECT_00C2 = bytes.fromhex("00A402000200C2")




def mth(agent, command, *args):
    return agent.call("mth", command, *args)


def code(value):
    return str(value - (1 << 32) if value >= 1 << 31 else value)


def verify_apdu(block_hex):
    return bytes.fromhex("0020001008" + block_hex)


def verifies(commands):
    return [c for c in commands if c[1] == 0x20]


@pytest.fixture
def connect(readers, agent):
    def run(reader=PLAIN, profile=None, set=None):  # noqa: A002
        if profile or set:
            readers.swap(reader, profile or "demo", set=set)
        assert mth(agent, "ConnectCard", reader) == "0"
        readers.clear_apdu_log(reader)
        return agent
    return run


def test_verify_good_pin(readers, connect):
    agent = connect()
    assert mth(agent, "VerifyPIN", "123456") == "0"
    assert readers.commands(PLAIN) == [SELECT_AID + b"\x00", verify_apdu("123456FFFFFFFFFF")]


def test_wrong_pins_count_down_to_blocked(readers, connect):
    agent = connect()
    assert mth(agent, "VerifyPIN", "1234567") == code(0x060063C2)
    assert verifies(readers.commands(PLAIN)) == [verify_apdu("1234567FFFFFFFFF")]
    assert mth(agent, "VerifyPIN", "111111") == code(0x060063C1)
    # The third wrong PIN blocks it (6620); then the right PIN no longer helps.
    assert mth(agent, "VerifyPIN", "111111") == code(0x6001203)
    assert mth(agent, "VerifyPIN", "123456") == code(0x6001203)


@pytest.mark.parametrize("status, expected", [("6608", 0x5001206), ("6620", 0x6001203)])
def test_verify_statuses_with_codes_of_their_own(readers, connect, status, expected):
    agent = connect(set={"pin.verify_status": status})
    assert mth(agent, "VerifyPIN", "123456") == code(expected)


@pytest.mark.parametrize("pin, expected", [("12345", 0x2001002), ("12345a", 0x3001001),
                                           ("1234567890123", 0x2001002), ("１２３４５６", 0x3001001)])
def test_badly_formed_pin_never_reaches_the_card(readers, connect, pin, expected):
    agent = connect()
    assert mth(agent, "VerifyPIN", pin) == code(expected)
    assert readers.commands(PLAIN) == []


def test_verify_pin_snd_by_reader_class(readers, connect):
    # Class 0: the all-FF block, which is not this card's PIN.
    agent = connect(PLAIN)
    assert mth(agent, "VerifyPINSnd") == code(0x060063C2)
    assert verifies(readers.commands(PLAIN)) == [verify_apdu("FF" * 8)]
    # Class 2: the reader's keypad takes the PIN after 80 20 00 10.
    connect(ACR83U)
    assert mth(agent, "VerifyPINSnd") == "0"
    assert verifies(readers.commands(ACR83U)) == [bytes.fromhex("80200010")]
    # Class 1: the FF block opens the keypad entry.
    connect(TODOS_II)
    assert mth(agent, "VerifyPINSnd") == "0"
    assert verifies(readers.commands(TODOS_II)) == [verify_apdu("FF" * 8)]
    # A PIN in the request is verified on the host whatever the reader.
    connect(ACR83U)
    assert mth(agent, "VerifyPIN", "123456") == "0"
    assert verifies(readers.commands(ACR83U)) == [verify_apdu("123456FFFFFFFFFF")]


def test_verify_pin_snd_keypad_refusal(readers, connect):
    agent = connect(TODOS_II, set={"pin.keypad_status": "69F0"})
    assert mth(agent, "VerifyPINSnd") == code(0x6001403)


def test_change_pin_on_the_host(readers, agent):
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "ChangePIN", PLAIN, "123456", "654321", "", "0") == "0"
    commands = readers.commands(PLAIN)
    assert verify_apdu("123456FFFFFFFFFF") in commands
    assert commands[-2:] == [SELECT_00C2, bytes.fromhex("00D2010408654321FFFFFFFFFF")]
    assert not held_by_agent(PLAIN)  # disconnected after the change
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    assert mth(agent, "VerifyPIN", "654321") == "0"


def test_change_pin_with_serial_check(readers, agent):
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "ChangePIN", PLAIN, "123456", "654321", "1234", "1") == code(0x6001402)
    assert verifies(readers.commands(PLAIN)) == []
    assert mth(agent, "ChangePIN", PLAIN, "123456", "654321", "99800123", "1") == "0"
    # Without the check the text plays no part.
    assert mth(agent, "ChangePIN", PLAIN, "654321", "123456", "1234", "0") == "0"


def test_change_pin_failing_verify_leaves_the_card_connected(readers, agent):
    assert mth(agent, "ChangePIN", PLAIN, "111111", "654321", "", "0") == code(0x080063C2)
    assert held_by_agent(PLAIN)


@pytest.mark.parametrize("args", [(PLAIN, "123456", "654321", "", "2"), (PLAIN, "123456", "654321", "", "-1")])
def test_change_pin_flag_must_be_0_or_1(readers, agent, args):
    readers.clear_apdu_log(PLAIN)
    assert mth(agent, "ChangePIN", *args) == "4097"
    assert readers.commands(PLAIN) == []


def test_change_pin_on_keypad_reader_ignores_the_pins_given(readers, agent):
    readers.clear_apdu_log(TODOS_II)
    assert mth(agent, "ChangePIN", TODOS_II, "000000", "999999", "1234", "1") == "0"
    assert verifies(readers.commands(TODOS_II)) == [verify_apdu("F0" * 8)]
    assert SELECT_00C2 in readers.commands(TODOS_II)
    # The keypad set the profile's new PIN.
    assert mth(agent, "ConnectCard", TODOS_II) == "0"
    assert mth(agent, "VerifyPIN", "654321") == "0"


def test_change_pin_snd(readers, agent):
    assert mth(agent, "ChangePINSnd", TODOS, "", "0") == "0"
    assert mth(agent, "ChangePINSnd", TODOS, "", "3") == "4097"
    # On a class 0 reader the host change runs and wants PINs.
    assert mth(agent, "ChangePINSnd", PLAIN, "", "0") == code(0x2001002)
