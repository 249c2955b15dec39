"""ZynMonitorRestart: ends this user's tray monitors and starts the one of
its install folder, then shows its box (answered with xdotool). The Linux
build, and the Windows build under Wine (its install folder ZYN\\Kolvar under
the prefix's Program Files; Wine runs every program as one user)."""
import subprocess

import pytest

from conftest import NOBODY, pids_of, wait_for

BOTH = pytest.mark.parametrize("system", ["linux", "windows"], indirect=True)


def run_restart(system, desktop, tool, env=None):
    process = subprocess.Popen(system.command(tool), env=env or system.env(desktop.env), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    assert desktop.answer_box(timeout=20), "no message box"
    return process.wait(timeout=20)


def desktop_of(system, request):
    return system.desktop if system.windows else request.getfixturevalue("desktop")


def started_monitors(system, install, log):
    """The monitors the tool started: by their executable on Linux, by the stand-in's log
    (inherited from the tool) under Wine."""
    if not system.windows:
        return pids_of(install.path / "ZynKolvarMonitor")
    lines = log.read_text().splitlines() if log.exists() else []
    return [line for line in lines if line.startswith("pid ")]


@BOTH
def test_with_no_monitor_running_it_starts_one(system, request, install, tmp_path):
    desktop = desktop_of(system, request)
    tool = install.copy(system.program("ZynMonitorRestart"))
    install.copy(system.stand_in, "ZynKolvarMonitor" + system.suffix)
    log = tmp_path / "started.log"
    env = dict(system.env(desktop.env), ZK_STANDIN_LOG=system.path(log))
    assert run_restart(system, desktop, tool, env) == 0
    assert wait_for(lambda: started_monitors(system, install, log), timeout=10)


@BOTH
def test_it_ends_the_running_monitors_of_this_user_only(system, request, install, tmp_path):
    desktop = desktop_of(system, request)
    tool = install.copy(system.program("ZynMonitorRestart"))
    mine = [install.start("ZynKolvarMonitor"), install.start("ZYNKOLVARMONITOR")]
    longer = install.start("ZynKolvarMonitorX")
    others = None if system.windows else install.start("ZynKolvarMonitor", uid=NOBODY)
    log = tmp_path / "started.log"
    env = dict(system.env(desktop.env), ZK_STANDIN_LOG=system.path(log))
    before = set(started_monitors(system, install, log))
    assert run_restart(system, desktop, tool, env) == 0
    for m in mine:
        assert wait_for(lambda: not m.alive(), timeout=5)
        assert m.log()[-1] == "term"
    assert longer.alive()
    assert others is None or others.alive()
    new = wait_for(lambda: set(started_monitors(system, install, log)) - before, timeout=10)
    assert len(new) == 1


@BOTH
def test_with_the_monitor_file_missing_it_reports_failure_after_ending_it(system, request, install):
    desktop = desktop_of(system, request)
    tool = install.copy(system.program("ZynMonitorRestart"))
    running = install.start("ZynKolvarMonitor")
    (install.path / ("ZynKolvarMonitor" + system.suffix)).unlink()
    assert run_restart(system, desktop, tool) == 1
    assert wait_for(lambda: not running.alive(), timeout=5)
