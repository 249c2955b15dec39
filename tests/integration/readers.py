"""Virtual card readers for the integration tests.

A private pcscd (scripts/reader-harness.sh) with vpcd readers and ZynVirtualCard
cards, started once per test session inside a network namespace of its own.
Programs under test (the agent, pyscard) reach it through /run/pcscd/pcscd.comm.
Loaded as a plugin by conftest.py (``pytest_plugins = ["readers"]``); the names
below can also be imported (``from readers import ACR83U, Exchange``).

Fixtures
    reader_harness  (session)  the ReaderHarness, started on first use, stopped at the end
    readers         (function) the same harness after reset(): every reader holds its
                               default card again, fresh (PIN tries, SNUM, PIN as in the
                               profile), with an empty APDU log; readers that no test
                               touched are left alone, so the reset is cheap

Readers (pcscd's names, in pcscd's order; each entry gives slots "00 00" and "00 01")
    PLAIN    = "Generic Smart Card Reader 00 00"         PIN-entry class 0 (PIN typed on the PC)
    ACR83U   = "ACS ACR83U 00 00"                        class 2 (keypad VERIFY 80 20 00 10)
    TODOS_II = "Todos eCode Connectable II 00 00"        class 1 (keypad on the FF / F0 blocks)
    TODOS    = "Todos eCode Connectable 00 00"           class 3 (as class 1)
    ACR39U   = "ACS ACR39U ICC Reader 00 00"             class 0 (an ACS model without keypad)
    second(name) -> the "00 01" reader of the same entry; those hold no card by default.
    held_by_agent(name) -> True while another program (the agent) holds that reader's card.
    DEFAULT_CARDS: {PLAIN, ACR83U, TODOS_II, TODOS: "demo"}; ACR39U and the 00 01 slots are empty.
    A card in a PIN-pad reader also plays the reader's keypad: it "types" the profile's
    keypad PIN (pin.keypad_pin) for 80 20 00 10 (class 2) and for the FF block and the
    F0 block (class 1 and 3; F0 changes the PIN to pin.keypad_new_pin).

ReaderHarness
    .names                      all reader names (list[str]), as pcscd reports them
    .state_dir                  pathlib.Path of the harness state folder
    .profile_of(reader)         profile name of the card in the reader, or None (no card process)
    .inserted(reader)           True when a card is in the reader (not pulled)
    .insert(reader, profile=None, set=None)
                                put the pulled card back (it kept its state); with a profile
                                (or set=) a new card of that profile replaces whatever is there.
                                Returns once pcscd reports the card present.
    .pull(reader)               take the card out; returns once pcscd reports the reader empty
    .swap(reader, profile, set=None)
                                a fresh card of profile (new state, new APDU log)
    .remove(reader)             end the card's process; the reader stays empty
    .hold(reader)               the card stops answering (its process is stopped): a command
                                that reaches it waits until .release(reader), or fails
                                when .remove(reader) tears the held card out
    .release(reader)
    .wait_present(reader, timeout=10)
                                returns once pcscd reports a card in the reader (after a
                                release, or when the service came back)
    .stop_service() / .start_service() / .restart_service()
                                end the harness's pcscd / start it again (returns once the
                                readers and cards are back); the cards keep running
    .remove_reader(reader) / .add_reader(reader)
                                take the reader's entry (both its slots) out of pcscd's
                                configuration / put it back; pcscd restarts either way
    .reset()                    DEFAULT_CARDS again (what the `readers` fixture does); also
                                brings back a stopped pcscd and removed readers
    .apdu_log(reader)           list[Exchange]: every command the card received and its
                                answer, in order (T=0 GET RESPONSEs included); Exchange has
                                .command and .response (bytes), .sw (int), .data (bytes)
    .commands(reader)           list[bytes]: just the commands
    .apdu_log_lines(reader)     the raw log lines: "> CMDHEX", "< RESPHEX" and events
                                "# power on", "# power off", "# reset", "# pulled", "# inserted"
    .clear_apdu_log(reader)
    .profile_path(name)         path of tools/virtual_card/profiles/<name>.ini

    expected_tac(snum, record, key=DEMO_TAC_KEY) -> bytes
                                the 8-byte TAC a card answers for that SNUM (8 ASCII
                                digits) and record (bytes as written), computed here
                                (ISO 9797-1 MAC algorithm 3, see docs/virtual-card.md)
    DEMO_TAC_KEY, DEMO_PIN = "123456", DEMO_SERIAL = "9980012345678901",
    DEMO_ISSUER = "99800000" (the home issuer code of the demo card)

    profile arguments: a name from tools/virtual_card/profiles ("demo", "demo_t0",
    "read_binary_fails", "zero_account", "bulk_read_fails", ...) or a path.
    set=: {"section.key": "value"} overrides of profile keys, e.g.
    {"pin.verify_status": "6620"} or {"transaction.write_status": "6610"}
    (keys: docs/virtual-card.md).

Only one pcscd runs per machine; a second test session waits (up to
ZK_HARNESS_WAIT seconds, default 600) for the first one's harness to end. A harness
left behind by a session that crashed is stopped by the next start. When the
harness cannot start (no root, packages missing, card program not built) the
fixtures skip with the reason. The card program is $ZK_VIRTUAL_CARD, else
$ZK_BIN_DIR/ZynVirtualCard, else build/bin/ZynVirtualCard. ZK_HARNESS_KEEP=1 keeps
the state folder (pcscd.log, cards/PORT/{apdu,card}.log) after the session.
"""
import os
import pathlib
import shutil
import subprocess
import tempfile
from dataclasses import dataclass

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
HARNESS = ROOT / "scripts" / "reader-harness.sh"
PROFILES = ROOT / "tools" / "virtual_card" / "profiles"

