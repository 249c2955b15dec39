"""Fixtures that run the real agent binary on a deployment made by
ZynKolvarDeploy and speak real TLS to it.

    deployment            session-wide deployment folder (.dir .conf .bank .ca .origin .page)
    agent                 an agent started for one test on that deployment
    start_agent(...)      start another one (settings overrides, extra env)

The agent is the Linux build in $ZK_BIN_DIR (default build/bin). With
ZK_WINDOWS_BIN_DIR set, the same tests run against the Windows agent there
(ZynKolvarAgent.exe of the test build, build-windows-hooks/bin) under Wine
through scripts/wine-run.sh, its smart-card calls reaching the same private
pcscd through the test WinSCard bridge, and ZK_TEST_ACCEPT_UNKNOWN_PEER=1
(Wine's TCP table names no socket's owner). Tests that cannot apply to it are
marked @pytest.mark.linux_only("why") and skip with that reason.

Agent.call(mode, command, *args, ...) sends one GET with a0..aN and returns
the body text; Agent.request(raw) sends raw bytes after the TLS handshake and
returns every byte the agent wrote back.
"""
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.parse

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN = pathlib.Path(os.environ.get("ZK_BIN_DIR", ROOT / "build" / "bin"))
PORTS = list(range(53247, 53257))

CHROME_UA = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/156.0.0.0 Safari/537.36")
FIREFOX_UA = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"
IE_UA = "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"
# Edge and Opera name themselves after Chrome's words; the agent watches
# their own processes (msedge, opera) for them.
EDGE_UA = CHROME_UA + " Edg/156.0.0.0"
OPERA_UA = ("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/155.0.0.0 Safari/537.36 OPR/140.0.0.0")

WINDOWS_BIN = pathlib.Path(os.environ["ZK_WINDOWS_BIN_DIR"]) if os.environ.get("ZK_WINDOWS_BIN_DIR") else None
WINE_RUN = ROOT / "scripts" / "wine-run.sh"
# A Windows program that runs under a browser's name: the platform tests' child.
WINDOWS_STAND_IN = pathlib.Path(os.environ.get("ZK_WINDOWS_STAND_IN",
                                               ROOT / "build-windows" / "tests" / "platform_windows_child.exe"))
SERVED_UNKNOWN_PEER = "the owner of the peer's socket is not known; served (test build)"

pytest_plugins = ["readers"] if (pathlib.Path(__file__).parent / "readers.py").exists() else []


@pytest.hookimpl(tryfirst=True)  # before the tmp_path plugin reads the base folder
def pytest_configure(config):
    windows_basetemp(config)
    config.addinivalue_line("markers", "linux_only(reason): the test cannot apply to the Windows agent under Wine")


def pytest_collection_modifyitems(config, items):
    if WINDOWS_BIN is None:
        return
    for item in items:
        marker = item.get_closest_marker("linux_only")
        if marker is not None:
            reason = marker.args[0] if marker.args else "Linux only"
            item.add_marker(pytest.mark.skip(reason=f"Windows agent under Wine: {reason}"))


def agent_command(*args):
    """The agent program with args: the Linux build, or the Windows one under Wine."""
    if WINDOWS_BIN is not None:
        return [str(WINE_RUN), str(WINDOWS_BIN / "ZynKolvarAgent.exe"), *map(str, args)]
    return [str(BIN / "ZynKolvarAgent"), *map(str, args)]


def linux_paths(text):
    """A program's message with the paths in it as Linux names them: the
    Windows programs under Wine name a folder Z:\\... with backslashes."""
    return text.replace("Z:\\", "/").replace("\\", "/") if WINDOWS_BIN is not None else text


def agent_path(path):
    """A file's path as the agent names it (Wine's Z: drive for the Windows agent)."""
    if WINDOWS_BIN is not None:
        from windows_build import windows_path
        return windows_path(path)
    return str(path)


def agent_env(env=None):
    run_env = dict(os.environ)
    if WINDOWS_BIN is not None:
        run_env["ZK_TEST_ACCEPT_UNKNOWN_PEER"] = "1"
    run_env.update(env or {})
    return run_env


class Deployment:
    def __init__(self, path):
        self.dir = pathlib.Path(path)
        self.conf = self.dir / "agent.conf"
        self.bank = self.dir / "bank"
        self.ca = self.dir / "tls" / "ca.pem"
        self.origin = "https://www.zyn-demo.localhost"
        self.page = self.origin + "/bank/page.html"

    def settings_text(self):
        return self.conf.read_text()


def make_deployment(path, *extra):
    subprocess.run([str(BIN / "ZynKolvarDeploy"), "init", str(path), *extra], check=True,
                   stdout=subprocess.DEVNULL)
    return Deployment(path)


def windows_basetemp(config):
    """Under Wine the Windows agent and kit judge every folder above theirs
    by its access list, and Wine shows /tmp (mode 1777) as one that every
    user may change (Windows has no sticky folders): the tests' folders lie
    in a folder of the user's own instead."""
    if WINDOWS_BIN is not None and not config.option.basetemp:
        config.option.basetemp = str(WINDOWS_BIN.parent / "integration-tmp")


