"""Latency of whole VerifyRN1andGenerateRN2 requests against a real agent
over HTTPS (TLS handshake, request, RSA work, answer), measured from the
bank role's side; the getters that fetch the results are not counted.

    exchange_latency.py [--bin DIR] [--rounds N]

Makes a deployment with ZynKolvarDeploy in a temporary folder, starts
ZynKolvarAgent from DIR (default build/bin) on it, and prints min, median and
90th percentile in milliseconds. For comparison it also times a GetVersionFlag
request (the bare HTTPS round trip).
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.environ.get("ZK_BIN_DIR", str(ROOT / "build" / "bin")))
    parser.add_argument("--rounds", type=int, default=50)
    args = parser.parse_args()
    os.environ["ZK_BIN_DIR"] = args.bin

    import conftest  # the integration fixtures' helpers (deployment, launch, Agent)
    from bank_role import BankRole

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        deployment = conftest.make_deployment(work / "deployment")
        docs = work / "Documents"
        docs.mkdir()
        conf = conftest.write_conf(deployment, work, {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")})
        process = conftest.launch(conf)
        try:
            port = conftest.wait_for_port(process)
            agent = conftest.Agent(process, port, docs, deployment, conf)
            bank = BankRole(deployment.bank)
            requests = []
            for _ in range(args.rounds):
                rn1 = bank.new_rn1()
                requests.append(bank.rn1_request(rn1))
            agent.call("mth", "GetVersionFlag")  # warm up
            exchange, bare = [], []
            for enc, sign in requests:
                start = time.perf_counter()
                rc = agent.call("mth", "VerifyRN1andGenerateRN2", len(enc) // 2, enc, len(sign) // 2, sign)
                exchange.append((time.perf_counter() - start) * 1000)
                assert rc == "0", rc
                start = time.perf_counter()
                agent.call("mth", "GetVersionFlag")
                bare.append((time.perf_counter() - start) * 1000)
            for name, values in (("VerifyRN1andGenerateRN2 request", exchange), ("GetVersionFlag request", bare)):
                values.sort()
                p90 = values[int(len(values) * 0.9) - 1]
                print(f"{name:34s} min {values[0]:7.2f} ms  median {statistics.median(values):7.2f} ms  p90 {p90:7.2f} ms")
        finally:
            process.kill()
            process.wait()


if __name__ == "__main__":
    main()
