"""The Windows programs under Wine, for the integration tests.

    WINE_RUN                  scripts/wine-run.sh (runs one Windows program with the test
                              WinSCard bridge to the machine's pcscd)
    windows_program(name)     path of the cross-built program, or None: the first of
                              $ZK_WINDOWS_BIN_DIR/name, build-windows/bin/name, build-wine-probe/bin/name
    windows_skip_reason(name) why the program cannot run here, or None
"""
import os
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parents[2]
WINE_RUN = ROOT / "scripts" / "wine-run.sh"
_WINE_TOOLS = ("/usr/lib/wine/wine64", "/usr/lib/wine/wineserver64", "/usr/lib/wine/winegcc")


def windows_bin_dirs():
    explicit = os.environ.get("ZK_WINDOWS_BIN_DIR")
    return ([pathlib.Path(explicit)] if explicit else []) + [ROOT / "build-windows" / "bin",
                                                            ROOT / "build-wine-probe" / "bin"]


def windows_program(name):
    for folder in windows_bin_dirs():
        if (folder / name).is_file():
            return folder / name
    return None


def windows_skip_reason(name):
    if windows_program(name) is None:
        where = ", ".join(str(d) for d in windows_bin_dirs())
        return f"no Windows build of {name} (looked in {where}; cross-build with cmake/toolchain-mingw64.cmake)"
    for tool in _WINE_TOOLS:
        if not os.access(tool, os.X_OK):
            return f"{tool} is missing (Debian packages wine64, wine64-tools)"
    if shutil.which("pkg-config") is None or not pathlib.Path("/usr/include/PCSC/winscard.h").exists():
        return "the WinSCard bridge needs pkg-config and libpcsclite-dev"
    return None


# -- the Windows programs on a real X session (Wine's X11 driver) ---------------------------------------------
#
#    wine_cache()                 the cache folder of wine-run.sh (its prefix, tree and bridge)
#    stop_wineserver()            ends the wineserver of that prefix (and every Wine program in it)
#    windows_path(path)           a Linux path as the Windows programs name it (Wine's Z: drive)
#    browser_stand_in()           the stand-in browser program (tests/integration/wine_browser_window.c),
#                                 cross-built once into the cache
#    start_windows_program(...)   runs a Windows program through wine-run.sh
#    set_wine_dpi(dpi)            the prefix's DPI (96 = 100 %, 144 = 150 %), read by Wine programs at start

import hashlib  # noqa: E402
import subprocess  # noqa: E402

_WINESERVER = "/usr/lib/wine/wineserver64"
# The C compiler of the mingw-w64 cross toolchain (Debian names the POSIX-thread one apart).
_MINGW_CC = next((cc for cc in ("x86_64-w64-mingw32-gcc", "x86_64-w64-mingw32-gcc-posix") if shutil.which(cc)),
                 "x86_64-w64-mingw32-gcc")
_STAND_IN_SOURCE = pathlib.Path(__file__).resolve().parent / "wine_browser_window.c"


def wine_cache():
    explicit = os.environ.get("ZK_WINE_CACHE")
    if explicit:
        return pathlib.Path(explicit)
    return pathlib.Path(os.environ.get("XDG_CACHE_HOME", pathlib.Path.home() / ".cache")) / "zynkolvar"


def wine_prefix():
    """The prefix wine-run.sh runs in (ZK_WINE_PREFIX, else the cache's)."""
    explicit = os.environ.get("ZK_WINE_PREFIX")
    return pathlib.Path(explicit) if explicit else wine_cache() / "wine-prefix"


def stop_wineserver():
    if wine_prefix().is_dir():
        subprocess.run([_WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=str(wine_prefix())),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def desktop_skip_reason():
    """Why the Windows desktop programs cannot be driven here, or None."""
    why = windows_skip_reason("ZynKolvarAgent.exe")
    if why:
        return why
    if shutil.which(_MINGW_CC) is None:
        return f"{_MINGW_CC} is missing (the stand-in browser is cross-built; Debian package gcc-mingw-w64-x86-64)"
    return None


def browser_stand_in():
    source = _STAND_IN_SOURCE.read_bytes()
    digest = hashlib.sha256(source).hexdigest()[:16]
    exe = wine_cache() / "browser-stand-in" / digest / "browser.exe"
    if not exe.is_file():
        exe.parent.mkdir(parents=True, exist_ok=True)
        work = exe.with_suffix(".tmp.exe")
        subprocess.run([_MINGW_CC, "-O2", "-municode", "-mwindows", "-o", str(work), str(_STAND_IN_SOURCE)],
                       check=True)
        work.replace(exe)
    return exe


def start_windows_program(program, *args, env=None, display=None):
    run_env = dict(os.environ)
    run_env.update(env or {})
    run_env.pop("WAYLAND_DISPLAY", None)
    if display:
        run_env["DISPLAY"] = display
    return subprocess.Popen([str(WINE_RUN), str(program), *map(str, args)], env=run_env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def set_wine_dpi(dpi):
    """Sets the prefix's DPI; Wine programs started after it use it (the
    wineserver is ended first, so that the setting is read afresh)."""
    reg = wine_prefix() / "drive_c" / "windows" / "system32" / "reg.exe"
    subprocess.run([str(WINE_RUN), "--prepare"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(WINE_RUN), str(reg), "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                    "REG_DWORD", "/d", str(dpi), "/f"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=60)
    stop_wineserver()