def browser_stand_in(folder, name, seconds=600):
    """A process whose executable is named like a browser's (name, e.g.
    "chrome"): a copy of sleep for the Linux agent; for the Windows agent a
    Windows program named name.exe in Wine, whose process list the agent
    reads (the platform tests' child, which says when it runs)."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    if WINDOWS_BIN is not None:
        exe = folder / f"{name}.exe"
        shutil.copy(WINDOWS_STAND_IN, exe)
        process = subprocess.Popen([str(WINE_RUN), str(exe), "ready-sleep", str(seconds * 1000)],
                                   stdout=subprocess.PIPE, text=True)
        assert process.stdout.readline().strip() == "ready", f"{exe} did not start"
        return process
    exe = folder / name
    shutil.copy("/bin/sleep", exe)
    return subprocess.Popen([str(exe), str(seconds)])


class RunningBrowser:
    """The session's stand-in browser, started again when a test's fresh Wine
    session (see fresh_wine_session) ended it."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.ensure()

    def ensure(self):
        if self.process is None or self.process.poll() is not None:
            if self.process is not None:
                self.process.wait()
            self.process = browser_stand_in(self.folder, "chrome", 86400)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


@pytest.fixture(scope="session", autouse=True)
def running_browser(tmp_path_factory):
    """The customer's browser, as the agent's browser watchers see it: a
    process whose executable is named chrome (the tests speak with Chrome's
    User-Agent). Without it every dialog and transaction command would find
    its owner browser gone."""
    browser = RunningBrowser(tmp_path_factory.mktemp("browser"))
    yield browser
    browser.stop()


@pytest.fixture(autouse=True)
def fresh_wine_session(request, running_browser):
    """With the Windows agent: a Wine session's desktop process binds to the
    X display of the program that starts it, and every later window of the
    session uses that display. So a test on an X session of its own
    (x_session) begins and ends with the prefix's wineserver ended, its
    programs first on its display; a module's X session (x_session.x_display)
    keeps its Wine session until the module ends. Other tests find the
    session's stand-in browser running (started again after such a test)."""
    own_display = WINDOWS_BIN is not None and "x_session" in request.fixturenames
    if own_display:
        from windows_build import stop_wineserver
        stop_wineserver()
    elif WINDOWS_BIN is not None:
        running_browser.ensure()
    yield
    if own_display:
        from x_session import active_display
        if active_display() is None:
            stop_wineserver()


@pytest.fixture
def start_browser(tmp_path):
    """Starts stand-ins for a customer's browser: a copy of a program (sleep
    by default) under the browser's executable name. All are ended after the
    test; a test may end one itself to close that browser. With the Windows
    agent the stand-in is a Windows program under Wine named NAME.exe (the
    stand-in browser window, on the test's X session when one runs), since
    that agent sees only the Windows process list."""
    started = []

    def start(name, program="/bin/sleep", args=("600",), env=None):
        folder = tmp_path / f"browser-{len(started)}"
        if WINDOWS_BIN is not None:
            from x_session import active_display
            display = active_display()
            if display is None and env is None:
                # No X session: a process under the browser's name is enough.
                started.append(browser_stand_in(folder, name, int(args[0]) if program == "/bin/sleep" else 600))
                return started[-1]
            # A window on the test's X display (the module's, or the one env
            # names): the first Wine program binds the session's desktop to it.
            from windows_build import browser_stand_in as browser_window, start_windows_program
            folder.mkdir()
            shutil.copy(browser_window(), folder / f"{name}.exe")
            process = start_windows_program(folder / f"{name}.exe", f"Stand-in {name}", env=env, display=display)
        elif program == "/bin/sleep" and env is None:
            started.append(browser_stand_in(folder, name, int(args[0])))
            return started[-1]
        else:
            folder.mkdir()
            shutil.copy(program, folder / name)
            process = subprocess.Popen([str(folder / name), *args], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        started.append(process)
        return process

    yield start
    for process in started:
        if process.poll() is None:
            process.kill()
            process.wait()


@pytest.fixture(scope="session")
def deployment(tmp_path_factory):
    return make_deployment(tmp_path_factory.mktemp("deployment") / "demo")


def tls_context(ca):
    ctx = ssl.create_default_context(cafile=str(ca))
    ctx.check_hostname = False  # we connect to 127.0.0.1 by address; the CA pins the chain
    return ctx


def build_query(params):
    return "&".join(f"{k}={v}" for k, v in params)


class Agent:
    def __init__(self, process, port, documents, deployment, conf):
        self.process = process
        self.port = port
        self.documents = documents
        self.deployment = deployment
        self.conf = conf
        self.ctx = tls_context(deployment.ca)

    # -- raw access -------------------------------------------------------
    def connect(self, timeout=15):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return self.ctx.wrap_socket(raw, server_hostname="localhost")

    def request(self, raw_bytes, timeout=15):
        """Send raw bytes over TLS; return all bytes until the agent closes."""
        with self.connect(timeout) as s:
            s.sendall(raw_bytes)
            chunks = []
            try:
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    chunks.append(data)
            except (ssl.SSLError, ConnectionResetError, socket.timeout):
                pass
            return b"".join(chunks)

    def get(self, params, headers=None, path="/ZynKolvar", method="GET"):
        """params: list of (name, value) already percent-encoded as needed."""
        target = path + ("?" + build_query(params) if params else "")
        lines = [f"{method} {target} HTTP/1.1", f"Host: 127.0.0.1:{self.port}"]
        for k, v in (headers or {}).items():
            lines.append(f"{k}: {v}")
        return self.request(("\r\n".join(lines) + "\r\n\r\n").encode())

    def call(self, mode, command, *args, user_agent=CHROME_UA, origin=None, a0=None, raw=False):
        """One command; returns the body (str), or None when no answer came."""
        origin = self.deployment.origin if origin is None else origin
        a0 = self.deployment.page if a0 is None else a0
        # a0 is used as received (never decoded), as pages send location.href.
        params = [("a0", urllib.parse.quote(a0, safe=":/")), ("a1", mode), ("a2", command)]
        for i, value in enumerate(args, start=3):
            params.append((f"a{i}", urllib.parse.quote(str(value), safe="")))
        headers = {}
        if user_agent is not None:
            headers["User-Agent"] = user_agent
        if origin:
            headers["Origin"] = origin
        answer = self.get(params, headers)
        if raw:
            return answer
        return body_of(answer)

    # -- life cycle -------------------------------------------------------
    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)

    def log_text(self):
        files = sorted(self.documents.glob("QOLN*.log"))
        text = files[-1].read_bytes().decode("utf-8", "replace") if files else ""
        if WINDOWS_BIN is not None:
            # The test build notes every peer of unknown owner it serves, and
            # under Wine that is every peer: the lines the tests look for are
            # the others.
            text = "".join(line for line in text.splitlines(keepends=True)
                           if not line.rstrip("\r\n").endswith(SERVED_UNKNOWN_PEER))
        return text


