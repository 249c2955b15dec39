"""Soak benchmark (run through bench/soak/run.sh): the real agent on a fresh
deployment and the reader harness with one demo card; a good-only phase,
then the same good clients beside the bad ones, each for SOAK_SECONDS.

Good clients: getters (GetAPIVersion, AtmEcho) on fresh TLS connections with
a short pause between requests, and the page's card sequence (ConnectCard,
ListEF1001Accounts, QuiryEF0001, VerifyPIN) on the virtual reader. A good
request is lost when it gets no answer or a wrong one.
Bad clients, SOAK_BAD of each kind:
  bad request  over TLS: garbage bytes, no User-Agent, an unknown command, a
               foreign origin, a 60 KB header, a body shorter than announced
  hang-up      a whole request and an immediate reset without reading, or a
               close right after the handshake
  stall        a TCP connection that sends nothing, or a TLS connection that
               sends half a request head, held for SOAK_STALL seconds
  non-TLS      a plain-text HTTP request on the TLS port

Every client is a process of its own (no interpreter lock shared between
clients, so one client's Python work never delays another's timing), and the
clients run on other cores than the agent, pcscd and the virtual card
(SOAK_AGENT_CPUS, default the first four cores this process may use; the
clients get the rest). Each phase prints the CPU the clients used (all
together and the busiest one, against one core) and the agent's CPU per
thread, so that a slow phase shows whether the agent or its load generator
was short of time. SOAK_PROFILE=FILE records the agent with perf during the
mixed phase.
"""
import multiprocessing
import os
import pathlib
import random
import resource
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))

from conftest import CHROME_UA, launch, make_deployment, tls_context, wait_for_port, write_conf  # noqa: E402
from readers import PLAIN, ReaderHarness  # noqa: E402

SECONDS = float(os.environ.get("SOAK_SECONDS", "30"))
GOOD = int(os.environ.get("SOAK_GOOD", "6"))
CARD = int(os.environ.get("SOAK_CARD", "1"))
BAD = int(os.environ.get("SOAK_BAD", "2"))
STALL = float(os.environ.get("SOAK_STALL", "12"))
TARGET = float(os.environ.get("SOAK_TARGET", "1.2"))
GOOD_TIMEOUT = 60.0  # a good request that takes longer counts as lost
PAUSE = 0.02  # between the requests of one getter client
PIN = "123456"
AGENT_CPUS = os.environ.get("SOAK_AGENT_CPUS", "")
PROFILE = os.environ.get("SOAK_PROFILE", "")


class Target:
    def __init__(self, port, deployment):
        self.port = port
        self.ctx = tls_context(deployment.ca)
        self.origin = deployment.origin
        self.page = deployment.page

    def request_text(self, mode, command, *args, user_agent=CHROME_UA, origin=None, extra=""):
        query = f"a0={self.page}&a1={mode}&a2={command}"
        for i, value in enumerate(args, start=3):
            query += f"&a{i}=" + "".join(c if c.isalnum() else f"%{ord(c):02X}" for c in str(value))
        head = f"GET /ZynKolvar?{query} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
        if user_agent:
            head += f"User-Agent: {user_agent}\r\n"
        head += f"Origin: {origin or self.origin}\r\n{extra}\r\n"
        return head.encode()

    def tls(self, timeout):
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        try:
            return self.ctx.wrap_socket(raw, server_hostname="localhost")
        except BaseException:
            raw.close()
            raise

    def exchange(self, data, timeout):
        """Sends data over a fresh TLS connection; every byte until the close."""
        with self.tls(timeout) as s:
            s.sendall(data)
            chunks = []
            while True:
                try:
                    chunk = s.recv(65536)
                except (ssl.SSLError, ConnectionResetError):
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)

    def call(self, mode, command, *args, timeout=GOOD_TIMEOUT):
        answer = self.exchange(self.request_text(mode, command, *args), timeout)
        head, sep, body = answer.partition(b"\r\n\r\n")
        if not sep or not head.startswith(b"HTTP/1.1 200 OK"):
            raise ValueError(f"no answer to {command}: {answer[:60]!r}")
        return body.decode("utf-8", "replace")


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.latency = {"getter": [], "card": []}
        self.lost = {"getter": 0, "card": 0}
        self.bad = {}
        self.first_losses = []

    def good(self, kind, seconds):
        with self.lock:
            self.latency[kind].append(seconds)

    def loss(self, kind, why):
        with self.lock:
            self.lost[kind] += 1
            if len(self.first_losses) < 5:
                self.first_losses.append(f"{kind}: {why}")

    def bad_sent(self, kind):
        with self.lock:
            self.bad[kind] = self.bad.get(kind, 0) + 1


