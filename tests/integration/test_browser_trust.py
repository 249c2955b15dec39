"""ZynKolvarDeploy trust / untrust / remove-user against real NSS databases
in a throwaway HOME: the shared ~/.pki/nssdb, Firefox ESR profiles made by
firefox-esr itself (its XDG folder, an absolute path, the legacy
~/.mozilla folder), and the Flatpak and Snap copies of the browsers we name.
certutil is the real one, reached through a logging wrapper on PATH, so the
tests see when and on which folder it ran. A sandboxed application's folder
is the application's: stores there carry a pkcs11.txt naming a library of
the test's that leaves a mark when it is loaded."""
import fcntl
import hashlib
import os
import pathlib
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding

from conftest import BIN
from test_deployment_files import fingerprint, made_identity

OURS = "ZynKolvar local agent CA"
FOREIGN = "Bank root for intranet"
CERTUTIL = shutil.which("certutil")
FIREFOX = shutil.which("firefox-esr")

pytestmark = pytest.mark.skipif(not CERTUTIL or not FIREFOX,
                                reason="needs certutil (libnss3-tools) and firefox-esr")


class User:
    """A user's HOME with the environment a desktop session gives
    ZynKolvarDeploy, and a log of every certutil run."""

    def __init__(self, root):
        self.home = root / "home"
        self.home.mkdir()
        wrapper_dir = root / "wrapper"
        wrapper_dir.mkdir()
        self.certutil_log = root / "certutil.log"
        wrapper = wrapper_dir / "certutil"
        wrapper.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.certutil_log}"\nexec {CERTUTIL} "$@"\n')
        wrapper.chmod(0o755)
        self.env = {"HOME": str(self.home), "PATH": f"{wrapper_dir}:/usr/bin:/bin", "LANG": "C.UTF-8"}
        self.shared = self.home / ".pki" / "nssdb"

    def deploy(self, *args, ok=True):
        result = subprocess.run([str(BIN / "ZynKolvarDeploy"), *map(str, args)], env=self.env, capture_output=True,
                                text=True, timeout=300)
        if ok:
            assert result.returncode == 0, result.stdout + result.stderr
        return result

    def certutil_runs(self):
        return self.certutil_log.read_text().splitlines() if self.certutil_log.exists() else []

    def create_profile(self, name, path=None, home=None):
        """A profile made by Firefox ESR itself (-CreateProfile runs without a
        display); home stands for a sandbox's home (Flatpak, Snap)."""
        env = dict(self.env, HOME=str(home or self.home))
        spec = f"{name} {path}" if path else name
        subprocess.run([FIREFOX, "--headless", "-CreateProfile", spec], env=env, check=True, capture_output=True,
                       timeout=120)
        if path:
            return pathlib.Path(path)
        found = [pathlib.Path(d) for d, _, _ in os.walk(home or self.home, followlinks=True)
                 if d.endswith(f".{name}") and (pathlib.Path(d) / "times.json").exists()]
        assert len(found) == 1, found
        return found[0]


def nickname_of(ca):
    der = x509.load_pem_x509_certificate(ca.read_bytes()).public_bytes(Encoding.DER)
    return f"{OURS} {hashlib.sha256(der).hexdigest()[:16]}"


def make_ca(folder):
    subprocess.run([str(BIN / "ZynKolvarDeploy"), "init", str(folder)], check=True, stdout=subprocess.DEVNULL)
    ca = folder / "tls" / "ca.pem"
    return ca, nickname_of(ca)


def listing(db):
    """nickname -> trust flags of every certificate in the database, read
    from a copy beside a pkcs11.txt of NSS's own making: a library the
    store's pkcs11.txt names is not loaded by the test either."""
    with tempfile.TemporaryDirectory() as copy:
        for name in ("cert9.db", "key4.db"):
            if (pathlib.Path(db) / name).exists():
                shutil.copy(pathlib.Path(db) / name, copy)
        out = subprocess.run([CERTUTIL, "-L", "-d", f"sql:{copy}"], check=True, capture_output=True,
                             text=True).stdout
    entries = {}
    for line in out.splitlines()[3:]:
        if line.strip():
            nickname, trust = line.rstrip().rsplit(None, 1)
            entries[nickname.rstrip()] = trust
    return entries


