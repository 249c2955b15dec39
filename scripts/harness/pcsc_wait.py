#!/usr/bin/python3
"""Waits until pcscd reports the given readers, cards present and readers empty.

    pcsc_wait.py [--timeout SECONDS] [--readers NAME...] [--present NAME...] [--absent NAME...]
                 [--since COUNT]
    pcsc_wait.py --event-count NAME

Exits 0 once every condition holds, 1 (with what is still missing) when the time
runs out. --since COUNT also asks that the reader's event counter (pcscd counts
each insertion and removal its event thread saw) differs from COUNT, so that a
reader state changed by something else (a failed card reset marks the reader
"not present" without any removal) is not taken for the change.
--event-count prints the counter. Used by reader-harness.sh; needs python3-pyscard.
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
        result[name] = (present and len(atr) > 0, event >> 16)
    return set(listed), result


def missing(context, want_listed, want_present, want_absent, since=None):
    listed, states = reader_states(context, want_listed + want_present + want_absent)
    gaps = [f"reader {n!r} not listed" for n in want_listed + want_present if n not in listed]
    gaps += [f"no card in {n!r}" for n in want_present if n in listed and not states.get(n, (False,))[0]]
    gaps += [f"card still in {n!r}" for n in want_absent if n in listed and states.get(n, (False,))[0]]
    if since is not None:
        gaps += [f"pcscd has not seen the change in {n!r}" for n in want_present + want_absent
                 if n in states and states[n][1] == since]
    return gaps, listed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--readers", nargs="*", default=[])
    parser.add_argument("--present", nargs="*", default=[])
    parser.add_argument("--absent", nargs="*", default=[])
    parser.add_argument("--since", type=int)
    parser.add_argument("--event-count")
    args = parser.parse_args()

    if args.event_count:
        rc, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
        if rc != scard.SCARD_S_SUCCESS:
            return 1
        _, states = reader_states(ctx, [args.event_count])
        scard.SCardReleaseContext(ctx)
        if args.event_count not in states:
            return 1
        print(states[args.event_count][1])
        return 0

    deadline = time.monotonic() + args.timeout
    context = None
    gaps, listed = ["pcscd not reachable"], set()
    while time.monotonic() < deadline:
        if context is None:
            rc, ctx = scard.SCardEstablishContext(scard.SCARD_SCOPE_USER)
            if rc == scard.SCARD_S_SUCCESS:
                context = ctx
        if context is not None:
            gaps, listed = missing(context, args.readers, args.present, args.absent, args.since)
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
