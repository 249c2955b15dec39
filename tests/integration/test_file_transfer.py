"""FileTransfer through the real agent under a real X session: the customer
picks the file in the agent's own file dialog ("FileTransferDlg", typed in
with xdotool), the page gets content and name enciphered under the session
key, and the bank role deciphers both. For the Windows agent under Wine
(ZK_WINDOWS_BIN_DIR) the dialog is the system's open-file dialog, the paths
those of Wine's Z: drive."""
import base64
import concurrent.futures
import os
import pathlib
import shutil
import threading
import time

import pytest

from bank_role import BankRole, tdea_cbc
from conftest import FIREFOX_UA, IE_UA, agent_path
from x_session import x_display  # noqa: F401 - fixture

LIMIT = 640 * 1024


@pytest.fixture(scope="module")
def bank(deployment):
    return BankRole(deployment.bank)


@pytest.fixture
def desktop_agent(start_agent, x_display):  # noqa: F811
    agent = start_agent(env={"DISPLAY": x_display.display, "QT_QPA_PLATFORM": "xcb"})
    (agent.documents / "loginfo.ini").write_text('{"Debug":"Yes"}')
    return agent


@pytest.fixture
def session_key(bank):
    key = os.urandom(16)
    key_text, hash_text = bank.session_key_request(key)
    return key, key_text, hash_text


def decipher(key, text):
    return tdea_cbc(key, base64.b64decode(text), encrypt=False)


def transfer(agent, x, session_key, path=None, user_agent=None, answer_box=False):
    """Runs FileTransfer; types path into the dialog (None: cancels it)."""
    _, key_text, hash_text = session_key
    kwargs = {"user_agent": user_agent} if user_agent else {}
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(agent.call, "mth", "FileTransfer", hash_text, key_text, **kwargs)
        wid = x.wait_window("FileTransferDlg")
        if path is None:
            x.key(wid, "Escape")
        else:
            x.type(wid, agent_path(path))
            x.key(wid, "Return")
        if answer_box:
            box = x.wait_window("Norvale")
            x.key(box, "Return")
        answer = future.result(timeout=60)
    assert x.gone("FileTransferDlg")
    return answer