def ours(db):
    return {n: t for n, t in listing(db).items() if n.startswith(OURS)}


def add_ca(db, nickname, ca, trust="CT,C,C"):
    subprocess.run([CERTUTIL, "-A", "-d", f"sql:{db}", "-n", nickname, "-t", trust, "-i", str(ca)], check=True)


def add_foreign_ca(db, folder):
    """A CA of someone else's (its own subject), trusted for everything."""
    folder.mkdir()
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(folder / "key.pem"), "-out", str(folder / "ca.pem"), "-days", "30",
                    "-subj", "/O=Another bank/CN=Intranet root"], check=True, capture_output=True)
    add_ca(db, FOREIGN, folder / "ca.pem")


@pytest.fixture
def user(tmp_path):
    return User(tmp_path)


@pytest.fixture
def stores(user, tmp_path):
    """Every kind of store a user may have, each made the way its browser
    makes it, and the shared one with a CA of someone else's in it."""
    made = {"xdg profile": user.create_profile("alpha"),
            "absolute profile": user.create_profile("beta", tmp_path / "elsewhere" / "beta")}
    # Where ~/.mozilla/firefox exists, Firefox keeps new profiles there instead.
    (user.home / ".mozilla" / "firefox").mkdir(parents=True)
    made["legacy profile"] = user.create_profile("legacy")
    assert made["legacy profile"].parent == user.home / ".mozilla" / "firefox"
    flatpak = user.home / ".var" / "app" / "org.mozilla.firefox"
    (flatpak / ".mozilla" / "firefox").mkdir(parents=True)
    made["flatpak firefox"] = user.create_profile("gamma", home=flatpak)
    snap = user.home / "snap" / "firefox" / "common"
    (snap / ".mozilla" / "firefox").mkdir(parents=True)
    made["snap firefox"] = user.create_profile("delta", home=snap)
    # A snap's "current" is a link to its revision's folder.
    (user.home / "snap" / "chromium" / "2841").mkdir(parents=True)
    (user.home / "snap" / "chromium" / "current").symlink_to("2841")
    for name, folder in [("flatpak chromium", user.home / ".var/app/org.chromium.Chromium/.pki/nssdb"),
                         ("snap chromium", user.home / "snap/chromium/current/.pki/nssdb")]:
        folder.mkdir(parents=True, exist_ok=True)
        subprocess.run([CERTUTIL, "-N", "-d", f"sql:{folder}", "--empty-password"], check=True)
        made[name] = folder
    made["shared"] = user.shared
    user.shared.mkdir(parents=True)
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{user.shared}", "--empty-password"], check=True)
    add_foreign_ca(user.shared, tmp_path / "foreign")
    return made


def test_trust_reaches_every_store_once_and_a_later_profile_at_the_next_run(user, stores, tmp_path):
    ca, nickname = make_ca(tmp_path / "identity")
    first = user.deploy("trust", "--ca", ca)
    for kind, db in stores.items():
        assert ours(db) == {nickname: "C,,"}, kind
    assert listing(user.shared)[FOREIGN] == "CT,C,C"
    assert first.stdout.splitlines()[-1].startswith(f"trust: {len(stores)} stores, {len(stores)} changed, 0 failed")
    assert (ca.parent / "trust-state").exists()

    # At the next start nothing has changed: no certutil at all.
    runs = len(user.certutil_runs())
    again = user.deploy("trust", "--ca", ca)
    assert user.certutil_runs()[runs:] == []
    assert again.stdout.splitlines()[-1] == f"trust: {len(stores)} stores, 0 changed, 0 failed; restart browsers: no"

    # A profile made since: only it is written.
    later = user.create_profile("epsilon")
    result = user.deploy("trust", "--ca", ca)
    assert f"trust: {later}: added {nickname}" in result.stdout
    assert f"trust: {len(stores) + 1} stores, 1 changed, 0 failed" in result.stdout
    assert ours(later) == {nickname: "C,,"}
    # certutil never opened a store's own folder (and so never its
    # pkcs11.txt): only private work folders beside the CA, gone since.
    folders = {run.split("-d sql:")[1].split(" ")[0] for run in user.certutil_runs()}
    assert folders and all(pathlib.Path(f).parent.parent == ca.parent for f in folders), folders
    assert not any(pathlib.Path(f).exists() for f in folders)


