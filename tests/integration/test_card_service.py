"""The smart-card service coming and going under a running agent: pcscd
restarted between two commands and during one, stopped for a while, a reader
taken out of its configuration and put back, a card torn out while a command
waits on it. The failing command answers its code promptly, and the next
connect recovers through the connect ladder, without restarting the agent."""
import threading
import time

import pytest

from readers import ACR83U, PLAIN, TODOS, second

DEMO_SERIAL = "9980012345678901"
PROMPT = 5.0  # seconds a failing command may take to answer


def mth(agent, command, *args):
    return agent.call("mth", command, *args)


def code(value):
    return str(value - (1 << 32) if value >= 1 << 31 else value)


def timed(agent, command, *args):
    began = time.monotonic()
    answer = mth(agent, command, *args)
    return answer, time.monotonic() - began


class InFlight:
    """A command sent on its own thread; .answer() waits for its body."""

    def __init__(self, agent, command, *args):
        self.body = None
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(agent, command, args), daemon=True)
        self.thread.start()

    def _run(self, agent, command, args):
        try:
            self.body = mth(agent, command, *args)
        finally:
            self.done.set()

    def answer(self, timeout):
        assert self.done.wait(timeout), "the command did not answer"
        return self.body




def assert_recovered(agent, reader=PLAIN):
    assert mth(agent, "ConnectCard", reader) == "0"
    assert agent.call("get", "GetRespData") == DEMO_SERIAL
    assert mth(agent, "VerifyPIN", "123456") == "0"
    assert agent.process.poll() is None, "the agent ended"


def test_service_restarted_between_two_commands(readers, agent):
    pid = agent.process.pid
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    readers.restart_service()
    # The handle died with the old service: the card command fails with a code.
    answer, took = timed(agent, "VerifyPIN", "123456")
    assert answer not in (None, "0") and took < PROMPT, (answer, took)
    assert_recovered(agent)
    assert agent.process.pid == pid


def test_listing_after_a_restart_recovers_by_itself(readers, agent):
    assert mth(agent, "ListReaders") == "0"
    readers.restart_service()
    assert mth(agent, "ListReaders") == "0"
    assert mth(agent, "GetReaderNumber") == str(len(readers.names))
    assert_recovered(agent)


def test_connect_only_after_a_restart(readers, agent):
    assert mth(agent, "PureConnect", PLAIN) == "0"
    readers.restart_service()
    # The connect without the ladder still renews its context once.
    assert mth(agent, "DisconnectReader", PLAIN) == "0"
    assert mth(agent, "PureConnect", PLAIN) == "0"
    assert agent.call("get", "GetRespData") == DEMO_SERIAL


def test_service_away_for_a_while(readers, agent):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    readers.stop_service()
    for command, args in [("ConnectCard", (PLAIN,)), ("ListReaders", ()), ("VerifyPIN", ("123456",))]:
        answer, took = timed(agent, command, *args)
        assert answer not in (None, "0") and took < PROMPT, (command, answer, took)
    readers.start_service()
    assert_recovered(agent)


@pytest.mark.parametrize("in_flight", [("ListEF1001Accounts",), ("ConnectCard", PLAIN)])
def test_service_restarted_during_a_command(readers, agent, in_flight):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    readers.hold(PLAIN)
    command = InFlight(agent, *in_flight)
    time.sleep(0.5)  # the agent waits for the card's answer
    assert not command.done.is_set()
    readers.restart_service()
    began = time.monotonic()
    answer = command.answer(PROMPT + 10)
    assert answer not in (None, "0") and time.monotonic() - began < PROMPT, answer
    readers.release(PLAIN)
    readers.wait_present(PLAIN)
    assert_recovered(agent)
    assert mth(agent, "ListEF1001Accounts") == "0"
    assert agent.call("get", "GetEF1001Account", 0) == "0000012010012345"


def test_card_torn_out_during_a_command(readers, agent):
    assert mth(agent, "ConnectCard", PLAIN) == "0"
    readers.hold(PLAIN)
    command = InFlight(agent, "VerifyPIN", "123456")
    time.sleep(0.5)
    assert not command.done.is_set()
    readers.remove(PLAIN)
    began = time.monotonic()
    answer = command.answer(PROMPT + 10)
    assert answer not in (None, "0") and time.monotonic() - began < PROMPT, answer
    # No card: the connect answers the PC/SC code of an empty reader.
    answer, took = timed(agent, "ConnectCard", PLAIN)
    assert answer == code(0x8010000C) and took < PROMPT, (answer, took)
    readers.insert(PLAIN)
    assert_recovered(agent)


def test_reader_removed_and_added_again(readers, agent):
    assert mth(agent, "ConnectCard", ACR83U) == "0"
    assert mth(agent, "ConnectCard", TODOS) == "0"
    readers.remove_reader(ACR83U)
    assert mth(agent, "ListReaders") == "0"
    names = [n for n in readers.names if n not in (ACR83U, second(ACR83U))]
    assert mth(agent, "GetReaderNumber") == str(len(names))
    assert [agent.call("get", "GetReaderName", i) for i in range(len(names))] == names
    # The reader is unknown now; the ladder's reconnect of the handle it kept
    # from the old service has the last word (SCARD_E_INVALID_HANDLE).
    answer, took = timed(agent, "ConnectCard", ACR83U)
    assert answer in (code(0x80100009), code(0x80100003)) and took < PROMPT, (answer, took)
    # The readers that stayed keep working, in their new places.
    assert_recovered(agent, TODOS)
    readers.add_reader(ACR83U)
    assert_recovered(agent, ACR83U)
    assert mth(agent, "ListReaders") == "0"
    assert mth(agent, "GetReaderNumber") == str(len(readers.names))
