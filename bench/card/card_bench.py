"""Card benchmark: starts the reader harness (one demo card), a deployment,
the agent and the protocol's own minimum (openssl s_server with the agent's
certificate answering the agent's bytes), runs zk_card_bench (the agent's
sequence against the protocol's minimum, fresh and resumed TLS, and the bare
APDUs, in one run, and the APDU round trip of the link to the card), then
counts the APDUs each command of the sequence makes the card see, against
the fewest the card needs. Exit status 1 when a ratio misses its target.

Run through bench/card/run.sh, which builds the programs first.
Environment: ZK_BIN_DIR (programs), CARD_SEQUENCES, CARD_WARMUP, CARD_BATCH,
CARD_ROUND_TRIPS, CARD_TARGET (default 1.1).
"""
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))
sys.path.insert(0, str(ROOT / "bench"))

from conftest import Agent, launch, make_deployment, wait_for_port, write_conf  # noqa: E402
from protocol_baseline import BaselineServer  # noqa: E402
from readers import PLAIN, ReaderHarness  # noqa: E402

BIN = pathlib.Path(os.environ["ZK_BIN_DIR"])
PIN = "123456"

# The sequence, and the fewest APDUs the card needs for each command given
# what the page already did before it (the application stays selected
# between commands; the T=1 card answers in one exchange):
SEQUENCE = [
    ("ConnectCard", (PLAIN,), 2, "SELECT application, READ BINARY"),  # T=0: +1 GET RESPONSE
    ("ListEF1001Accounts", (), 2, "SELECT EF 1001, READ RECORD run"),
    ("QuiryEF0001", (), 3, "SELECT EF 0001, READ RECORD 1 and 2"),
    ("VerifyPIN", (PIN,), 1, "VERIFY"),
    ("DisconnectCard", (PLAIN,), 0, "none"),
]


def count_apdus(harness, agent):
    rows = []
    for command, args, fewest, what in SEQUENCE:
        harness.clear_apdu_log(PLAIN)
        answer = agent.call("mth", command, *args)
        rows.append((command, len(harness.commands(PLAIN)), fewest, what, answer))
    return rows


def main():
    work = pathlib.Path(tempfile.mkdtemp(prefix="zk-card-bench."))
    harness = ReaderHarness(work / "readers")
    harness.start(cards={PLAIN: "demo"})
    agent = baseline = None
    status = 0
    try:
        deployment = make_deployment(work / "deploy")
        docs = work / "Documents"
        docs.mkdir()
        conf = write_conf(deployment, work, {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")})
        process = launch(conf)
        agent = Agent(process, wait_for_port(process), docs, deployment, conf)

        # The baseline answers what the agent answers to every command of the sequence.
        baseline = BaselineServer(deployment, agent.call("mth", "DisconnectCard", PLAIN, raw=True), work)

        bench = subprocess.run([str(BIN / "zk_card_bench"), "--cafile", str(deployment.ca), "--port", str(agent.port),
                                "--baseline-port", str(baseline.port), "--baseline-path", baseline.PATH,
                                "--page", deployment.page, "--origin", deployment.origin, "--reader", PLAIN,
                                "--pin", PIN, "--sequences", os.environ.get("CARD_SEQUENCES", "100"),
                                "--warmup", os.environ.get("CARD_WARMUP", "3"),
                                "--batch", os.environ.get("CARD_BATCH", "10"),
                                "--round-trips", os.environ.get("CARD_ROUND_TRIPS", "200"),
                                "--target", os.environ.get("CARD_TARGET", "1.1")])
        if bench.returncode == 3:
            status = 1  # a ratio above its target: the APDU counts still follow
        elif bench.returncode != 0:
            raise SystemExit(f"card bench: zk_card_bench failed ({bench.returncode})")

        print("\nAPDUs the card saw per command (T=1 demo card) against the fewest it needs:")
        total_sent = total_fewest = 0
        for profile in ("demo", "demo_t0"):
            if profile != "demo":
                harness.swap(PLAIN, profile)
                print(f"\nsame on the T=0 card ({profile}, GET RESPONSE and 6Cxx resends included):")
            for command, sent, fewest, what, answer in count_apdus(harness, agent):
                note = "" if answer == "0" else f"  [answered {answer}]"
                print(f"  {command:20s} {sent:2d} sent, fewest {fewest} ({what}){note}")
                if profile == "demo":
                    total_sent += sent
                    total_fewest += fewest
        print(f"\nsequence on the T=1 card: {total_sent} APDUs sent, fewest {total_fewest}")
        return status
    finally:
        if baseline:
            baseline.stop()
        if agent:
            agent.stop()
        harness.stop()


if __name__ == "__main__":
    sys.exit(main())