def test_a_store_changed_behind_the_record_is_put_right(user, stores, tmp_path):
    ca, nickname = make_ca(tmp_path / "identity")
    user.deploy("trust", "--ca", ca)
    profile = stores["xdg profile"]
    # The user (or another program) took the trust away; the record alone would say "in step".
    subprocess.run([CERTUTIL, "-M", "-d", f"sql:{profile}", "-n", nickname, "-t", ",,"], check=True)
    subprocess.run([CERTUTIL, "-D", "-d", f"sql:{stores['shared']}", "-n", nickname], check=True)
    result = user.deploy("trust", "--ca", ca)
    assert ours(profile) == {nickname: "C,,"}
    assert ours(stores["shared"]) == {nickname: "C,,"}
    assert " 2 changed, 0 failed" in result.stdout.splitlines()[-1]


def test_a_new_ca_replaces_the_old_one_and_untrust_leaves_none_of_ours(user, stores, tmp_path):
    old_ca, old = make_ca(tmp_path / "old")
    new_ca, new = make_ca(tmp_path / "new")
    user.deploy("trust", "--ca", old_ca)
    replaced = user.deploy("trust", "--ca", new_ca)
    for kind, db in stores.items():
        assert ours(db) == {new: "C,,"}, kind
    assert f"removed {old}" in replaced.stdout

    untrusted = user.deploy("untrust")
    for kind, db in stores.items():
        assert ours(db) == {}, kind
    assert listing(stores["shared"])[FOREIGN] == "CT,C,C"
    assert untrusted.stdout.splitlines()[-1].startswith(f"untrust: {len(stores)} stores, {len(stores)} changed")

    # The record of the earlier run does not stop the CA from coming back.
    user.deploy("trust", "--ca", new_ca)
    for kind, db in stores.items():
        assert ours(db) == {new: "C,,"}, kind


def test_cas_of_ours_under_other_names_are_replaced(user, tmp_path):
    """The set-up script once told users to add the CA themselves as
    "ZynKolvar", when every CA of the kit had one subject; each CA has a
    subject of its own since. Both kinds, trusted under a nickname of their
    own, are CAs of ours: they go, and untrust takes every one away."""
    earlier = tmp_path / "earlier"
    made_identity(earlier)
    newer_ca, _ = make_ca(tmp_path / "newer")
    ca, nickname = make_ca(tmp_path / "identity")
    user.shared.mkdir(parents=True)
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{user.shared}", "--empty-password"], check=True)
    add_ca(user.shared, "ZynKolvar", earlier / "ca.pem", "C,,")
    add_ca(user.shared, "agent CA", newer_ca, "CT,C,C")
    add_foreign_ca(user.shared, tmp_path / "foreign")
    result = user.deploy("trust", "--ca", ca)
    assert listing(user.shared) == {nickname: "C,,", FOREIGN: "CT,C,C"}
    assert "removed ZynKolvar\n" in result.stdout and "removed agent CA\n" in result.stdout

    # A CA of an earlier version's identity is still trusted as it is.
    user.deploy("trust", "--ca", earlier / "ca.pem")
    assert listing(user.shared) == {nickname_of(earlier / "ca.pem"): "C,,", FOREIGN: "CT,C,C"}
    add_ca(user.shared, "by hand", ca, "C,,")
    user.deploy("untrust")
    assert listing(user.shared) == {FOREIGN: "CT,C,C"}


