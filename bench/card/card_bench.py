"""Card benchmark: starts the reader harness (one demo card), a deployment
and the agent, runs zk_card_bench (agent sequence against the same APDUs
straight through pcsc-lite, in one run, and the APDU round trip of the
link to the card), then counts the APDUs each command
of the sequence makes the card see, against the fewest the card needs.

Run through bench/card/run.sh, which builds the programs first.
Environment: ZK_BIN_DIR (programs), CARD_SEQUENCES, CARD_WARMUP, CARD_BATCH,
CARD_ROUND_TRIPS.
"""
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

from conftest import Agent, launch, make_deployment, wait_for_port, write_conf  # noqa: E402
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
    agent = None
    try:
        deployment = make_deployment(work / "deploy")
        docs = work / "Documents"
        docs.mkdir()
        conf = write_conf(deployment, work, {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")})
        process = launch(conf)
        agent = Agent(process, wait_for_port(process), docs, deployment, conf)

        subprocess.run([str(BIN / "zk_card_bench"), "--cafile", str(deployment.ca), "--port", str(agent.port),
                        "--page", deployment.page, "--origin", deployment.origin, "--reader", PLAIN, "--pin", PIN,
                        "--sequences", os.environ.get("CARD_SEQUENCES", "100"),
                        "--warmup", os.environ.get("CARD_WARMUP", "3"),
                        "--batch", os.environ.get("CARD_BATCH", "10"),
                        "--round-trips", os.environ.get("CARD_ROUND_TRIPS", "200")], check=True)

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
    finally:
        if agent:
            agent.stop()
        harness.stop()


if __name__ == "__main__":
    main()
