"""The agent binary over real TLS: listener, HTTP exchange, dispatch frame,
single instance, settings and the diagnostic log."""
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import (BIN, CHROME_UA, IE_UA, WINDOWS_BIN, Agent, agent_command, agent_env, launch, wait_for_port, write_conf,
                      write_private)

PREFLIGHT = (b"HTTP/1.1 200 OK\r\nServer: Apache/2.0.61 (Unix)\r\nAccess-Control-Allow-Origin: * \r\n"
             b"Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nContent-Length: 0\r\n"
             b"Access-Control-Allow-Headers: X-PINGOTHER\r\nContent-Type: text/plain\r\n\r\n")


def test_preflight_answer_is_byte_exact(agent):
    answer = agent.request(b"OPTIONS /ZynKolvar HTTP/1.1\r\nHost: x\r\nUser-Agent: " + CHROME_UA.encode() +
                           b"\r\nAccess-Control-Request-Method: GET\r\n\r\n")
    assert answer == PREFLIGHT


def test_command_answer_template(agent):
    answer = agent.call("mth", "GetVersionFlag", raw=True)
    assert answer == PREFLIGHT.replace(b"Content-Length: 0", b"Content-Length: 1") + b"2"


@pytest.mark.parametrize("request_bytes", [
    b"GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nHost: x\r\n\r\n",
    b"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n",
    # The header name is matched exactly.
    b"GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nuser-agent: Chrome\r\n\r\n",
])
def test_no_user_agent_no_answer(agent, request_bytes):
    assert agent.request(request_bytes) == b""


def test_modes(agent):
    assert agent.call("set", "Anything") == "0"
    assert agent.call("Set", "Anything") == "0"
    assert agent.call("Get", "GetAPIVersion") == "1.0.0.9"
    assert agent.call("MTH", "GetVersionFlag") is None      # not a mode: no answer
    assert agent.call("xyz", "GetVersionFlag") is None
    assert agent.call("mth", "NoSuchCommand") == ""
    assert agent.call("get", "NoSuchGetter") == ""
    # a1 present, a2 missing
    answer = agent.get([("a0", "x"), ("a1", "mth")], {"User-Agent": CHROME_UA})
    assert answer.endswith(b"\r\n\r\n4099")


def test_identification_getters_need_no_origin(agent):
    echo = agent.call("get", "AtmEcho", origin="https://evil.example", a0="https://evil.example/")
    ident, _, token = echo.partition(";;")
    assert ident == "ZYNKolvar497034827"
    assert len(token) == 32 and all(c in "0123456789ABCDEF" for c in token)
    assert agent.call("get", "AtmEcho") != echo
    assert agent.call("get", "GetAPIVersion", origin="") == "1.0.0.9"


@pytest.mark.parametrize("origin,a0,allowed", [
    ("https://www.zyn-demo.localhost", "https://www.zyn-demo.localhost/p.html", True),
    ("http://Shop.ZYN-DEMO.localhost:8443", "http://shop.zyn-demo.localhost:8443/x", True),
    ("https://www.zyn-demo.localhost.evil.example", "https://www.zyn-demo.localhost/p", False),
    ("https://evil.example", "https://www.zyn-demo.localhost/p", False),
    ("", "https://www.zyn-demo.localhost/p", False),
    ("https://www.zyn-demo.localhost", "https://evil.example/", False),
    ("https://www.zyn-demo.localhost", "", False),
    ("ftp://www.zyn-demo.localhost", "https://www.zyn-demo.localhost/p", False),
])
def test_origin_check(agent, origin, a0, allowed):
    assert agent.call("mth", "GetVersionFlag", origin=origin, a0=a0) == ("2" if allowed else "4355")


def test_refused_getter_answers_empty_and_keeps_4355(agent):
    assert agent.call("mth", "GetLastError") == "0"
    assert agent.call("get", "GetRespData", origin="https://evil.example") == ""
    assert agent.call("mth", "GetLastError") == "4355"