def test_remove_user_takes_trust_identity_and_agent_state_away(user, stores, tmp_path):
    config = user.home / ".config"
    identity = config / "ZynKolvar" / "identity"
    made, nickname = make_ca(tmp_path / "made")
    identity.mkdir(parents=True)
    shutil.copy(made, identity / "ca.pem")
    user.deploy("trust", "--ca", identity / "ca.pem")
    state = config / "ZYN" / "agent-state.ini"
    state.parent.mkdir()
    state.write_text("[Agent]\nState=running\nPort=53247\nPid=1\nIdentityRenewed=no\n")
    monitor_state = config / "ZYN" / "info.ini"
    monitor_state.write_text("[Settings]\nService=0000001000\n")

    result = user.deploy("remove-user")
    for kind, db in stores.items():
        assert ours(db) == {}, kind
    assert not identity.exists() and not state.exists()
    assert not (config / "ZynKolvar").exists()  # left empty, so removed too
    assert monitor_state.exists()  # the monitor's own file is not this command's
    assert f"deleted {identity}" in result.stdout


@pytest.fixture
def running_firefox(user):
    """firefox-esr, headless, on one of the user's profiles; ended (its whole
    process group) after the test."""
    started = []

    def start(profile):
        process = subprocess.Popen([FIREFOX, "--headless", "--profile", str(profile), "about:blank"], env=user.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        started.append(process)
        deadline = time.monotonic() + 60
        while not profile_locked(profile):
            assert process.poll() is None and time.monotonic() < deadline, "firefox-esr did not lock its profile"
            time.sleep(0.2)
        return process

    yield start
    for process in started:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait(timeout=30)


def profile_locked(profile):
    """What trust looks at: a write lock another process holds on .parentlock."""
    try:
        with open(profile / ".parentlock", "rb") as f:
            fcntl.lockf(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
            return False
    except FileNotFoundError:
        return False
    except OSError:
        return True


def test_a_running_firefox_is_named_for_its_profile(user, stores, tmp_path, running_firefox, running_browser):
    """Firefox runs on one profile: that profile is named and the summary asks
    for a restart. Browsers of the Chromium family (the session's stand-in
    "chrome" runs, see conftest) see the shared store's change at once and
    are not named (tests/browser shows it)."""
    ca, nickname = make_ca(tmp_path / "identity")
    open_profile = stores["xdg profile"]
    running_firefox(open_profile)
    result = user.deploy("trust", "--ca", ca)
    named = [line for line in result.stdout.splitlines() if "is read by a browser that is running" in line]
    assert named == [f"trust: {open_profile} is read by a browser that is running: restart it"]
    assert result.stdout.rstrip().endswith("restart browsers: yes")
    assert ours(open_profile) == {nickname: "C,,"}  # certutil works beside the running Firefox
    # In step since: nothing changed, nothing to restart for, though Firefox still runs.
    assert user.deploy("trust", "--ca", ca).stdout.rstrip().endswith("restart browsers: no")


def test_a_database_its_browser_is_still_making_is_waited_for(user, tmp_path):
    """Firefox's first start makes cert9.db empty and writes its tables a
    moment later, into the same file; NSS takes the empty file for a bad
    database, so trust waits for the content."""
    ca, nickname = make_ca(tmp_path / "identity")
    profile = user.create_profile("alpha")
    made = tmp_path / "made"
    made.mkdir()
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{made}", "--empty-password"], check=True)
    (profile / "cert9.db").write_bytes(b"")
    (profile / "key4.db").write_bytes((made / "key4.db").read_bytes())

    def fill():
        time.sleep(0.5)
        with open(profile / "cert9.db", "r+b") as f:
            f.write((made / "cert9.db").read_bytes())

    filler = threading.Thread(target=fill)
    filler.start()
    try:
        user.deploy("trust", "--ca", ca)
    finally:
        filler.join()
    assert ours(profile) == {nickname: "C,,"}


def test_failures_and_malformed_command_lines(user, tmp_path):
    not_a_cert = tmp_path / "ca.pem"
    not_a_cert.write_text("hello\n")
    for args, code in [(["trust"], 2), (["trust", "--ca"], 2), (["trust", "--appdata", tmp_path], 2),
                       (["untrust", "--ca", tmp_path], 2), (["trust", "--ca", tmp_path / "missing.pem"], 1),
                       (["trust", "--ca", not_a_cert], 1)]:
        assert user.deploy(*args, ok=False).returncode == code, args
    assert not user.shared.exists()  # nothing was made for a CA that could not be read

    # A store certutil cannot read fails alone; the others are still filled.
    ca, nickname = make_ca(tmp_path / "identity")
    profile = user.create_profile("alpha")
    blocked = user.create_profile("beta")
    (blocked / "cert9.db").write_text("not a database")
    # A browser stopped in the middle of a transaction: its journal waits
    # for it (certutil's sqlite would not find it beside the database).
    stopped = user.create_profile("gamma")
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{stopped}", "--empty-password"], check=True)
    (stopped / "cert9.db-journal").write_bytes(b"\xd9\xd5\x05\xf9\x20\xa1\x63\xd7" + bytes(504))
    # A database its browser made empty and never filled.
    empty = user.create_profile("delta")
    (empty / "cert9.db").write_bytes(b"")
    result = user.deploy("trust", "--ca", ca, ok=False)
    assert result.returncode == 1
    assert str(blocked) in result.stderr
    assert f"{empty}: cert9.db is empty" in result.stderr, result.stderr
    assert f"{stopped}: a transaction on cert9.db was left unfinished" in result.stderr, result.stderr
    assert ours(stopped) == {}
    assert ours(profile) == {nickname: "C,,"} and ours(user.shared) == {nickname: "C,,"}
    assert stat.S_IMODE(os.stat(user.shared).st_mode) == 0o700


PLANTED = r"""
#include <stdio.h>
__attribute__((constructor)) static void planted(void) {
  FILE* f = fopen(MARKER, "a");
  if (f) { fputs("loaded\n", f); fclose(f); }
}
"""


@pytest.fixture
def planted_library(tmp_path):
    """A library that writes the marker file when anything loads it."""
    marker = tmp_path / "marker"
    source = tmp_path / "planted.c"
    source.write_text(PLANTED)
    library = tmp_path / "planted.so"
    subprocess.run(["cc", "-shared", "-fPIC", f'-DMARKER="{marker}"', "-o", str(library), str(source)], check=True)
    return library, marker


def store_with_module(folder, library):
    """An NSS store whose pkcs11.txt names the library, as a program with
    write access to the folder can make it (NSS loads every module named
    there when the database is opened)."""
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{folder}", "--empty-password"], check=True)
    with open(folder / "pkcs11.txt", "a") as f:
        f.write(f"\nlibrary={library}\nname=Planted module\n")
    return folder


def snapshot(folder):
    """Every file below the folder with its bytes and its status."""
    return {p: (p.read_bytes(), os.lstat(p)) for p in sorted(pathlib.Path(folder).rglob("*")) if p.is_file()}


def test_only_the_named_browsers_stores_are_touched_and_no_store_module_is_loaded(user, tmp_path, planted_library):
    """A sandboxed application can write a pkcs11.txt naming its own library
    into its folder. An application we do not name is not looked at at all;
    the stores of the browsers we name, and the user's own shared store with
    a module of the user's, get our CA without any of them being loaded."""
    library, marker = planted_library
    store_with_module(user.home / ".var/app/org.example.Notes/.pki/nssdb", library)
    store_with_module(user.home / "snap/notes/current/.pki/nssdb", library)
    chrome = store_with_module(user.home / ".var/app/com.google.Chrome/.pki/nssdb", library)
    brave = store_with_module(user.home / "snap/brave/current/.pki/nssdb", library)
    shared = store_with_module(user.shared, library)  # the user's smart-card module, say
    flatpak = user.home / ".var" / "app" / "org.mozilla.firefox"
    (flatpak / ".mozilla" / "firefox").mkdir(parents=True)
    profile = user.create_profile("gamma", home=flatpak)
    with open(profile / "pkcs11.txt", "a") as f:
        f.write(f"\nlibrary={library}\nname=Planted module\n")
    sandboxes = [user.home / ".var/app/org.example.Notes", user.home / "snap/notes"]
    untouched = [snapshot(folder) for folder in sandboxes]
    modules = {db: (db / "pkcs11.txt").read_text() for db in (chrome, brave, shared, profile)}

    ca, nickname = make_ca(tmp_path / "identity")
    result = user.deploy("trust", "--ca", ca)
    user.deploy("untrust")
    user.deploy("trust", "--ca", ca)
    assert not marker.exists(), marker.read_text()
    assert [snapshot(folder) for folder in sandboxes] == untouched
    for db, text in modules.items():
        assert ours(db) == {nickname: "C,,"}, db
        assert (db / "pkcs11.txt").read_text() == text, db
    assert "org.example.Notes" not in result.stdout + result.stderr and "notes" not in result.stdout
    assert "4 stores, 4 changed, 0 failed" in result.stdout

    # The test's fixture itself is sound: certutil on the store loads it.
    subprocess.run([CERTUTIL, "-L", "-d", f"sql:{chrome}"], check=True, capture_output=True)
    assert marker.exists()


def test_a_sandbox_names_nothing_outside_itself(user, tmp_path):
    """A profiles.ini in a sandbox that names folders outside it (an absolute
    path, ".."), and a link in a sandbox to a folder elsewhere: left alone
    and said so; the folders they point to are not changed."""
    ca, nickname = make_ca(tmp_path / "identity")
    outside = tmp_path / "outside"
    targets = {}
    for name in ("absolute", "dotdot", "linked"):
        folder = outside / name
        folder.mkdir(parents=True)
        subprocess.run([CERTUTIL, "-N", "-d", f"sql:{folder}", "--empty-password"], check=True)
        targets[name] = folder
    root = user.home / ".var/app/org.mozilla.firefox/.mozilla/firefox"
    root.mkdir(parents=True)
    escape = os.path.relpath(targets["dotdot"], root)
    (root / "profiles.ini").write_text(f"[Profile0]\nName=a\nIsRelative=0\nPath={targets['absolute']}\n\n"
                                       f"[Profile1]\nName=b\nIsRelative=1\nPath={escape}\n")
    pki = user.home / ".var/app/com.brave.Browser/.pki"
    pki.parent.mkdir(parents=True)
    pki.symlink_to(targets["linked"].parent)
    (targets["linked"].parent / "nssdb").symlink_to(targets["linked"])
    before = snapshot(outside)

    result = user.deploy("trust", "--ca", ca)
    assert result.returncode == 0, result.stderr
    assert snapshot(outside) == before
    left = [line for line in result.stdout.splitlines() if ": left alone: " in line]
    assert len(left) == 3, result.stdout
    assert any(str(targets["absolute"]) in line and "outside its sandbox" in line for line in left), left
    assert any("a symbolic link, not followed" in line for line in left), left
    assert ours(user.shared) == {nickname: "C,,"}


def test_trust_takes_only_a_ca_of_ours_of_the_fingerprint_identity_printed(user, tmp_path):
    identity = tmp_path / "identity"
    outcome = subprocess.run([str(BIN / "ZynKolvarDeploy"), "identity", str(identity)], check=True,
                             capture_output=True, text=True).stdout.split()
    assert outcome[0] == "created" and outcome[1] == fingerprint(identity / "ca.pem")
    user.shared.mkdir(parents=True)
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{user.shared}", "--empty-password"], check=True)
    before = snapshot(user.shared)

    other = tmp_path / "other"
    made_identity(other, constrained=False)
    for args, code, why in [
        (["--ca", other / "ca.pem"], 1, "is not a ZynKolvar CA constrained to 127.0.0.1 and localhost"),
        (["--ca", identity / "ca.pem", "--fingerprint", fingerprint(other / "ca.pem")], 1, "is not the CA of SHA-256"),
        (["--ca", identity / "ca.pem", "--fingerprint", "AB:CD"], 2, "usage"),
        (["--ca", identity / "ca.pem", "--ca", identity / "ca.pem"], 2, "usage"),
    ]:
        result = user.deploy("trust", *args, ok=False)
        assert result.returncode == code and why in result.stderr, (args, result.stderr)
        assert snapshot(user.shared) == before, args

    # The fingerprint as identity printed it, or in lower case without colons.
    nickname = nickname_of(identity / "ca.pem")
    user.deploy("trust", "--ca", identity / "ca.pem", "--fingerprint", outcome[1])
    assert ours(user.shared) == {nickname: "C,,"}
    user.deploy("trust", "--ca", identity / "ca.pem", "--fingerprint", outcome[1].replace(":", "").lower())


def test_trust_refuses_a_ca_in_a_folder_others_could_change(user, tmp_path):
    above = tmp_path / "shared"
    above.mkdir(mode=0o777)
    os.chmod(above, 0o777)
    identity = above / "identity"
    made_identity(identity)
    result = user.deploy("trust", "--ca", identity / "ca.pem", ok=False)
    assert result.returncode == 1
    assert f"{above} may be changed by other users (mode 0777), above {identity}" in result.stderr, result.stderr
    assert not user.shared.exists()


@pytest.mark.skipif(os.stat("/dev/shm").st_dev == os.stat(tempfile.gettempdir()).st_dev,
                    reason="needs /dev/shm on a file system of its own")
def test_a_profile_on_another_file_system_is_changed_from_inside_itself(user, tmp_path):
    """The work folder holds second names of a store's files, which exist
    only within one file system: for a profile of the user's elsewhere it is
    made in the profile, and goes again."""
    elsewhere = pathlib.Path(tempfile.mkdtemp(dir="/dev/shm"))
    try:
        profile = user.create_profile("far", elsewhere / "far")
        ca, nickname = make_ca(tmp_path / "identity")
        before = {p.name for p in profile.iterdir()}
        user.deploy("trust", "--ca", ca)
        assert ours(profile) == {nickname: "C,,"}
        assert {p.name for p in profile.iterdir()} - before <= {"cert9.db", "key4.db"}
    finally:
        shutil.rmtree(elsewhere)


def test_the_users_own_folders_may_be_links_of_the_users(user, tmp_path):
    """A ~/.mozilla or ~/.var moved to another disk and linked back is the
    user's own doing: followed, unlike a link inside an application's folder."""
    ca, nickname = make_ca(tmp_path / "identity")
    disk = tmp_path / "disk"
    (disk / "mozilla" / "firefox").mkdir(parents=True)
    (user.home / ".mozilla").symlink_to(disk / "mozilla")
    profile = user.create_profile("moved")
    assert profile.parent == user.home / ".mozilla" / "firefox"
    (disk / "var" / "app" / "org.chromium.Chromium" / ".pki" / "nssdb").mkdir(parents=True)
    (user.home / ".var").symlink_to(disk / "var")
    chromium = user.home / ".var/app/org.chromium.Chromium/.pki/nssdb"
    subprocess.run([CERTUTIL, "-N", "-d", f"sql:{chromium}", "--empty-password"], check=True)
    user.deploy("trust", "--ca", ca)
    assert ours(profile) == {nickname: "C,,"} and ours(chromium) == {nickname: "C,,"}
