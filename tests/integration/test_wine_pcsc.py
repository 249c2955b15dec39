"""The agent's WinSCard binding (platform/windows/pcsc_winscard.cpp) under
Wine, against the private pcscd with vpcd readers and virtual cards: the
cross-built pcsc_probe (tests/wine/pcsc_probe) drives it through the test
bridge (tests/wine/winscard_bridge) that scripts/wine-run.sh puts in place
of Wine's winscard.dll. Skips when the probe has not been cross-built."""
import os
import subprocess

import pytest

from readers import ACR39U, DEMO_SERIAL, PLAIN, second
from windows_build import WINE_RUN, windows_program, windows_skip_reason

PROBE = "pcsc_probe.exe"
SELECT_FISC_II = bytes.fromhex("00A4040008A000000172950001")


@pytest.fixture(scope="module")
def probe():
    reason = windows_skip_reason(PROBE)
    if reason:
        pytest.skip(reason)
    # The first run builds the bridge and creates the prefix; not inside a test's time.
    subprocess.run([str(WINE_RUN), "--prepare"], check=True, timeout=600)
    return windows_program(PROBE)


def parse(stdout):
    lines, readers = {}, []
    for line in stdout.splitlines():
        key, _, value = line.partition(": ")
        if key == "reader":
            readers.append(value)
        else:
            lines[key] = value
    return lines, readers


def run_probe(probe, reader, *args, env=None, timeout=120):
    done = subprocess.run([str(WINE_RUN), str(probe), reader, *args], capture_output=True, text=True,
                          timeout=timeout, env=env)
    return (done, *parse(done.stdout))


@pytest.mark.parametrize("profile, protocol, header", [("demo", "T1", 2), ("demo_t0", "T0", 1)])
def test_probe_reaches_the_card_through_the_winscard_binding(probe, readers, profile, protocol, header):
    if profile != "demo":
        readers.swap(PLAIN, profile)
    readers.clear_apdu_log(PLAIN)
    done, out, names = run_probe(probe, PLAIN, protocol)
    assert done.returncode == 0, done.stderr + done.stdout
    assert names == readers.names  # every reader, in pcscd's order, names intact
    assert out["list-short"] == "0x80100008"
    assert out["protocol"] == str(header) and out["status-protocol"] == str(header)
    assert out["status-reader"] == PLAIN
    assert out["present"] == out["status-atr"] and out["status-atr"].startswith("3B")
    assert out["select"].endswith("9000")
    read = bytes.fromhex(out["read-binary"])
    assert read[4:12].hex() == DEMO_SERIAL and read[-2:] == b"\x90\x00"
    assert out["short-buffer"] == "0x80100008"
    assert out["cancel"] == "0x80100002"  # SCARD_E_CANCELLED
    # The command bytes reach the card as the binding sent them (no header
    # bytes of either side's SCARD_IO_REQUEST, no Le added on the way).
    assert readers.commands(PLAIN)[0] == SELECT_FISC_II


def test_probe_waits_for_a_card_put_in_while_it_waits(probe, readers):
    assert readers.profile_of(ACR39U) is None
    process = subprocess.Popen([str(WINE_RUN), str(probe), ACR39U], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    try:
        seen = []
        for line in process.stdout:
            seen.append(line)
            if line.startswith("waiting: "):
                break
        assert seen and seen[-1] == f"waiting: {ACR39U}\n", seen
        readers.insert(ACR39U, "demo")
        stdout, stderr = process.communicate(timeout=120)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert process.returncode == 0, stderr
    out, _ = parse("".join(seen) + stdout)
    assert out["status-reader"] == ACR39U
    assert bytes.fromhex(out["read-binary"])[4:12].hex() == DEMO_SERIAL


def test_probe_reports_a_reader_that_stays_empty(probe, readers):
    env = dict(os.environ, ZK_PROBE_CARD_WAIT_MS="500")
    done, out, _ = run_probe(probe, second(PLAIN), env=env)
    assert done.returncode == 1
    assert done.stderr.splitlines() == ["FAIL: no card in the reader"]
    assert out["waiting"] == second(PLAIN) and "protocol" not in out
    assert out["cancel"] == "0x80100002"