def timed_call(target, tally, kind, check, mode, command, *args):
    began = time.monotonic()
    try:
        body = target.call(mode, command, *args)
    except (OSError, ValueError, ssl.SSLError) as error:
        tally.loss(kind, f"{command}: {error}")
        return None
    took = time.monotonic() - began
    if not check(body):
        tally.loss(kind, f"{command} answered {body!r}")
        return None
    tally.good(kind, took)
    return body


def getter_client(target, tally, until):
    while time.monotonic() < until:
        if random.random() < 0.5:
            timed_call(target, tally, "getter", lambda b: b == "1.0.0.9", "get", "GetAPIVersion")
        else:
            timed_call(target, tally, "getter", lambda b: len(b) > 10, "get", "AtmEcho")
        time.sleep(PAUSE)


def card_client(target, tally, until):
    while time.monotonic() < until:
        for command, args in [("ConnectCard", (PLAIN,)), ("ListEF1001Accounts", ()), ("QuiryEF0001", ()),
                              ("VerifyPIN", (PIN,))]:
            timed_call(target, tally, "card", lambda b: b == "0", "mth", command, *args)
        time.sleep(PAUSE)


def quietly(action):
    try:
        action()
    except (OSError, ssl.SSLError, ValueError):
        pass


def bad_request_client(target, tally, until):
    variants = [
        b"\x00\xff\x13garbage\r\n\r\n",
        target.request_text("get", "GetAPIVersion", user_agent=None),
        target.request_text("mth", "NoSuchCommand"),
        target.request_text("mth", "ListReaders", origin="https://www.evil.example"),
        target.request_text("get", "AtmEcho", extra="X-Padding: " + "p" * 60000 + "\r\n"),
        b"POST /ZynKolvar?a0=x&a1=mth&a2=ListReaders HTTP/1.1\r\nUser-Agent: " + CHROME_UA.encode()
        + b"\r\nContent-Length: 100\r\n\r\nshort",
    ]
    while time.monotonic() < until:
        data = random.choice(variants)
        tally.bad_sent("bad request")
        quietly(lambda: target.exchange(data, 15))


def hang_up_client(target, tally, until):
    request = target.request_text("get", "AtmEcho")
    while time.monotonic() < until:
        tally.bad_sent("hang-up")

        def once():
            s = target.tls(15)
            if random.random() < 0.7:
                s.sendall(request)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            s.close()

        quietly(once)
        time.sleep(0.01)


def stall_client(target, tally, until):
    while time.monotonic() < until:
        tally.bad_sent("stall")

        def once():
            if random.random() < 0.5:
                s = socket.create_connection(("127.0.0.1", target.port), timeout=15)
            else:
                s = target.tls(15)
                s.sendall(b"GET /ZynKolvar?a0=x&a1=get&a2=AtmEcho HTTP/1.1\r\nUser-")
            try:
                s.settimeout(0.2)
                end = min(until, time.monotonic() + STALL)
                while time.monotonic() < end:
                    try:
                        if s.recv(1) == b"":
                            break  # the agent gave up on us
                    except (socket.timeout, ssl.SSLError):
                        continue
            finally:
                s.close()

        quietly(once)
        time.sleep(0.01)


