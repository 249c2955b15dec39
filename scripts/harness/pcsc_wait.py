#!/usr/bin/python3
"""Waits until pcscd reports the given readers, cards present and readers empty.

    pcsc_wait.py [--timeout SECONDS] [--readers NAME...] [--present NAME...] [--absent NAME...]

Exits 0 once every condition holds, 1 (with what is still missing) when the time
runs out. Used by reader-harness.sh; needs python3-pyscard.
"""
import argparse
import sys
import time

from smartcard import scard


def reader_states(context, names):
    """{name: (present, atr)} for the names that pcscd lists."""
    rc, listed = scard.SCardListReaders(context, [])
    if rc != scard.SCARD_S_SUCCESS:
        listed = []
    wanted = [n for n in names if n in listed]
    if not wanted:
        return set(listed), {}
    rc, states = scard.SCardGetStatusChange(
        context, 0, [(n, scard.SCARD_STATE_UNAWARE) for n in wanted])
    if rc != scard.SCARD_S_SUCCESS:
        return set(listed), {}
    result = {}
    for name, event, atr in states:
        present = bool(event & scard.SCARD_STATE_PRESENT) and not (event & scard.SCARD_STATE_MUTE)
        result[name] = (present and len(atr) > 0, bytes(atr))
    return set(listed), result


def missing(context, want_listed, want_present, want_absent):
    listed, states = reader_states(context, want_listed + want_present + want_absent)
    gaps = [f"reader {n!r} not listed" for n in want_listed + want_present if n not in listed]
    gaps += [f"no card in {n!r}" for n in want_present if n in listed and not states.get(n, (False,))[0]]
    gaps += [f"card still in {n!r}" for n in want_absent if n in listed and states.get(n, (False,))[0]]
    return gaps, listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--readers", nargs="*", default=[])
    parser.add_argument("--present", nargs="*", default=[])
    parser.add_argument("--absent", nargs="*", default=[])
    args = parser.parse_args()

    deadline = time.monotonic() + args.timeout
    context = None
    gaps, listed = ["pcscd not reachable"], set()
    while time.monotonic() < deadline:
        if context is None:
            rc, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            if rc == scard.SCARD_S_SUCCESS:
                context = ctx
        if context is not None:
            gaps, listed = missing(context, args.readers, args.present, args.absent)
            if not gaps:
                scard.SCardReleaseContext(context)
                return 0
        time.sleep(0.1)
    if context is not None:
        scard.SCardReleaseContext(context)
    print("pcsc_wait: timed out: " + "; ".join(gaps)
          + f" (pcscd lists: {sorted(listed)})", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
