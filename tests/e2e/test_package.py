"""The Debian package (ZK_DEB, built by packaging/build-deb.sh): installed into
a throwaway root with dpkg --root, checked, removed and purged. dpkg --root
keeps the machine's own package database and folders out of it, and needs
no dependency to be installed there (--force-depends)."""
import configparser
import os
import pathlib
import subprocess
import xml.etree.ElementTree as ET

import pytest

DEB = os.environ.get("ZK_DEB")
FOLDER = "usr/lib/zynkolvar"
PROGRAMS = ["ZynKolvarAgent", "ZynKolvarMonitor", "ZynMonitorRestart", "ZynTerminateService", "ZynKolvarDeploy"]
AUTOSTART = ["etc/xdg/autostart/zynkolvar-monitor.desktop", "etc/xdg/autostart/zynkolvar-agent.desktop"]
POLICY = "usr/share/polkit-1/actions/com.norvale.zynkolvar.policy"

pytestmark = pytest.mark.skipif(not DEB, reason="ZK_DEB names no package (packaging/build-deb.sh builds it)")


def dpkg(root, *args):
    return subprocess.run(["dpkg", f"--root={root}", "--force-depends", "--force-not-root",
                           "--force-script-chrootless", "--log=/dev/null", *args],
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def root(tmp_path):
    r = tmp_path / "root"
    for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
        (r / d).mkdir(parents=True)
    (r / "var/lib/dpkg/status").touch()
    (r / "var/lib/dpkg/available").touch()
    return r


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def test_declares_what_the_programs_need():
    fields = subprocess.run(["dpkg-deb", "-f", DEB, "Depends"], capture_output=True, text=True, check=True).stdout
    for dependency in ("pcscd", "libqt6widgets6", "libqt6svg6", "libssl3", "libpcsclite1", "pkexec", "libnss3-tools"):
        assert dependency in fields


def test_installs_the_layout_and_removes_cleanly(root):
    r = dpkg(root, "-i", DEB)
    assert r.returncode == 0, r.stderr
    for program in PROGRAMS:
        path = root / FOLDER / program
        assert path.is_file() and os.access(path, os.X_OK), program

    for entry_path in AUTOSTART:
        entry = desktop_entry(root / entry_path)
        program = entry["Exec"].split()[0]
        assert program.startswith(f"/{FOLDER}/") and (root / program.lstrip("/")).is_file()
        assert entry["TryExec"] == program
        assert entry["Type"] == "Application"
    menu = desktop_entry(root / "usr/share/applications/zynkolvar-monitor.desktop")
    assert menu["Exec"] == f"/{FOLDER}/ZynKolvarMonitor"
    assert (root / "usr/share/icons/hicolor/scalable/apps" / (menu["Icon"] + ".svg")).is_file()
    validate = subprocess.run(["desktop-file-validate", root / "usr/share/applications/zynkolvar-monitor.desktop",
                               *[root / e for e in AUTOSTART]], capture_output=True, text=True)
    assert validate.returncode == 0, validate.stdout + validate.stderr

    actions = ET.parse(root / POLICY).getroot().findall("action")
    assert len(actions) == 1
    paths = [a.text for a in actions[0].findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
    assert paths == [f"/{FOLDER}/ZynTerminateService"]  # that program only, at its installed path
    assert actions[0].find("defaults/allow_active").text.startswith("auth_admin")

    r = dpkg(root, "-r", "zynkolvar")
    assert r.returncode == 0, r.stderr
    assert not (root / FOLDER).exists()
    assert not (root / POLICY).exists()
    # Removal keeps the administrator's files in /etc; purge deletes them.
    r = dpkg(root, "-P", "zynkolvar")
    assert r.returncode == 0, r.stderr
    left = [p for p in root.rglob("*") if p.is_file() and "var/lib/dpkg" not in str(p)]
    assert left == []
