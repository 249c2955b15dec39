"""Transaction benchmark: whole AccountTransferSndEx3 and
WriteRecordWithSNUMTACSndProc requests through the real agent over HTTPS
(each a fresh connection, as a page's fetch), against the protocol's own
minimum in the same run: one TLS connection to openssl s_server with the
agent's certificate answering the agent's bytes, then the same APDUs
straight through pcsc-lite (pyscard) on the same virtual card, with the
pauses the agent keeps after each disconnect (30 ms; the transfer
disconnects once, the record write twice). Both with a full TLS handshake
per request and with the session of the last connection resumed, as a
browser does it; the bare APDUs (no TLS, no pauses) beside them. Alternating
batches; prints the times and the ratios (target at most 1.1).

Run through bench/transactions/run.sh. Environment: ZK_BIN_DIR (programs),
TX_ROUNDS (measured requests per side, default 40), TX_BATCH (default 5),
TX_TARGET (default 1.1).
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time
import urllib.parse

from smartcard.scard import (SCARD_PROTOCOL_T1, SCARD_RESET_CARD, SCARD_SCOPE_USER, SCARD_SHARE_EXCLUSIVE,
                             SCardConnect, SCardDisconnect, SCardEstablishContext, SCardReleaseContext,
                             SCardTransmit)

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))
sys.path.insert(0, str(ROOT / "bench"))

from bank_role import BankRole, tdea_cbc  # noqa: E402
from conftest import CHROME_UA, Agent, body_of, launch, make_deployment, tls_context, wait_for_port, write_conf  # noqa: E402,E501
from protocol_baseline import BaselineServer, https_get  # noqa: E402
from readers import DEMO_SERIAL, PLAIN, ReaderHarness  # noqa: E402

LIMIT = float(os.environ.get("TX_TARGET", "1.1"))
AFTER_DISCONNECT = 0.030  # the agent's pause after every disconnect
RECORD = ("0100" "20261220235959" "99800000" "00700000" "20261221001500" "0000012010012345"
          "5432109876543210").encode()


def transfer_args(session_text, hash_text):
    return [PLAIN, "0100", "99800000", "00700000", "20261220235959", "0000012010012345", "5432109876543210",
            DEMO_SERIAL, "1", hash_text, session_text, "20261221001500"]


def direct(apdus, pauses=0):
    """The same card work without the agent: connect, the APDUs, disconnect,
    and the agent's pauses after its disconnects."""
    _, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    rc, card, proto = SCardConnect(ctx, PLAIN, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1)
    assert rc == 0, hex(rc)
    for apdu in apdus:
        rc, answer = SCardTransmit(card, proto, list(apdu))
        assert rc == 0 and answer[-2:] == [0x90, 0x00], (apdu.hex(), answer)
    SCardDisconnect(card, SCARD_RESET_CARD)
    SCardReleaseContext(ctx)
    if pauses:
        time.sleep(pauses * AFTER_DISCONNECT)


class Client:
    """One TLS connection per request, as a page's fetch; `resume` offers
    the session of the side's last connection, as a browser does."""

    def __init__(self, context, port, resume):
        self.context, self.port, self.resume = context, port, resume
        self.session = None
        self.offered = self.reused = 0

    def get(self, request):
        offered = self.resume and self.session is not None
        answer, session, reused = https_get(self.context, self.port, request, self.session if offered else None)
        if self.resume:
            self.session = session
            self.offered += offered
            self.reused += offered and reused
        return answer


def request_text(deployment, port, command, args):
    params = [("a0", urllib.parse.quote(deployment.page, safe=":/")), ("a1", "mth"), ("a2", command)]
    params += [(f"a{i}", urllib.parse.quote(str(v), safe="")) for i, v in enumerate(args, start=3)]
    query = "&".join(f"{k}={v}" for k, v in params)
    return (f"GET /ZynKolvar?{query} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: {CHROME_UA}\r\n"
            f"Origin: {deployment.origin}\r\n\r\n").encode()