def test_refused_origin_json_for_ie_families(agent):
    assert agent.call("mth", "BHOCommon", user_agent=IE_UA, origin="https://evil.example") == '{ "rtnCode":4355}'
    assert agent.call("mth", "GetLastError", user_agent=IE_UA, origin="https://evil.example") == "4355"


def test_parameters_must_be_a_gap_free_series(agent):
    # a0, a1, a2 and a4: only a0..a3 are looked up, so a4 is never seen.
    answer = agent.get([("a0", "x"), ("a1", "get"), ("a2", "GetAPIVersion")], {"User-Agent": CHROME_UA},
                       path="/")  # "/?" yields no parameters at all
    assert answer.endswith(b"\r\n\r\n4099")


def listening_blocker():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # bind despite TIME_WAIT
    return s


def test_port_fallback_when_first_port_taken(start_agent):
    blocker = listening_blocker()
    try:
        blocker.bind(("127.0.0.1", 53247))
        blocker.listen(1)
        agent = start_agent()
        assert agent.port == 53248
        assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
    finally:
        blocker.close()


def test_client_without_tls_then_normal_request(agent):
    with socket.create_connection(("127.0.0.1", agent.port), timeout=10) as s:
        s.sendall(b"GET / HTTP/1.1\r\nUser-Agent: x\r\n\r\n")
        try:
            assert s.recv(100) in (b"",) or True
        except ConnectionResetError:
            pass
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"


def test_stalled_client_does_not_block_the_agent(agent):
    stalled = socket.create_connection(("127.0.0.1", agent.port), timeout=30)
    try:
        start = time.time()
        assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
        assert time.time() - start < 25
    finally:
        stalled.close()