def plain_text_client(target, tally, until):
    request = target.request_text("get", "GetAPIVersion")
    while time.monotonic() < until:
        tally.bad_sent("non-TLS")

        def once():
            with socket.create_connection(("127.0.0.1", target.port), timeout=15) as s:
                s.sendall(request)
                while s.recv(4096):
                    pass

        quietly(once)
        time.sleep(0.01)


def cpu_list(text):
    """The cores of a list such as "0-3,8"."""
    cores = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cores.update(range(int(first), int(last or first) + 1))
    return cores


def cpu_sets():
    """(cores of the agent side, cores of the clients), or (None, None) when
    nothing is pinned (SOAK_AGENT_CPUS=none, or fewer than 8 cores)."""
    allowed = os.sched_getaffinity(0)
    if AGENT_CPUS == "none":
        return None, None
    if AGENT_CPUS:
        agent = cpu_list(AGENT_CPUS)
    elif len(allowed) >= 8:
        agent = set(sorted(allowed)[:4])
    else:
        return None, None
    clients = allowed - agent
    if not agent <= allowed or not clients:
        raise SystemExit(f"soak: SOAK_AGENT_CPUS={AGENT_CPUS} leaves no cores for the clients (allowed {allowed})")
    return agent, clients


def pin(pid, cores):
    """Every thread of a process onto the cores (threads it starts later inherit them)."""
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            os.sched_setaffinity(int(tid), cores)
        except OSError:
            pass


def thread_ticks(pid):
    """{tid: user + system clock ticks} of a process's threads."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            stat = pathlib.Path(f"/proc/{pid}/task/{tid}/stat").read_text()
        except OSError:
            continue
        fields = stat.rsplit(") ", 1)[1].split()
        out[int(tid)] = int(fields[11]) + int(fields[12])
    return out


def client_process(client, target, start_at, until, cores, sink):
    """One client in a process of its own; sends its tally and its CPU seconds."""
    if cores:
        os.sched_setaffinity(0, cores)
    random.seed()
    tally = Tally()
    delay = start_at - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    client(target, tally, until)
    use = resource.getrusage(resource.RUSAGE_SELF)
    sink.send((tally.latency, tally.lost, tally.bad, tally.first_losses, use.ru_utime + use.ru_stime))
    sink.close()


class Phase:
    """A phase's tally, merged from its clients, and the CPU figures."""

    def __init__(self):
        self.tally = Tally()
        self.client_cpu = []  # (client kind, CPU seconds)
        self.agent_threads = {}  # tid -> CPU seconds in the phase
        self.seconds = SECONDS
        self.load = ""

    def merge(self, kind, answer):
        latency, lost, bad, first_losses, cpu = answer
        for key in latency:
            self.tally.latency[key] += latency[key]
            self.tally.lost[key] += lost[key]
        for key, count in bad.items():
            self.tally.bad[key] = self.tally.bad.get(key, 0) + count
        self.tally.first_losses += first_losses[:max(0, 5 - len(self.tally.first_losses))]
        self.client_cpu.append((kind, cpu))

    def report(self, name, agent_pid):
        total = sum(cpu for _, cpu in self.client_cpu)
        kind, busiest = max(self.client_cpu, key=lambda item: item[1])
        print(f"{name}: load generator {len(self.client_cpu)} processes, CPU {total / self.seconds:.2f} cores "
              f"in all, busiest process ({kind}) {100 * busiest / self.seconds:.0f}% of a core; agent CPU "
              f"{sum(self.agent_threads.values()) / self.seconds:.2f} cores ("
              + ", ".join(f"{'main' if tid == agent_pid else f'thread {tid}'} {100 * cpu / self.seconds:.0f}%"
                          for tid, cpu in sorted(self.agent_threads.items(), key=lambda item: -item[1])
                          if cpu > 0)
              + f"); load average {self.load}")


