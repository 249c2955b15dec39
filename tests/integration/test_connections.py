"""Connection handling of the real agent over real TLS: peers that hang up,
slow, silent and trickling clients, incomplete requests, a long command with
requests waiting behind it, floods of connections and other users' processes."""
import os
import pathlib
import select
import signal
import socket
import ssl
import struct
import subprocess
import threading
import time

import pytest

from conftest import CHROME_UA

GET_VERSION = ("GET /ZynKolvar?a0=x&a1=get&a2=GetAPIVersion HTTP/1.1\r\nHost: x\r\n"
               f"User-Agent: {CHROME_UA}\r\n\r\n").encode()
ECHO = ("GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nHost: x\r\n"
        f"User-Agent: {CHROME_UA}\r\n\r\n").encode()


class TlsPipe:
    """TLS through memory buffers over a plain socket, so that a test decides
    what happens on the TCP side (half-close, reset, byte by byte)."""

    def __init__(self, agent, timeout=20):
        self.sock = socket.create_connection(("127.0.0.1", agent.port), timeout=timeout)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = agent.ctx.wrap_bio(self.incoming, self.outgoing, server_hostname="localhost")
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._flush()
                data = self.sock.recv(65536)
                if not data:
                    raise ConnectionError("closed during the handshake")
                self.incoming.write(data)
        self._flush()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def send(self, data):
        self.tls.write(data)
        self._flush()

    def half_close(self):
        self.sock.shutdown(socket.SHUT_WR)

    def read_all(self):
        """Every byte the agent sends until it closes."""
        chunks = []
        while True:
            try:
                chunk = self.tls.read(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                continue
            except ssl.SSLWantReadError:
                pass
            except ssl.SSLError:
                break
            try:
                data = self.sock.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if data:
                self.incoming.write(data)
            else:
                self.incoming.write_eof()
        return b"".join(chunks)

    def close(self, reset=False):
        if reset:  # SO_LINGER 0: the close sends RST
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def client_hello(agent):
    """The first flight of a TLS client, as bytes."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = agent.ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    with pytest.raises(ssl.SSLWantReadError):
        tls.do_handshake()
    return outgoing.read()


def body(answer):
    head, sep, rest = answer.partition(b"\r\n\r\n")
    assert sep and head.startswith(b"HTTP/1.1 200 OK"), answer
    return rest.decode()


def closed_by_peer(sock):
    """True once the agent has closed the connection (without waiting)."""
    if not select.select([sock], [], [], 0)[0]:
        return False
    try:
        return sock.recv(65536) == b""
    except (ConnectionResetError, BlockingIOError):
        return True


def test_peers_that_hang_up_never_end_the_agent(agent):
    for i in range(40):
        if i % 4 == 3:
            # Half a handshake, then a reset.
            raw = socket.create_connection(("127.0.0.1", agent.port), timeout=10)
            raw.sendall(client_hello(agent))
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            raw.close()
            continue
        pipe = TlsPipe(agent)
        pipe.send(ECHO)
        pipe.close(reset=(i % 2 == 1))  # the answer is written to a peer that is gone
    time.sleep(0.5)
    assert agent.process.poll() is None, agent.process.returncode
    assert agent.call("get", "AtmEcho").startswith("ZYNKolvar497034827;;")


@pytest.mark.parametrize("request_bytes", [
    # A head without its blank line.
    ("GET /ZynKolvar?a0=x&a1=get&a2=GetAPIVersion HTTP/1.1\r\nHost: x\r\n"
     f"User-Agent: {CHROME_UA}\r\n").encode(),
    # A body shorter than its Content-Length.
    ("POST /ZynKolvar?a0=x&a1=get&a2=GetAPIVersion HTTP/1.1\r\nHost: x\r\n"
     f"User-Agent: {CHROME_UA}\r\nContent-Length: 100\r\n\r\n0123456789").encode(),
])
def test_incomplete_request_is_answered_when_the_peer_half_closes(agent, request_bytes):
    pipe = TlsPipe(agent)
    began = time.time()
    pipe.send(request_bytes)
    pipe.half_close()
    answer = pipe.read_all()
    assert time.time() - began < 5
    assert body(answer) == "1.0.0.9"


def test_slow_clients_hold_nothing_and_end_at_the_read_deadline(agent):
    results = {}

    def incomplete_head():
        pipe = TlsPipe(agent)
        began = time.time()
        pipe.send(GET_VERSION[:-2])  # no blank line, no half-close
        results["incomplete"] = (pipe.read_all(), time.time() - began)

    def trickle_handshake():
        began = time.time()
        hello = client_hello(agent)
        raw = socket.create_connection(("127.0.0.1", agent.port), timeout=30)
        for byte in hello:
            try:
                raw.sendall(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                break
            time.sleep(0.4)
            if closed_by_peer(raw) or time.time() - began > 30:
                break
        results["handshake"] = time.time() - began
        raw.close()

    def trickle_request():
        pipe = TlsPipe(agent)
        began = time.time()
        pipe.sock.setblocking(False)
        for byte in GET_VERSION:
            try:
                pipe.send(bytes([byte]))
            except (BrokenPipeError, ConnectionResetError):
                break
            time.sleep(0.4)
            if closed_by_peer(pipe.sock) or time.time() - began > 30:
                break
        results["request"] = time.time() - began
        pipe.close()

    silent = [socket.create_connection(("127.0.0.1", agent.port)) for _ in range(5)]
    silent_tls = [TlsPipe(agent) for _ in range(3)]
    threads = [threading.Thread(target=f) for f in (incomplete_head, trickle_handshake, trickle_request)]
    for t in threads:
        t.start()
    try:
        time.sleep(0.5)
        latencies = []
        for _ in range(10):
            began = time.time()
            assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
            latencies.append(time.time() - began)
            time.sleep(0.2)
        assert max(latencies) < 2, latencies
    finally:
        for t in threads:
            t.join(timeout=60)
        for s in silent:
            s.close()
        for p in silent_tls:
            p.close()

    answer, waited = results["incomplete"]
    assert body(answer) == "1.0.0.9"  # answered with what arrived once the deadline passed
    assert 9 <= waited < 14, waited
    # One deadline across all reads: trickled bytes do not extend it.
    assert 9 <= results["handshake"] < 14, results
    assert 9 <= results["request"] < 14, results


def test_connection_flood_is_bounded(agent):
    flood = []
    try:
        for _ in range(100):
            flood.append(socket.create_connection(("127.0.0.1", agent.port), timeout=10))
        # The agent closes what is beyond its bound as it accepts them; it
        # accepts after each admitted connection's peer check (under Wine
        # that reads the TCP table, tens of milliseconds each).
        deadline = time.time() + 30
        closed = 0
        while closed < 100 - 64 and time.time() < deadline:
            time.sleep(0.2)
            closed = sum(closed_by_peer(s) for s in flood)
        assert closed >= 100 - 64, closed
        descriptors = len(os.listdir(f"/proc/{agent.process.pid}/fd"))
        assert descriptors < 64 + 32, descriptors
    finally:
        for s in flood:
            s.close()
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"


CLIENT = r"""
import socket, ssl, sys
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
ctx.check_hostname = False
ctx.verify_mode = ssl.CERT_NONE
try:
    with ctx.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=15)) as s:
        s.sendall(sys.argv[2].encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
except (OSError, ssl.SSLError) as e:
    data = b""
print("answered" if data.endswith(b"1.0.0.9") else "refused")
"""


def run_client(agent, as_other_user):
    command = ["/usr/bin/python3", "-c", CLIENT, str(agent.port), GET_VERSION.decode()]
    if as_other_user:
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=60, cwd="/")
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@pytest.mark.linux_only("Wine's TCP table names no socket owner, so the test build serves every peer")
@pytest.mark.skipif(os.geteuid() != 0, reason="running a client as another user needs root")
def test_only_the_agents_own_user_is_served(agent):
    (agent.documents / "loginfo.ini").write_text('{ "debug" : "YES" }')
    assert run_client(agent, as_other_user=False) == "answered"
    assert run_client(agent, as_other_user=True) == "refused"
    refused = [line for line in agent.log_text().split("\r\n") if "refused" in line]
    assert len(refused) == 1 and "user 65534" in refused[0], refused
    assert run_client(agent, as_other_user=False) == "answered"


@pytest.mark.linux_only("Wine's TCP table names no socket owner, so the test build serves every peer")
def test_a_client_that_closed_its_socket_before_the_check_is_refused(agent):
    """A client socket that its process has closed (here before the agent
    could accept it) is listed by the kernel with the placeholder user 0:
    an agent that runs as root must not take that for its own user. The
    agent is held stopped while the client comes and goes."""
    (agent.documents / "loginfo.ini").write_text('{ "debug" : "YES" }')
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
    os.kill(agent.process.pid, signal.SIGSTOP)
    try:
        gone = socket.create_connection(("127.0.0.1", agent.port), timeout=10)
        gone.sendall(b"\x16\x03\x01")  # the start of a TLS record, then the client goes
        gone.close()
        time.sleep(0.5)
    finally:
        os.kill(agent.process.pid, signal.SIGCONT)
    # A normal client of the agent's user is still served.
    assert agent.call("get", "GetAPIVersion") == "1.0.0.9"
    refused = [line for line in agent.log_text().split("\r\n") if "refused" in line]
    assert len(refused) == 1 and refused[0].endswith("connection refused: the owner of the peer's socket is not known"), \
        refused


def card_pid(readers, reader):
    return int((readers._card_dir(reader) / "pid").read_text())


def test_long_command_is_answered_and_later_requests_wait_their_turn(readers, agent):
    from readers import PLAIN

    assert agent.call("mth", "ConnectCard", PLAIN) == "0"
    done = {}

    def call(name, *args):
        result = agent.call(*args)
        done[name] = (result, time.time())

    pid = card_pid(readers, PLAIN)
    os.kill(pid, signal.SIGSTOP)  # the card stops answering: the command takes as long as it does
    try:
        began = time.time()
        long_command = threading.Thread(target=call, args=("verify", "mth", "VerifyPIN", "123456"))
        long_command.start()
        time.sleep(1)
        behind = threading.Thread(target=call, args=("echo", "get", "AtmEcho"))
        behind.start()
        time.sleep(0.5)
        # The I/O side is free meanwhile: a new connection gets its handshake at once.
        shaken = time.time()
        TlsPipe(agent).close()
        assert time.time() - shaken < 2
        time.sleep(max(0.0, began + 11.5 - time.time()))
    finally:
        os.kill(pid, signal.SIGCONT)
    long_command.join(timeout=30)
    behind.join(timeout=30)
    verify, verified_at = done["verify"]
    echo, echoed_at = done["echo"]
    assert verify == "0"
    assert verified_at - began > 11
    assert echo.startswith("ZYNKolvar497034827;;")
    assert echoed_at >= verified_at - 0.05  # it waited for the command before it