def test_post_with_long_body_is_read_to_its_end(agent):
    body = b"x" * 70000
    head = (f"POST /ZynKolvar?a0=x&a1=get&a2=GetAPIVersion HTTP/1.1\r\nHost: x\r\nUser-Agent: {CHROME_UA}\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    answer = agent.request(head + body)
    assert answer.endswith(b"\r\n\r\n1.0.0.9")


@pytest.mark.parametrize("overrides,setting", [
    ({"origin_suffix": ".too-short.local"}, "origin_suffix"),
    ({"origin_suffix": "xzyn-demo.localhost"}, "origin_suffix"),
    ({"home_issuer": "12AB5678"}, "home_issuer"),
    ({"blob_key": None}, "blob_key"),
    ({"tls_certificate_file": "/nonexistent/cert.pem"}, "tls_certificate_file"),
    ({"store_iv": "short"}, "store_iv"),
])
def test_bad_setting_stops_agent_with_one_line(deployment, tmp_path, overrides, setting):
    conf = write_conf(deployment, tmp_path, overrides)
    result = subprocess.run(agent_command("--config", conf), capture_output=True, text=True, timeout=60,
                            env=agent_env())
    assert result.returncode != 0
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and setting in lines[0], result.stderr


def test_key_text_over_limit_stops_agent(deployment, tmp_path):
    big = tmp_path / "big-key.pem"
    write_private(big, (deployment.dir / "tls" / "agent-key.pem").read_text() + "#" * 3000)
    conf = write_conf(deployment, tmp_path, {"tls_private_key_file": str(big)})
    result = subprocess.run(agent_command("--config", conf), capture_output=True, text=True, timeout=60,
                            env=agent_env())
    assert result.returncode != 0 and "tls_private_key_file" in result.stderr


def test_key_text_with_backslash_n_pairs_loads(start_agent, deployment, tmp_path):
    pem = (deployment.dir / "tls" / "agent-key.pem").read_text()
    escaped = tmp_path / "escaped-key.pem"
    write_private(escaped, pem.replace("\n", "\\n"))
    agent = start_agent({"tls_private_key_file": str(escaped)})
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"


def test_limit_is_on_the_prepared_key_text_not_the_files(start_agent, deployment, tmp_path):
    tls = deployment.dir / "tls"
    # A certificate file beyond 3600 bytes (leaf, then the CA, then a note).
    chain = tmp_path / "chain.pem"
    chain.write_text((tls / "agent-cert.pem").read_text() + (tls / "ca.pem").read_text() + "# " + "c" * 4000 + "\n")
    assert chain.stat().st_size > 3600
    # A key file beyond 3600 bytes whose backslash-n pairs leave less than that.
    pem = (tls / "agent-key.pem").read_text().replace("\n", "\\n")
    key = tmp_path / "padded-key.pem"
    write_private(key, pem + "\\n" * ((3599 - len(pem) + pem.count("\\n")) - 10))
    raw = key.stat().st_size
    assert raw > 3600 and raw - key.read_text().count("\\n") < 3600
    agent = start_agent({"tls_certificate_file": str(chain), "tls_private_key_file": str(key)})
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"


def test_settings_in_a_folder_named_in_chinese(deployment, tmp_path):
    """--config names its file in UTF-8 on Linux and in UTF-16 on Windows's
    command line; either way the agent reads it, and the folders it names."""
    folder = tmp_path / "網路銀行 設定"
    docs = folder / "我的文件"
    docs.mkdir(parents=True)
    (docs / "loginfo.ini").write_text('{ "debug" : "YES" }')
    conf = write_conf(deployment, folder, {"documents_dir": str(docs), "appdata_dir": str(folder / "應用程式")})
    agent = Agent(None, None, docs, deployment, conf)
    agent.process = launch(conf)
    try:
        agent.port = wait_for_port(agent.process)
        assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
        agent.call("mth", "GetVersionFlag")
        assert "  [Function=GetVersionFlag,result=2]" in agent.log_text()
    finally:
        agent.stop()


def stand_in(tmp_path, name):
    """A process whose executable is called `name` (a copy of sleep)."""
    exe = tmp_path / name
    shutil.copy("/bin/sleep", exe)
    return subprocess.Popen([str(exe), "60"])


def stubborn_stand_in(folder, name):
    """A process whose executable is called `name` that ignores SIGTERM (a
    copy of sh in a loop)."""
    folder.mkdir()
    exe = folder / name
    shutil.copy("/bin/sh", exe)
    process = subprocess.Popen([str(exe), "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"],
                               stdout=subprocess.PIPE, text=True)
    assert process.stdout.readline() == "ready\n"
    return process


def test_newest_copy_ends_older_ones(start_agent, tmp_path):
    """A second agent of the same user ends the first (and, on Linux, the
    stand-ins under the agent's name, any case, that ignore or obey the
    request; the Windows agent's process list is Wine's, without them)."""
    first = start_agent()
    stand_ins = WINDOWS_BIN is None
    if stand_ins:
        shouting = stand_in(tmp_path, "ZYNKOLVARAGENT")
        stubborn = stubborn_stand_in(tmp_path / "stubborn", "ZynKolvarAgent")
        longer = stand_in(tmp_path, "ZynKolvarAgentTest")
    try:
        began = time.time()
        second = start_agent()
        elapsed = time.time() - began
        # Asked to end, the older agent released the reader and its keys and
        # exited by itself; a copy that ignores the request is killed.
        assert first.process.wait(timeout=10) == 0
        if stand_ins:
            assert shouting.wait(timeout=10) == -signal.SIGTERM
            assert stubborn.wait(timeout=10) == -signal.SIGKILL
            assert longer.poll() is None
        # A pause of a second after each copy ended, 100 ms before listening.
        assert elapsed >= (3.1 if stand_ins else 1.1)
        assert second.port == 53247
        assert second.call("get", "GetAPIVersion") == "1.0.0.9"
    finally:
        for process in (longer, shouting, stubborn) if stand_ins else ():
            if process.poll() is None:
                process.kill()
                process.wait()


NOBODY = 65534


def as_nobody(*command):
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *map(str, command)]