def make_file(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(bytes((i * 7) & 0xFF for i in range(size)))
    return path


def test_file_at_the_limit_is_enciphered_with_its_name(desktop_agent, x_display, session_key, tmp_path):  # noqa: F811
    agent, x = desktop_agent, x_display
    key = session_key[0]
    path = make_file(tmp_path / "statement.pdf", LIMIT)
    assert transfer(agent, x, session_key, path) == "0"
    assert decipher(key, agent.call("get", "GetRespData")) == path.read_bytes()
    name = agent_path(path)
    assert agent.call("get", "GetClearFileName") == name
    assert decipher(key, agent.call("get", "GetEncFileName")) == name.encode("utf-16-le")
    assert agent.call("mth", "GetRespLength") == str(LIMIT)
    log = agent.log_text()
    for line in ["  [FileTransfer]", f"    FileName={name}", f"    FileSize={LIMIT}",
                 "    subBinEncipher FileData, rc=0x0", "    subBinEncipher FileName, rc=0x0",
                 f"   GetClearFileName:{name}"]:
        assert line + "\r\n" in log, line

    # Internet Explorer gets the file template. The first transfer made
    # Chrome the session's owner: release it, as a page does when it ends.
    assert agent.call("mth", "DisconnectCard", "Generic Smart Card Reader 00 00") == "0"
    small = make_file(tmp_path / "a b.txt", 5)
    answer = transfer(agent, x, session_key, small, user_agent=IE_UA)
    enc_name = agent.call("get", "GetEncFileName")
    content = agent.call("get", "GetRespData")
    # The template's clear name has every backslash turned into "/".
    assert answer == ('{ "rtnCode": 0, "clearFileLength": 5, "clearFileName":"%s",  "encFileName":"%s",  '
                      '"rspData":"%s"}' % (agent_path(small).replace("\\", "/"), enc_name, content))


def test_refusals_keep_the_previous_outputs(desktop_agent, x_display, session_key, tmp_path):  # noqa: F811
    agent, x = desktop_agent, x_display
    first = make_file(tmp_path / "first.txt", 10)
    assert transfer(agent, x, session_key, first) == "0"
    before = [agent.call("get", "GetClearFileName"), agent.call("get", "GetEncFileName"),
              agent.call("mth", "GetRespLength"), agent.call("get", "GetRespData")]

    too_large = make_file(tmp_path / "big.bin", LIMIT + 1)
    assert transfer(agent, x, session_key, too_large) == "999"
    assert f"    FileSize={LIMIT + 1}\r\n" in agent.log_text()
    # A folder whose name ends in a dot puts "./" into the path; a name with
    # a backslash after a dot holds ".\".
    dotted = make_file(tmp_path / "folder." / "x.txt", 10)
    assert transfer(agent, x, session_key, dotted) == "-1"
    backslashed = make_file(tmp_path / "a.\\b.txt", 10)
    assert transfer(agent, x, session_key, backslashed) == "-1"
    assert transfer(agent, x, session_key, None) == "-1"
    assert [agent.call("get", "GetClearFileName"), agent.call("get", "GetEncFileName"),
            agent.call("mth", "GetRespLength"), agent.call("get", "GetRespData")] == before

    empty = make_file(tmp_path / "empty.txt", 0)
    assert transfer(agent, x, session_key, empty) == str(0x1003)
    assert agent.call("mth", "GetRespLength") == "0"
    assert agent.call("get", "GetClearFileName") == before[0]


HUGE = 64 << 30  # a sparse file: no disk space, but 64 GiB to whoever trusts its size


def peak_memory_kib(agent):
    for line in pathlib.Path(f"/proc/{agent.process.pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_a_file_swapped_for_a_huge_sparse_one_is_refused_unread(desktop_agent, x_display, session_key,  # noqa: F811
                                                                  tmp_path):
    agent, x = desktop_agent, x_display
    key = session_key[0]
    small = make_file(tmp_path / "statement.pdf", 1000)
    huge = tmp_path / "huge.bin"
    with open(huge, "wb") as f:
        f.truncate(HUGE)
    assert transfer(agent, x, session_key, small) == "0"
    before = peak_memory_kib(agent)

    # Chosen as a small file, then swapped for the huge one: the size is that
    # of the file the agent opens.
    chosen = tmp_path / "chosen.pdf"
    shutil.copy(small, chosen)
    os.replace(huge, chosen)
    assert transfer(agent, x, session_key, chosen) == "999"
    assert f"    FileSize={HUGE}\r\n" in agent.log_text()

    # While the path keeps changing between the two, every transfer reads one
    # of them: the small file whole, or nothing of the huge one.
    flip = tmp_path / "flip.pdf"
    os.symlink(small, flip)
    done = threading.Event()

    def swap():
        targets, i = [small, chosen], 0
        while not done.is_set():
            link = tmp_path / f"flip-{i}"
            os.symlink(targets[i % 2], link)
            os.replace(link, flip)
            i += 1

    swapper = threading.Thread(target=swap)
    swapper.start()
    try:
        answers = [transfer(agent, x, session_key, flip) for _ in range(3)]
    finally:
        done.set()
        swapper.join()
    assert set(answers) <= {"0", "999"}, answers
    assert decipher(key, agent.call("get", "GetRespData")) == small.read_bytes()
    assert peak_memory_kib(agent) - before < 64 * 1024, "the agent took memory for the huge file"


def test_a_fifo_is_refused_unread(desktop_agent, x_display, session_key, tmp_path):  # noqa: F811
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    # The dialog lists it; the transfer refuses it with its message box
    # instead of blocking in open().
    assert transfer(desktop_agent, x_display, session_key, fifo, answer_box=True) == "1"


def test_file_dialog_closes_when_the_owner_browser_goes(desktop_agent, x_display, session_key,  # noqa: F811
                                                         start_browser):
    # The customer's Firefox; the session's Chrome stand-in keeps running.
    firefox = start_browser("firefox")
    _, key_text, hash_text = session_key
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        future = pool.submit(desktop_agent.call, "mth", "FileTransfer", hash_text, key_text,
                             user_agent=FIREFOX_UA)
        x_display.wait_window("FileTransferDlg")
        gone = time.time()
        firefox.kill()
        firefox.wait()
        assert future.result(timeout=20) == "-1"
        assert time.time() - gone < 1.0 + 2.5
    assert x_display.gone("FileTransferDlg")
