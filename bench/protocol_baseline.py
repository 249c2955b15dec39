"""The protocol's own minimum for the card and transaction benchmarks: an
`openssl s_server` with the agent's certificate and key that answers every
request with the same bytes the agent answers, and a client that makes one
TLS connection per request, with a full handshake or resuming the session
of its last connection as a browser does.
"""
import pathlib
import socket
import ssl
import subprocess
import time

PORTS = range(54100, 54200)


class BaselineServer:
    """openssl s_server -HTTP on 127.0.0.1, serving `answer` (a whole HTTP
    answer) at PATH."""

    PATH = "/answer.http"

    def __init__(self, deployment, answer, work):
        self.www = pathlib.Path(work) / "www"
        self.www.mkdir(parents=True, exist_ok=True)
        (self.www / "answer.http").write_bytes(answer)
        self.process = None
        self.port = None
        tls = deployment.dir / "tls"
        context = ssl.create_default_context(cafile=str(deployment.ca))
        for port in PORTS:
            process = subprocess.Popen(
                ["openssl", "s_server", "-quiet", "-HTTP", "-accept", f"127.0.0.1:{port}",
                 "-cert", str(tls / "agent-cert.pem"), "-key", str(tls / "agent-key.pem")],
                cwd=self.www, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if process.poll() is not None:
                    break
                try:
                    if https_get(context, port, b"GET " + self.PATH.encode() + b" HTTP/1.1\r\n\r\n")[0] == answer:
                        self.process, self.port = process, port
                        return
                except OSError:
                    pass
                time.sleep(0.1)
            process.kill()
            process.wait()
        raise RuntimeError("openssl s_server did not start on 127.0.0.1:54100..54199")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)


def https_get(context, port, request, session=None, timeout=30):
    """One request on a new TLS connection to 127.0.0.1:port; (every byte
    until the close, the connection's session, whether `session` was
    taken up)."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with context.wrap_socket(raw, server_hostname="127.0.0.1", session=session) as s:
        s.sendall(request)
        chunks = []
        while True:
            try:
                data = s.recv(65536)
            except (ssl.SSLError, ConnectionResetError):
                break
            if not data:
                break
            chunks.append(data)
        # TLS 1.3 tickets arrive after the handshake: the session as it stands now.
        return b"".join(chunks), s.session, s.session_reused
