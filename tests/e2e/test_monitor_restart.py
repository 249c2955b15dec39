"""ZynMonitorRestart: ends this user's tray monitors and starts the one of
its install folder, then shows its box (answered with xdotool)."""
import subprocess

from conftest import BIN, NOBODY, pids_of, wait_for


def run_restart(desktop, tool):
    process = subprocess.Popen([str(tool)], env=desktop.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert desktop.answer_box(timeout=20), "no message box"
    return process.wait(timeout=10)


def test_with_no_monitor_running_it_starts_one(desktop, install):
    tool = install.copy(BIN / "ZynMonitorRestart")
    install.copy(BIN.parent / "tests" / "zk_stand_in", "ZynKolvarMonitor")
    assert run_restart(desktop, tool) == 0
    started = wait_for(lambda: pids_of(install.path / "ZynKolvarMonitor"), timeout=5)
    assert started


def test_it_ends_the_running_monitors_of_this_user_only(desktop, install):
    tool = install.copy(BIN / "ZynMonitorRestart")
    mine = [install.start("ZynKolvarMonitor"), install.start("ZYNKOLVARMONITOR")]
    others = install.start("ZynKolvarMonitor", uid=NOBODY)
    before = set(pids_of(install.path / "ZynKolvarMonitor"))
    assert run_restart(desktop, tool) == 0
    for m in mine:
        assert not m.alive()
        assert m.log()[-1] == "term"
    assert others.alive()
    new = set(pids_of(install.path / "ZynKolvarMonitor")) - before
    assert len(new) == 1


def test_with_the_monitor_file_missing_it_reports_failure_after_ending_it(desktop, install):
    tool = install.copy(BIN / "ZynMonitorRestart")
    running = install.start("ZynKolvarMonitor")
    (install.path / "ZynKolvarMonitor").unlink()
    assert run_restart(desktop, tool) == 1
    assert not running.alive()