def body_of(answer):
    if not answer:
        return None
    head, sep, body = answer.partition(b"\r\n\r\n")
    assert sep, answer
    assert head.startswith(b"HTTP/1.1 200 OK"), head
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1))
    assert len(body) == length, (len(body), length)
    return body.decode("utf-8")


def write_conf(deployment, target_dir, overrides):
    """A copy of agent.conf with some settings replaced (None removes one).
    Relative file settings keep pointing into the deployment."""
    lines = []
    seen = set()
    for line in deployment.conf.read_text().splitlines():
        m = re.match(r"\s*#?\s*([a-z_0-9]+)\s*=\s*(.*)$", line)
        if m and not line.lstrip().startswith("#"):
            key, value = m.group(1), m.group(2)
            if key in ("tls_certificate_file", "tls_private_key_file") and not os.path.isabs(value):
                value = str(deployment.dir / value)
            if key in overrides:
                seen.add(key)
                if overrides[key] is None:
                    continue
                value = overrides[key]
            lines.append(f"{key} = {value}")
    for key, value in overrides.items():
        if key not in seen and value is not None:
            lines.append(f"{key} = {value}")
    conf = pathlib.Path(target_dir) / "agent.conf"
    write_private(conf, "\n".join(lines) + "\n")
    return conf


def write_private(path, text):
    """Writes a file readable by its owner only, as the agent wants its
    agent.conf and TLS key."""
    path = pathlib.Path(path)
    path.unlink(missing_ok=True)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    return path


def launch(conf, env=None):
    return subprocess.Popen(agent_command("--config", conf), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=agent_env(env), text=True)


def wait_for_port(process, timeout=60 if WINDOWS_BIN is not None else 20):
    deadline = time.time() + timeout
    line = ""
    while time.time() < deadline:
        line = process.stdout.readline()
        m = re.search(r"https://127\.0\.0\.1:(\d+)/", line)
        if m:
            return int(m.group(1))
        if process.poll() is not None:
            break
    raise AssertionError(f"agent did not start: {line!r} {process.stderr.read() if process.poll() is not None else ''}")


@pytest.fixture
def start_agent(deployment, tmp_path):
    started = []

    def start(settings_overrides=None, env=None, documents=None, dep=None):
        dep = dep or deployment
        work = pathlib.Path(tempfile.mkdtemp(dir=tmp_path))
        docs = pathlib.Path(documents) if documents else work / "Documents"
        docs.mkdir(parents=True, exist_ok=True)
        overrides = {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")}
        overrides.update(settings_overrides or {})
        conf = write_conf(dep, work, overrides)
        process = launch(conf, env)
        port = wait_for_port(process)
        agent = Agent(process, port, docs, dep, conf)
        started.append(agent)
        return agent

    yield start
    for agent in started:
        agent.stop()


@pytest.fixture
def agent(start_agent):
    return start_agent()
