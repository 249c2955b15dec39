"""Transaction benchmark: whole AccountTransferSndEx3 and
WriteRecordWithSNUMTACSndProc requests through the real agent over HTTPS
(each a fresh connection, as a page's fetch), against the same APDUs sent
straight through pcsc-lite (pyscard) on the same virtual card, in
alternating batches in one run. Prints both times and the ratio (target at
most 1.1).

Run through bench/transactions/run.sh. Environment: ZK_BIN_DIR (programs),
TX_ROUNDS (measured requests per side, default 40), TX_BATCH (default 5).
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

from smartcard.scard import (SCARD_PROTOCOL_T1, SCARD_RESET_CARD, SCARD_SCOPE_USER, SCARD_SHARE_EXCLUSIVE,
                             SCardConnect, SCardDisconnect, SCardEstablishContext, SCardReleaseContext,
                             SCardTransmit)

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

from bank_role import BankRole, tdea_cbc  # noqa: E402
from conftest import Agent, launch, make_deployment, wait_for_port, write_conf  # noqa: E402
from readers import DEMO_SERIAL, PLAIN, ReaderHarness  # noqa: E402

LIMIT = 1.1
RECORD = ("0100" "20261220235959" "99800000" "00700000" "20261221001500" "0000012010012345"
          "5432109876543210").encode()


def transfer_args(session_text, hash_text):
    return [PLAIN, "0100", "99800000", "00700000", "20261220235959", "0000012010012345", "5432109876543210",
            DEMO_SERIAL, "1", hash_text, session_text, "20261221001500"]


def direct(apdus):
    """The same card work without the agent: connect, the APDUs, disconnect."""
    _, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    rc, card, proto = SCardConnect(ctx, PLAIN, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1)
    assert rc == 0, hex(rc)
    for apdu in apdus:
        rc, answer = SCardTransmit(card, proto, list(apdu))
        assert rc == 0 and answer[-2:] == [0x90, 0x00], (apdu.hex(), answer)
    SCardDisconnect(card, SCARD_RESET_CARD)
    SCardReleaseContext(ctx)


def measure(name, through_agent, straight, rounds, batch):
    ours, theirs = [], []
    for side in (through_agent, straight):  # warm-up
        side()
    while len(ours) < rounds:
        for side, times in ((through_agent, ours), (straight, theirs)):
            for _ in range(batch):
                start = time.perf_counter()
                side()
                times.append(time.perf_counter() - start)
    a, b = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    ratio = a / b
    print(f"{name:34s} agent {a:8.2f} ms  pcsc-lite {b:8.2f} ms  ratio {ratio:.2f} "
          f"{'ok' if ratio <= LIMIT else 'ABOVE TARGET'}")
    return ratio <= LIMIT


def main():
    rounds = int(os.environ.get("TX_ROUNDS", "40"))
    batch = int(os.environ.get("TX_BATCH", "5"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="zk-tx-bench."))
    harness = ReaderHarness(work / "readers")
    # A card that signs without a verified PIN, so that both sides send the same APDUs.
    harness.start(cards={PLAIN: "demo"})
    harness.swap(PLAIN, "demo", set={"transaction.requires_pin": "no", "transaction.snum": "00000001"})
    agent = None
    try:
        deployment = make_deployment(work / "deploy")
        docs = work / "Documents"
        docs.mkdir()
        conf = write_conf(deployment, work, {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")})
        process = launch(conf)
        agent = Agent(process, wait_for_port(process), docs, deployment, conf)
        bank = BankRole(deployment.bank)
        key = os.urandom(16)
        key_text, hash_text = bank.session_key_request(key)

        harness.clear_apdu_log(PLAIN)
        assert agent.call("mth", "AccountTransferSndEx3", *transfer_args(key_text, hash_text)) == "0"
        transfer_apdus = harness.commands(PLAIN)
        harness.clear_apdu_log(PLAIN)
        cipher = tdea_cbc(key, RECORD).hex().upper()
        write_args = [PLAIN, cipher, DEMO_SERIAL, "1", "", hash_text, key_text, "0"]
        assert agent.call("mth", "WriteRecordWithSNUMTACSndProc", *write_args) == "0"
        write_apdus = harness.commands(PLAIN)
        print(f"APDUs: transfer {len(transfer_apdus)}, record write {len(write_apdus)}")

        ok = measure("AccountTransferSndEx3", lambda: agent.call("mth", "AccountTransferSndEx3",
                                                                 *transfer_args(key_text, hash_text)),
                     lambda: direct(transfer_apdus), rounds, batch)
        ok = measure("WriteRecordWithSNUMTACSndProc",
                     lambda: agent.call("mth", "WriteRecordWithSNUMTACSndProc", *write_args),
                     lambda: direct(write_apdus), rounds, batch) and ok
        return 0 if ok else 1
    finally:
        if agent:
            agent.stop()
        harness.stop()


if __name__ == "__main__":
    sys.exit(main())
