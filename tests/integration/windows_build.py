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