def measure(name, sides, rounds, batch):
    """sides: (label, action) pairs, the agent first, then its protocol
    minimum, the same two resumed, the bare APDUs last."""
    times = {label: [] for label, _ in sides}
    for _, side in sides:  # warm-up
        side()
    while len(times[sides[0][0]]) < rounds:
        for label, side in sides:
            for _ in range(batch):
                start = time.perf_counter()
                side()
                times[label].append(time.perf_counter() - start)
    p50 = {label: statistics.median(values) * 1000 for label, values in times.items()}
    print(f"{name}: " + ", ".join(f"{label} {ms:.2f} ms" for label, ms in p50.items()) + " (p50)")
    labels = [label for label, _ in sides]
    ok = True
    for agent, minimum in ((labels[0], labels[1]), (labels[2], labels[3])):
        ratio = p50[agent] / p50[minimum]
        ok = ok and ratio <= LIMIT
        print(f"  ratio {agent} / {minimum}: {ratio:.3f} {'ok' if ratio <= LIMIT else 'ABOVE TARGET'} "
              f"(target <= {LIMIT:g})")
    print(f"  ratio {labels[0]} / {labels[4]}: {p50[labels[0]] / p50[labels[4]]:.1f} (TLS and pauses not in the "
          "bare side)")
    return ok


def check(condition, what):
    if not condition:
        raise SystemExit(f"transactions bench: {what} did not answer 0")


def main():
    rounds = int(os.environ.get("TX_ROUNDS", "40"))
    batch = int(os.environ.get("TX_BATCH", "5"))
    work = pathlib.Path(tempfile.mkdtemp(prefix="zk-tx-bench."))
    harness = ReaderHarness(work / "readers")
    # A card that signs without a verified PIN, so that both sides send the same APDUs.
    harness.start(cards={PLAIN: "demo"})
    harness.swap(PLAIN, "demo", set={"transaction.requires_pin": "no", "transaction.snum": "00000001"})
    agent = baseline = None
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

        context = tls_context(deployment.ca)
        baseline = BaselineServer(deployment, agent.call("mth", "AccountTransferSndEx3",
                                                         *transfer_args(key_text, hash_text), raw=True), work)
        clients = {}

        def agent_side(command, args, resume):
            client = clients.setdefault(("agent", command, resume), Client(context, agent.port, resume))
            request = request_text(deployment, agent.port, command, args)
            return lambda: check(body_of(client.get(request)) == "0", command)

        def minimum_side(command, apdus, pauses, resume):
            client = clients.setdefault(("minimum", command, resume), Client(context, baseline.port, resume))
            # The same headers as the agent's request, for the baseline's one file.
            headers = request_text(deployment, baseline.port, command, []).split(b"\r\n", 1)[1]
            request = b"GET " + baseline.PATH.encode() + b" HTTP/1.1\r\n" + headers
            return lambda: (check(body_of(client.get(request)) == "0", "baseline"), direct(apdus, pauses))

        ok = True
        for command, args, apdus, pauses in (
                ("AccountTransferSndEx3", transfer_args(key_text, hash_text), transfer_apdus, 1),
                ("WriteRecordWithSNUMTACSndProc", write_args, write_apdus, 2)):
            ok = measure(command, [("agent", agent_side(command, args, False)),
                                   ("protocol minimum", minimum_side(command, apdus, pauses, False)),
                                   ("agent resumed", agent_side(command, args, True)),
                                   ("protocol minimum resumed", minimum_side(command, apdus, pauses, True)),
                                   ("bare APDUs", lambda apdus=apdus: direct(apdus))], rounds, batch) and ok
        resumed = [c for key, c in clients.items() if key[2]]
        print("TLS sessions resumed: " + ", ".join(f"{key[0]} {key[1]} {c.reused} of {c.offered}"
                                                   for key, c in clients.items() if key[2]))
        assert all(c.reused == c.offered for c in resumed), "a resumed side made full handshakes"
        return 0 if ok else 1
    finally:
        if baseline:
            baseline.stop()
        if agent:
            agent.stop()
        harness.stop()


if __name__ == "__main__":
    sys.exit(main())