def run_phase(target, with_bad, agent_pid, client_cores, profile=""):
    clients = [getter_client] * GOOD + [card_client] * CARD
    if with_bad:
        clients += [bad_request_client, hang_up_client, stall_client, plain_text_client] * BAD
    start_at = time.monotonic() + 0.5  # every client forked and waiting
    until = start_at + SECONDS
    fork = multiprocessing.get_context("fork")
    running = []
    for client in clients:
        receive, send = fork.Pipe(duplex=False)
        process = fork.Process(target=client_process, args=(client, target, start_at, until, client_cores, send),
                               daemon=True)
        process.start()
        send.close()
        running.append((client.__name__.removesuffix("_client"), process, receive))
    time.sleep(max(0.0, start_at - time.monotonic()))
    before = thread_ticks(agent_pid)
    recorder = None
    if profile:
        recorder = subprocess.Popen(["perf", "record", "-q", "-F", "499", "--call-graph", "dwarf,16384", "-p",
                                     str(agent_pid), "-o", profile, "--", "sleep", f"{SECONDS:g}"],
                                    stdout=subprocess.DEVNULL)
    time.sleep(max(0.0, until - time.monotonic()))
    after = thread_ticks(agent_pid)
    phase = Phase()
    phase.load = pathlib.Path("/proc/loadavg").read_text().split(" ", 3)[:3]
    phase.load = " ".join(phase.load)
    hz = os.sysconf("SC_CLK_TCK")
    phase.agent_threads = {tid: (ticks - before.get(tid, 0)) / hz for tid, ticks in after.items()}
    for kind, process, receive in running:
        if receive.poll(GOOD_TIMEOUT + STALL + 30):
            phase.merge(kind, receive.recv())
        else:
            phase.tally.loss(kind if kind in ("getter", "card") else "getter", f"{kind} client never reported")
        process.join(5)
        if process.is_alive():
            process.kill()
    if recorder:
        recorder.wait()
    return phase