PLAIN = "Generic Smart Card Reader 00 00"
ACR83U = "ACS ACR83U 00 00"
TODOS_II = "Todos eCode Connectable II 00 00"
TODOS = "Todos eCode Connectable 00 00"
ACR39U = "ACS ACR39U ICC Reader 00 00"
DEFAULT_CARDS = {PLAIN: "demo", ACR83U: "demo", TODOS_II: "demo", TODOS: "demo"}


DEMO_TAC_KEY = bytes.fromhex("0123456789ABCDEFFEDCBA9876543210")
DEMO_PIN = "123456"
DEMO_SERIAL = "9980012345678901"
DEMO_ISSUER = "99800000"


def expected_tac(snum, record, key=DEMO_TAC_KEY):
    """ISO 9797-1 MAC algorithm 3 (DES, padding method 2, zero IV) over SNUM || record."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    def des(k, block, decrypt=False):
        cipher = Cipher(algorithms.TripleDES(k), modes.ECB())
        op = cipher.decryptor() if decrypt else cipher.encryptor()
        return op.update(block) + op.finalize()

    snum = snum.encode() if isinstance(snum, str) else snum
    data = snum + bytes(record) + b"\x80"
    data += b"\x00" * (-len(data) % 8)
    h = bytes(8)
    for i in range(0, len(data), 8):
        h = des(key[:8], bytes(a ^ b for a, b in zip(h, data[i:i + 8])))
    return des(key[:8], des(key[8:], h, decrypt=True))


def second(reader):
    """The second slot ("00 01") of the reader entry that reader belongs to."""
    return reader[:-2] + "01"


def held_by_agent(reader):
    """Whether another program holds the card of reader (a shared connect fails)."""
    from smartcard.scard import (SCARD_PROTOCOL_T0, SCARD_PROTOCOL_T1, SCARD_S_SUCCESS, SCARD_SCOPE_USER,
                                 SCARD_SHARE_SHARED, SCARD_UNPOWER_CARD, SCardConnect, SCardDisconnect,
                                 SCardEstablishContext, SCardReleaseContext)
    rc, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        rc, handle, _ = SCardConnect(ctx, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
        if rc == SCARD_S_SUCCESS:
            SCardDisconnect(handle, SCARD_UNPOWER_CARD)
        return rc != SCARD_S_SUCCESS
    finally:
        SCardReleaseContext(ctx)


@dataclass(frozen=True)
class Exchange:
    command: bytes
    response: bytes

    @property
    def sw(self):
        return int.from_bytes(self.response[-2:], "big") if len(self.response) >= 2 else -1

    @property
    def data(self):
        return self.response[:-2]

    def __repr__(self):
        return f"Exchange({self.command.hex().upper()} -> {self.response.hex().upper()})"


def card_program():
    explicit = os.environ.get("ZK_VIRTUAL_CARD")
    if explicit:
        return pathlib.Path(explicit)
    return pathlib.Path(os.environ.get("ZK_BIN_DIR", ROOT / "build" / "bin")) / "ZynVirtualCard"


class HarnessError(RuntimeError):
    pass


class ReaderHarness:
    def __init__(self, state_dir):
        self.state_dir = pathlib.Path(state_dir)
        self.names = []
        self._touched = set()
        self._service_changed = False

    # -- life cycle -------------------------------------------------------------
    def start(self, cards=None):
        cards = DEFAULT_CARDS if cards is None else cards
        args = ["start", str(self.state_dir), "--owner", str(os.getpid()),
                "--wait", os.environ.get("ZK_HARNESS_WAIT", "600"), "--card", str(card_program())]
        for reader, profile in cards.items():
            args += ["--profile", f"{reader}={profile}"]
        if not cards:
            args.append("--no-cards")
        self._run(*args, timeout=int(os.environ.get("ZK_HARNESS_WAIT", "600")) + 60)
        self.names = [line.split("\t")[0] for line in
                      (self.state_dir / "readers.tsv").read_text().splitlines() if line]

    def stop(self):
        self._run("stop", str(self.state_dir))

    def _run(self, *args, timeout=60):
        done = subprocess.run([str(HARNESS), *args], capture_output=True, text=True, timeout=timeout)
        if done.returncode != 0:
            raise HarnessError(f"reader-harness.sh {' '.join(args[:1])} failed:\n{done.stderr}{done.stdout}")
        return done.stdout

    # -- cards --------------------------------------------------------------------
    def _card_dir(self, reader):
        for line in (self.state_dir / "readers.tsv").read_text().splitlines():
            fields = line.split("\t")
            if fields[0] == reader:
                return self.state_dir / "cards" / fields[1]
        raise KeyError(f"no reader {reader!r}; readers: {self.names}")

    def _running(self, reader):
        d = self._card_dir(reader)
        try:
            pid = int((d / "pid").read_text())
            start = (d / "start").read_text().strip()
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
        except (OSError, ValueError):
            return False
        return stat.rsplit(") ", 1)[1].split()[19] == start

    def profile_of(self, reader):
        if not self._running(reader):
            return None
        return pathlib.Path((self._card_dir(reader) / "profile").read_text().strip()).stem

    def inserted(self, reader):
        return self._running(reader) and (self._card_dir(reader) / "state").read_text().strip() == "inserted"

    @staticmethod
    def _sets(values):
        out = []
        for key, value in (values or {}).items():
            out += ["--set", f"{key}={value}"]
        return out

    def insert(self, reader, profile=None, set=None):  # noqa: A002 - mirrors the card's --set
        self._touched.add(reader)
        args = ["insert", str(self.state_dir), reader]
        if profile is not None:
            args.append(str(profile))
        self._run(*args, *self._sets(set))

    def pull(self, reader):
        self._touched.add(reader)
        self._run("pull", str(self.state_dir), reader)

    def swap(self, reader, profile, set=None):  # noqa: A002
        self._touched.add(reader)
        self._run("swap", str(self.state_dir), reader, str(profile), *self._sets(set))

    def remove(self, reader):
        self._touched.add(reader)
        self._run("remove", str(self.state_dir), reader)

    def hold(self, reader):
        self._touched.add(reader)
        self._run("hold", str(self.state_dir), reader)

    def release(self, reader):
        self._run("release", str(self.state_dir), reader)

    def wait_present(self, reader, timeout=10):
        done = subprocess.run(["/usr/bin/python3", str(ROOT / "scripts" / "harness" / "pcsc_wait.py"),
                               "--timeout", str(timeout), "--present", reader], capture_output=True, text=True)
        if done.returncode != 0:
            raise HarnessError(done.stderr)

    def stop_service(self):
        self._service_changed = True
        self._run("pcscd-stop", str(self.state_dir))

    def start_service(self):
        self._run("pcscd-start", str(self.state_dir))

    def restart_service(self):
        self._service_changed = True
        self._run("pcscd-restart", str(self.state_dir))

    def remove_reader(self, reader):
        self._service_changed = True
        self._run("reader-remove", str(self.state_dir), reader)

    def add_reader(self, reader):
        self._run("reader-add", str(self.state_dir), reader)

    def _service_restore(self):
        removed = self.state_dir / "removed-entries"
        for friendly in (removed.read_text().split("\n") if removed.exists() else []):
            if friendly:
                self.add_reader(friendly + " 00 00")
        env = (self.state_dir / "harness.env").read_text()
        if "PCSCD_PID=\n" in env:
            self.start_service()
        self._service_changed = False

    def reset(self):
        if self._service_changed:
            self._service_restore()
        for reader in self.names:
            wanted = DEFAULT_CARDS.get(reader)
            used = reader in self._touched or bool(self.apdu_log(reader))
            current = self.profile_of(reader)
            if wanted is None:
                if current is not None:
                    self.remove(reader)
            elif used or current != wanted or not self.inserted(reader):
                self.swap(reader, wanted)
        self._touched.clear()

    # -- APDU log ---------------------------------------------------------------
    def apdu_log_lines(self, reader):
        try:
            return (self._card_dir(reader) / "apdu.log").read_text().splitlines()
        except FileNotFoundError:
            return []

    def apdu_log(self, reader):
        exchanges, command = [], None
        for line in self.apdu_log_lines(reader):
            if line.startswith("> "):
                command = bytes.fromhex(line[2:])
            elif line.startswith("< ") and command is not None:
                exchanges.append(Exchange(command, bytes.fromhex(line[2:])))
                command = None
        return exchanges

    def commands(self, reader):
        return [e.command for e in self.apdu_log(reader)]

    def clear_apdu_log(self, reader):
        self._touched.add(reader)  # what the log showed may have changed the card
        log = self._card_dir(reader) / "apdu.log"
        if log.exists():
            with open(log, "r+b") as f:  # the card appends (O_APPEND): truncating in place is safe
                f.truncate(0)

    @staticmethod
    def profile_path(name):
        return PROFILES / f"{name}.ini"


def _start_reason():
    if os.geteuid() != 0:
        return "the reader harness needs root"
    for tool in ("pcscd", "ip"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not pathlib.Path("/usr/lib/pcsc/drivers/serial/libifdvpcd.so").exists():
        return "vsmartcard-vpcd is not installed"
    try:
        import smartcard  # noqa: F401
    except ImportError:
        return "python3-pyscard is not installed"
    if not os.access(card_program(), os.X_OK):
        return f"no card program at {card_program()} (build the ZynVirtualCard target)"
    return None


@pytest.fixture(scope="session")
def reader_harness():
    reason = _start_reason()
    if reason:
        pytest.skip(reason)
    state = tempfile.mkdtemp(prefix="zk-readers.")
    harness = ReaderHarness(state)
    try:
        harness.start()
    except HarnessError:
        harness.stop()
        raise
    try:
        yield harness
    finally:
        harness.stop()
        if os.environ.get("ZK_HARNESS_KEEP") != "1":  # keep logs for a post-mortem
            shutil.rmtree(state, ignore_errors=True)


@pytest.fixture
def readers(reader_harness):
    reader_harness.reset()
    return reader_harness
