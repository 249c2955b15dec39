"""Secrets do not outlive their use in the agent's memory: a PIN once VerifyPIN
has answered, and deciphered data once a later command has replaced them in the
response store. The agent's memory is read through /proc/PID/mem (every
readable mapping), which needs root: the agent makes itself non-dumpable, so no
other process of its user may read it."""
import os
import re

import pytest

from bank_role import BankRole, tdea_cbc
from readers import PLAIN

pytestmark = pytest.mark.skipif(
    os.geteuid() != 0, reason="reading the agent's memory through /proc/PID/mem needs root (CAP_SYS_PTRACE)")

# Distinctive values: no other byte string in the agent looks like them.
PIN = "739146205831"
PLAIN_TEXT = b"ZynPlain:" + os.urandom(6).hex().encode() + b":transfer 7391 to 4620"


def forms(secret: bytes):
    """The secret as 8-bit text, hex text (either case) and UTF-16 of each."""
    texts = [secret, secret.hex().upper().encode(), secret.hex().encode()]
    return texts + [t.decode("latin-1").encode("utf-16-le") for t in texts]


def pin_forms(pin: str):
    # ... and the PIN block the card receives (digits packed two per byte).
    return forms(pin.encode()) + [bytes.fromhex(pin + "F" * (16 - len(pin)))]


MAPS_LINE = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+)")


def memory_of(pid):
    """Every readable mapping of the process, as (description, bytes)."""
    regions = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/mem", "rb", buffering=0) as mem:
        for line in maps:
            m = MAPS_LINE.match(line)
            start, end, perms = int(m.group(1), 16), int(m.group(2), 16), m.group(3)
            if perms[0] != "r" or line.rstrip().endswith(("[vvar]", "[vsyscall]")):
                continue
            try:
                mem.seek(start)
                regions.append((line.strip(), mem.read(end - start)))
            except OSError:
                continue
    return regions


def found(pid, needles):
    hits = []
    for where, data in memory_of(pid):
        for needle in needles:
            at = data.find(needle)
            if at >= 0:
                hits.append(f"{needle!r} at +{at:#x} in {where}")
    return hits


@pytest.fixture(scope="module")
def bank(deployment):
    return BankRole(deployment.bank)


def test_pin_is_gone_after_verify(readers, agent):
    readers.swap(PLAIN, "demo", set={"pin.pin": PIN})
    assert agent.call("mth", "ConnectCard", PLAIN) == "0"
    # Scanned right after the answer, before any other request can reuse
    # what the command left behind; a wrong PIN travels the same way.
    for pin, answer in [(PIN, "0"), (PIN[:-1] + "0", None), ("582063", None)]:
        rc = agent.call("mth", "VerifyPIN", pin)
        assert rc == answer if answer else rc != "0"
        assert found(agent.process.pid, pin_forms(pin)) == [], pin


def test_deciphered_data_are_gone_once_replaced(agent, bank):
    rc, session_key = bank.exchange(agent)
    assert rc == "0"
    key_text, hash_text = bank.session_key_request(session_key)
    cipher = tdea_cbc(session_key, PLAIN_TEXT)
    assert agent.call("mth", "DESDecipher", hash_text, key_text, len(cipher), cipher.hex()) == "0"
    assert bytes.fromhex(agent.call("get", "GetRespData")) == PLAIN_TEXT
    # Kept, as specified, until the next command replaces it...
    assert found(agent.process.pid, [PLAIN_TEXT.hex().upper().encode()]) != []

    other = os.urandom(24)
    assert agent.call("mth", "DESEncipher", hash_text, key_text, len(other), other.hex()) == "0"
    kept = agent.call("get", "GetRespData")
    # ... which the scan still finds in the store (so the scan reads the heap
    # the store lives in), while the deciphered text is nowhere.
    assert found(agent.process.pid, [kept.encode()]) != []
    assert found(agent.process.pid, forms(PLAIN_TEXT)) == []


@pytest.mark.linux_only("a core-dump limit is a Linux process's (under Wine it is Wine's own process)")
def test_agent_writes_no_core_dumps(agent):
    with open(f"/proc/{agent.process.pid}/limits") as limits:
        core = next(line for line in limits if line.startswith("Max core file size"))
    assert core.split()[4:6] == ["0", "0"]