ANSWERED_BY = r"""
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
with ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15)) as s:
    s.sendall(b"GET /ZynKolvar?a0=x&a1=get&a2=GetAPIVersion HTTP/1.1\r\nHost: x\r\nUser-Agent: x\r\n\r\n")
    data = b""
    while chunk := s.recv(65536):
        data += chunk
print(data.rsplit(b"\r\n\r\n", 1)[-1].decode())
"""


@pytest.mark.linux_only("Wine runs every program as the one Windows user; there is no agent of another user")
@pytest.mark.skipif(os.geteuid() != 0, reason="running an agent as another user needs root")
def test_an_agent_of_another_user_keeps_running(start_agent):
    """An agent started as root ends only root's older copies: the agent of
    another user on the same machine serves on."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="zk-other-user-"))
    try:
        folder.chmod(0o755)
        home = folder / "home"
        home.mkdir()
        os.chown(home, NOBODY, NOBODY)
        programs = {name: shutil.copy(BIN / name, folder / name) for name in ("ZynKolvarDeploy", "ZynKolvarAgent")}
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"))
        subprocess.run(as_nobody(programs["ZynKolvarDeploy"], "init", home / "deployment"), env=env, check=True,
                       stdout=subprocess.DEVNULL, cwd="/")
        theirs = subprocess.Popen(as_nobody(programs["ZynKolvarAgent"], "--config", home / "deployment" / "agent.conf"),
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")
        try:
            their_port = wait_for_port(theirs)
            ours = start_agent()
            assert ours.port != their_port
            assert ours.call("get", "GetAPIVersion") == "1.0.0.9"
            assert theirs.poll() is None
            asked = subprocess.run(as_nobody("/usr/bin/python3", "-c", ANSWERED_BY, their_port), capture_output=True,
                                   text=True, timeout=60, cwd="/")
            assert asked.stdout.strip() == "1.0.0.9", asked.stderr
        finally:
            theirs.kill()
            theirs.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def test_all_ports_taken_ends_agent(deployment, tmp_path):
    blockers = []
    try:
        for port in range(53247, 53257):
            s = listening_blocker()
            s.bind(("127.0.0.1", port))
            s.listen(1)
            blockers.append(s)
        conf = write_conf(deployment, tmp_path, {"documents_dir": str(tmp_path)})
        result = subprocess.run(agent_command("--config", conf), capture_output=True, text=True, timeout=60,
                                env=agent_env())
        assert result.returncode != 0
    finally:
        for s in blockers:
            s.close()


def test_log_switch_and_result_lines(agent):
    docs = agent.documents
    agent.call("mth", "GetVersionFlag")
    assert agent.log_text() == ""
    (docs / "loginfo.ini").write_text('{ "debug" : "YES" }')
    agent.call("mth", "GetVersionFlag")
    agent.call("mth", "GetReaderNumber")
    text = agent.log_text()
    lines = text.split("\r\n")
    assert lines[-1] == ""
    assert lines[0].endswith("  [Function=GetVersionFlag,result=2]")
    assert lines[1].endswith("  [Function=GetReaderNumber,result=0]")
    assert len(lines[0]) == len("2026-01-01 00:00:00  [Function=GetVersionFlag,result=2]")
    (docs / "loginfo.ini").unlink()
    agent.call("mth", "GetLastError")
    assert "GetLastError" not in agent.log_text()


def test_first_request_resets_monthly_log(start_agent, tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    (docs / "loginfo.ini").write_text('{"Debug":"Yes"}')
    first = start_agent(documents=docs)
    first.call("mth", "GetVersionFlag")
    first.stop()
    second = start_agent(documents=docs)
    second.call("mth", "GetReaderNumber")
    text = second.log_text()
    assert "GetReaderNumber" in text and "GetVersionFlag" not in text