def proc_figures(pid):
    """(RSS in KiB, open descriptors) of a running process, or None."""
    try:
        status = pathlib.Path(f"/proc/{pid}/status").read_text()
        rss = int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmRSS:")))
        return rss, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration):
        return None


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    sys.stdout.reconfigure(line_buffering=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="zk-soak."))
    harness = ReaderHarness(work / "readers")
    harness.start(cards={PLAIN: "demo"})
    process = None
    try:
        deployment = make_deployment(work / "deploy")
        docs = work / "Documents"
        docs.mkdir()
        conf = write_conf(deployment, work, {"documents_dir": str(docs), "appdata_dir": str(work / "appdata")})

        began = time.monotonic()
        process = launch(conf)
        port = wait_for_port(process)
        target = Target(port, deployment)
        while True:
            try:
                if target.call("get", "GetAPIVersion", timeout=5) == "1.0.0.9":
                    break
            except (OSError, ValueError, ssl.SSLError):
                pass
            if time.monotonic() - began > 30:
                raise SystemExit("soak: the agent never answered")
            time.sleep(0.005)
        startup = time.monotonic() - began
        time.sleep(1.0)
        idle = proc_figures(process.pid)

        print(f"soak: agent pid {process.pid} on 127.0.0.1:{port}; {SECONDS:g} s per phase; good clients: {GOOD} "
              f"getter, {CARD} card; bad clients: {BAD} of each kind (bad request, hang-up, stall {STALL:g} s, "
              "non-TLS)")
        print(f"start-up to first answer: {startup * 1000:.0f} ms; idle RSS {mib(idle[0])}, "
              f"{idle[1]} open descriptors")
        agent_cores, client_cores = cpu_sets()
        if agent_cores:
            for pid in [process.pid, *harness_pids(work / "readers")]:
                pin(pid, agent_cores)
            print(f"pinned: agent, pcscd and the virtual card on cores {sorted(agent_cores)}, clients on "
                  f"{sorted(client_cores)}")
        else:
            print("not pinned: agent and clients share every core")

        # Warm-up: the card connected once, every path taken once.
        warm = run_phase_short(target)
        start = proc_figures(process.pid)
        good_phase = run_phase(target, False, process.pid, client_cores)
        middle = proc_figures(process.pid)
        mixed_phase = run_phase(target, True, process.pid, client_cores, PROFILE)
        baseline, mixed = good_phase.tally, mixed_phase.tally
        time.sleep(1.0)  # let the last stalled connections go
        end = proc_figures(process.pid)
        alive = process.poll() is None

        print(f"\n{'phase':10s} {'kind':7s} {'answered':>9s} {'lost':>5s} {'p50 ms':>9s} {'p99 ms':>9s}")
        for name, tally in (("good only", baseline), ("mixed", mixed)):
            for kind in ("getter", "card"):
                lat = tally.latency[kind]
                print(f"{name:10s} {kind:7s} {len(lat):9d} {tally.lost[kind]:5d} "
                      f"{percentile(lat, 0.5) * 1000:9.1f} {percentile(lat, 0.99) * 1000:9.1f}")
        print("bad connections made in the mixed phase: "
              + ", ".join(f"{k} {v}" for k, v in sorted(mixed.bad.items()))
              + f" ({sum(mixed.bad.values()) / SECONDS:.0f}/s)")
        good_phase.report("good only", process.pid)
        mixed_phase.report("mixed", process.pid)
        if PROFILE:
            print(f"perf profile of the agent in the mixed phase: {PROFILE} (the mixed figures include perf's cost)")

        lost = sum(baseline.lost.values()) + sum(mixed.lost.values()) + warm
        answered = sum(len(v) for v in baseline.latency.values()) + sum(len(v) for v in mixed.latency.values())
        print(f"\ngood requests answered: {answered}; good requests lost: {lost} (must be 0)")
        for line in baseline.first_losses + mixed.first_losses:
            print(f"  lost: {line}")

        met = lost == 0 and alive
        for kind in ("getter", "card"):
            b, m = baseline.latency[kind], mixed.latency[kind]
            if not b or not m:
                print(f"{kind}: no ratio (no answers in one of the phases)")
                met = False
                continue
            r50 = percentile(m, 0.5) / percentile(b, 0.5)
            r99 = percentile(m, 0.99) / percentile(b, 0.99)
            ok = r50 <= TARGET and r99 <= TARGET
            met = met and ok
            print(f"{kind} latency mixed / good only: p50 {r50:.2f}, p99 {r99:.2f} "
                  f"(target <= {TARGET:g}): {'met' if ok else 'NOT met'}")

        if end is None or not alive:
            print(f"agent: ENDED during the soak (exit code {process.poll()})")
        else:
            print(f"agent RSS: start {mib(start[0])}, after the good-only phase {mib(middle[0])}, "
                  f"end {mib(end[0])} ({(end[0] - middle[0]) / 1024:+.1f} MiB in the mixed phase); open "
                  f"descriptors: start {start[1]}, after the good-only phase {middle[1]}, end {end[1]}")
        print("soak: " + ("every target met" if met else "targets NOT met"))
        return 0 if met else 1
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait(timeout=10)
        harness.stop()


def harness_pids(state_dir):
    """pcscd's and the virtual cards' pids of a running reader harness."""
    pids = []
    for line in (state_dir / "harness.env").read_text().splitlines():
        if line.startswith("PCSCD_PID=") and line[10:].strip().isdigit():
            pids.append(int(line[10:]))
    for pid_file in (state_dir / "cards").glob("*/pid"):
        try:
            pids.append(int(pid_file.read_text()))
        except (OSError, ValueError):
            pass
    return pids


def run_phase_short(target):
    """One of each good request before measuring; the number lost."""
    tally = Tally()
    until = time.monotonic()  # one round each
    getter_client(target, tally, until + 0.001)
    card_client(target, tally, until + 0.001)
    return sum(tally.lost.values())


if __name__ == "__main__":
    sys.exit(main())
