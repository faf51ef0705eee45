#!/usr/bin/env python3
"""Clients that come and go, in real time, against velkor_sim.

Starts velkor_sim (real time, its own port base, a scratch folder for its drives) and puts its
three ports through what PC software on a flaky network does to them:

  1. connect and close, CYCLES times on each port (the three ports at once, a cycle about every
     30 ms): nothing sent, part of a message, or a whole message (then the answer is awaited);
     closed with FIN or with RST;
  2. a fifth state client, FIFTH times, 0 to 8 ms apart (every tenth and the last one wait until
     they are served), while four others read and a motion client is in trajectory mode (each
     newcomer drops the client of slot 0);
  3. the motion client replaced REPLACE times, half of them while the old client's
     trajectory-mode start is under way;
  4. two newcomers at the same instant, PAIRS rounds on the state port (four clients read; after
     each pair slot 0's client and one newcomer are dropped and the four left must each get the
     robot status at the state period, not twice as often) and PAIRS rounds on the I/O port (one
     of the two is dropped; the other sends a read request and the first 10 bytes of a second,
     then the rest, and must get two read replies).

Then a fresh client must be served on every port, and the server is stopped with SIGTERM.

Every figure it prints is judged, on one line with its target: the cycles each client thread
did (and the exception that stopped one), answers, drops and status counts per client, the
longest connect and service times, the console's lock, forced-delete and sanitizer lines, the
descriptors, threads and memory of the server before and after, and its exit status. The exit
status is 0 when every target is met, 1 when one is not, 2 when the run itself failed.

--server-command runs another server on the three ports instead (for example the stand-in
scripts/churn_stand_in.py, which can be told to misbehave); it is given --port-base.

This is not a test: it runs in real time and takes minutes. Example:

  scripts/churn.py                       # build/all/sim/velkor_sim, reference build
  scripts/churn.py --cycles 500 --fifth 300 --replace 100 --pairs 20     # a shorter run
"""

import argparse
import os
import random
import re
import selectors
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from churn_wire import (CMD_START_TRAJ_MODE, CMD_STOP_TRAJ_MODE, JOINT_FEEDBACK, MOTION_REPLY, PING,
                        READ_IO_BIT_REPLY, RESULT_SUCCESS, ROBOT_STATUS, Wire)

HERE = os.path.dirname(os.path.abspath(__file__))

TARGET_S = 2.0             # longest connect or service time allowed
ANSWER_WAIT_S = 10.0       # how long a client waits for an answer before it counts as unanswered
RATE_LOW, RATE_HIGH = 0.5, 1.5   # statuses a state client gets, as a share of those due
READ_LEAST_S = 3.0         # the readers of phase 2 read at least this long
EXIT_WAIT_S = 10.0         # how long the server may take to end after SIGTERM
IO_ADDRESS = 10010         # a signal every build may read
STARTED = "Controller connection server running"
LOCK_WARNINGS = re.compile(r"Queue is locked up|ended holding lock")
FORCED_DELETE = re.compile(r"did not end within")
SANITIZER = re.compile(r"(Address|Leak|Thread|Memory|UndefinedBehavior)Sanitizer|: runtime error: ")


# ---- the verdict -----------------------------------------------------------------------------------


class Verdict:
    """Every figure of the run with its target and whether it was met."""

    def __init__(self):
        self.rows = []

    def add(self, figure, value, target, ok, details=()):
        details = list(details)
        if len(details) > 5:
            details = details[:5] + ["and %d more" % (len(details) - 5)]
        self.rows.append((bool(ok), figure, value, target, details))

    def count(self, figure, n, details=()):
        """A count of things that must not happen."""
        self.add(figure, str(n), "0", n == 0, details)

    def all_of(self, figure, n, of, target="all", details=()):
        self.add(figure, "%d of %d" % (n, of), target, n == of, details)

    def met(self):
        return all(r[0] for r in self.rows)

    def print(self):
        for ok, figure, value, target, details in self.rows:
            print("%-4s %-48s %-26s target %s" % ("ok" if ok else "FAIL", figure, value, target))
            for d in details:
                print("       " + d)


class Figures:
    """Longest connect and service times, shared by all client threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.connect_max = (0.0, "-")
        self.serve_max = (0.0, "-")

    def connected(self, phase, seconds):
        with self.lock:
            self.connect_max = max(self.connect_max, (seconds, phase))

    def served(self, phase, seconds):
        with self.lock:
            self.serve_max = max(self.serve_max, (seconds, phase))


# ---- clients -------------------------------------------------------------------------------------------


def connect(port, figures, phase):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(ANSWER_WAIT_S)
    t0 = time.monotonic()
    s.connect(("127.0.0.1", port))
    figures.connected(phase, time.monotonic() - t0)
    return s, t0


def connect_pair(port, figures, phase):
    """Two clients connecting at the same instant: both connects are under way before either
    has finished. ([socket, socket], start time)."""
    socks = []
    t0 = time.monotonic()
    for _ in range(2):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    for s in socks:
        sel = selectors.DefaultSelector()
        sel.register(s, selectors.EVENT_WRITE)
        ready = sel.select(ANSWER_WAIT_S)
        sel.close()
        err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
        if not ready or err != 0:
            for c in socks:
                c.close()
            raise ConnectionError("connect failed: %s" % (os.strerror(err) if err else "timed out"))
        figures.connected(phase, time.monotonic() - t0)
    return socks, t0


def close(s, rst):
    if rst:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def await_message(s, wire, want_types, deadline_s=ANSWER_WAIT_S):
    """Reads until a whole message of one of want_types arrived: (type, bytes), or None when the
    time ran out. A client the server closed raises ConnectionError; a bad length word
    ValueError."""
    buf = b""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            raise ConnectionError("closed by the server")
        buf += chunk
        msgs, buf = wire.frames(buf)
        for m in msgs:
            if m[0] in want_types:
                return m
    return None


class StateClient:
    """A state client's socket and what it got: the arrival time of each robot status, of its
    first message, and of the server's close (None while open)."""

    def __init__(self, name, sock, t0):
        self.name, self.sock, self.t0 = name, sock, t0
        self.buf = b""
        self.statuses = []
        self.first_at = None
        self.closed_at = None
        self.error = None

    def statuses_between(self, t0, t1):
        return sum(1 for t in self.statuses if t0 <= t <= t1)


class StateRoom:
    """State clients read side by side by one selector."""

    def __init__(self, wire, rng):
        self.wire, self.rng = wire, rng
        self.sel = selectors.DefaultSelector()
        self.clients = []

    def add(self, name, sock, t0):
        c = StateClient(name, sock, t0)
        sock.setblocking(False)
        self.sel.register(sock, selectors.EVENT_READ, c)
        self.clients.append(c)
        return c

    def _closed(self, c, now, error=None):
        c.closed_at, c.error = now, error
        self.sel.unregister(c.sock)
        close(c.sock, rst=self.rng.random() < 0.5)

    def pump(self, seconds, until=None):
        """Reads every open client for the given time, or until until() holds."""
        end = time.monotonic() + seconds
        while not (until and until()):
            left = end - time.monotonic()
            if left <= 0:
                return
            for key, _ in self.sel.select(timeout=left):
                c = key.data
                try:
                    chunk = c.sock.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                now = time.monotonic()
                if not chunk:
                    self._closed(c, now)
                    continue
                c.buf += chunk
                try:
                    msgs, c.buf = self.wire.frames(c.buf)
                except ValueError as e:
                    self._closed(c, now, str(e))
                    continue
                if msgs and c.first_at is None:
                    c.first_at = now
                c.statuses += [now] * sum(1 for m in msgs if m[0] == ROBOT_STATUS)

    def open_clients(self):
        return [c for c in self.clients if c.closed_at is None]

    def close_all(self):
        for c in self.open_clients():
            self.sel.unregister(c.sock)
            close(c.sock, rst=False)
        self.sel.close()


def rate_of(c, t0, t1, period_s):
    """The statuses c got in [t0, t1] and the share of those due at the state period."""
    n = c.statuses_between(t0, t1)
    due = (t1 - t0) / period_s
    return n, due, n / due if due > 0 else 0.0


def rate_ok(share):
    return RATE_LOW <= share <= RATE_HIGH


RATE_TARGET = "%.1f to %.1f of due" % (RATE_LOW, RATE_HIGH)


# ---- phase 1: connect and close on every port ----------------------------------------------------


class PortChurn(threading.Thread):
    """Connects and closes on one port; keeps its tallies and the exception that stopped it."""

    def __init__(self, kind, port, count, wire, figures, seed):
        super().__init__(daemon=True)
        self.kind, self.port, self.count, self.wire, self.figures = kind, port, count, wire, figures
        self.rng = random.Random(seed)
        self.cycles = self.connect_failed = self.awaited = self.unanswered = self.closed_first = 0
        self.exception = None

    def run(self):
        try:
            self.churn()
        except Exception as e:  # the verdict names it; the thread must not die unseen
            self.exception = "%s: %s" % (type(e).__name__, e)

    def churn(self):
        wire, rng = self.wire, self.rng
        whole = {"motion": wire.ping(), "state": wire.ping(), "io": wire.read_io_bit(IO_ADDRESS)}[self.kind]
        # A state client is served when its first message arrives; a motion or I/O client when
        # its answer does.
        answer = {"motion": (PING,), "state": None, "io": (READ_IO_BIT_REPLY,)}[self.kind]
        phase = "connect/close " + self.kind
        for _ in range(self.count):
            cycle_start = time.monotonic()
            try:
                s, t0 = connect(self.port, self.figures, phase)
            except OSError:
                self.connect_failed += 1
                self.cycles += 1
                continue
            what = rng.choice(("nothing", "part", "whole"))
            try:
                if what == "part":
                    s.sendall(whole[:rng.randint(1, len(whole) - 1)])
                elif what == "whole":
                    self.awaited += 1
                    if answer is not None:
                        s.sendall(whole)
                    if await_message(s, wire, answer or (ROBOT_STATUS, JOINT_FEEDBACK)) is None:
                        self.unanswered += 1
                    else:
                        self.figures.served(phase, time.monotonic() - t0)
            except OSError:
                self.closed_first += 1
            time.sleep(rng.uniform(0, 0.02))
            close(s, rst=rng.random() < 0.5)
            self.cycles += 1
            rest = 0.03 - (time.monotonic() - cycle_start)
            if rest > 0:
                time.sleep(rest)

    def judge(self, verdict):
        name = "phase 1 %s:" % self.kind
        verdict.add(name + " cycles done", "%d of %d" % (self.cycles, self.count), "all, no exception",
                    self.cycles == self.count and self.exception is None,
                    ["stopped by " + self.exception] if self.exception else ())
        verdict.count(name + " failed connects", self.connect_failed)
        verdict.all_of(name + " whole messages answered", self.awaited - self.unanswered, self.awaited,
                       "all within %.0f s" % ANSWER_WAIT_S)
        verdict.count(name + " clients closed by the server", self.closed_first)


def phase1(ports, args, wire, figures, verdict):
    workers = [PortChurn(k, ports[k], args.cycles, wire, figures, args.seed + n)
               for n, k in enumerate(("motion", "state", "io"))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for w in workers:
        w.judge(verdict)


# ---- phase 2: a fifth state client again and again ----------------------------------------------


def start_traj_mode(s, wire):
    s.sendall(wire.motion_ctrl(CMD_START_TRAJ_MODE))
    got = await_message(s, wire, (MOTION_REPLY,))
    return got is not None and wire.result_of(got[1]) == RESULT_SUCCESS


def phase2(ports, args, wire, figures, verdict, period_s):
    rng = random.Random(args.seed + 10)
    motion, _ = connect(ports["motion"], figures, "phase 2 motion")
    started = start_traj_mode(motion, wire)
    verdict.add("phase 2: trajectory mode started", "yes" if started else "no", "yes", started)
    room = StateRoom(wire, rng)
    readers = [room.add("reader %d" % (n + 1), *connect(ports["state"], figures, "phase 2 readers"))
               for n in range(4)]
    room.pump(0.5)
    newcomers, awaited = [], []
    for i in range(args.fifth):
        try:
            s, t0 = connect(ports["state"], figures, "phase 2 newcomers")
        except OSError:
            continue
        c = room.add("newcomer %d" % (i + 1), s, t0)
        newcomers.append(c)
        if i % 10 == 9 or i == args.fifth - 1:
            awaited.append(c)
            room.pump(TARGET_S, until=lambda: c.first_at is not None or c.closed_at is not None)
        else:
            room.pump(rng.uniform(0, 0.008))
    room.pump(max(0.5, READ_LEAST_S - (time.monotonic() - readers[-1].t0)))
    end = time.monotonic()
    for c in newcomers:
        if c.first_at is not None:
            figures.served("phase 2 newcomers", c.first_at - c.t0)

    r = readers[0]
    verdict.add("phase 2 %s (slot 0): dropped" % r.name, "yes" if r.closed_at else "no",
                "yes", r.closed_at is not None and r.error is None,
                [r.error] if r.error else ())
    for r in readers[1:]:
        if r.closed_at is not None or r.first_at is None:
            verdict.add("phase 2 %s: statuses" % r.name, "dropped" if r.closed_at else "none", RATE_TARGET,
                        False, [r.error] if r.error else ())
            continue
        n, due, share = rate_of(r, r.first_at, end, period_s)
        verdict.add("phase 2 %s: statuses" % r.name, "%d of %.0f due (%.2f)" % (n, due, share), RATE_TARGET,
                    rate_ok(share))
    verdict.all_of("phase 2: newcomers connected", len(newcomers), args.fifth)
    served = [c for c in awaited if c.first_at is not None]
    verdict.all_of("phase 2: awaited newcomers served", len(served), len(awaited),
                   "all within %.0f s (every 10th, the last)" % TARGET_S)
    others = [c for c in newcomers if c not in awaited]
    others_served = sum(1 for c in others if c.first_at is not None and c.error is None)
    others_dropped = sum(1 for c in others if c.first_at is None and c.closed_at is not None and c.error is None)
    verdict.add("phase 2: other newcomers served or dropped",
                "%d of %d (%d dropped first)" % (others_served + others_dropped, len(others), others_dropped),
                "all", others_served + others_dropped == len(others),
                [c.name + ": " + c.error for c in newcomers if c.error])
    room.close_all()
    close(motion, rst=False)


# ---- phase 3: the motion client replaced --------------------------------------------------------------


def phase3(port, args, wire, figures, verdict):
    rng = random.Random(args.seed + 20)
    current, _ = connect(port, figures, "phase 3")
    started = start_traj_mode(current, wire)
    verdict.add("phase 3: trajectory mode started", "yes" if started else "no", "yes", started)
    closed_early = failed = answered = 0
    for i in range(args.replace):
        during_start = i % 2 == 0
        try:
            if during_start:
                # Stop trajectory mode, then start it again, and let the newcomer come while the
                # start waits for the controller.
                current.sendall(wire.motion_ctrl(CMD_STOP_TRAJ_MODE))
                await_message(current, wire, (MOTION_REPLY,), 2.0)
                current.sendall(wire.motion_ctrl(CMD_START_TRAJ_MODE))
                time.sleep(rng.uniform(0, 0.15))
        except OSError:
            closed_early += 1
        try:
            newcomer, t0 = connect(port, figures, "phase 3")
        except OSError:
            failed += 1
            continue
        try:
            newcomer.sendall(wire.ping())
            if await_message(newcomer, wire, (PING,)) is not None:
                answered += 1
                figures.served("phase 3" + (" during a start" if during_start else ""), time.monotonic() - t0)
        except OSError:
            pass
        close(current, rst=rng.random() < 0.5)
        current = newcomer
    close(current, rst=False)
    verdict.count("phase 3: failed connects", failed)
    verdict.all_of("phase 3: newcomers answered a ping", answered, args.replace)
    verdict.count("phase 3: old clients closed before the newcomer", closed_early)


# ---- phase 4: two newcomers at the same instant -----------------------------------------------------


def phase4_state(port, args, wire, figures, verdict, period_s):
    """Four clients read; each round two more connect at once. Slot 0's client and the first of
    the two must then be dropped, and every client left must get its statuses at the period:
    twice as many mean two send tasks write one socket."""
    room = StateRoom(wire, random.Random(args.seed + 30))
    clients = [room.add("client %d" % (n + 1), *connect(port, figures, "phase 4 state"))
               for n in range(4)]
    settle = max(0.2, 4 * period_s)
    window = max(0.5, 20 * period_s)
    room.pump(settle)
    slot0 = clients[0]
    failures = []
    for r in range(1, args.pairs + 1):
        socks, t0 = connect_pair(port, figures, "phase 4 state")
        pair = [room.add("newcomer %d%s" % (r, ab), s, t0) for s, ab in zip(socks, "ab")]
        room.pump(settle)
        w0 = time.monotonic()
        room.pump(window)
        w1 = time.monotonic()
        problems = []
        everyone = clients + pair
        dropped = [c for c in everyone if c.closed_at is not None]
        kept_newcomers = [c for c in pair if c.closed_at is None]
        if slot0 not in dropped or len(dropped) != 2 or len(kept_newcomers) != 1:
            problems.append("dropped: %s (due: %s and one newcomer)"
                            % (", ".join(c.name for c in dropped) or "none", slot0.name))
        for c in everyone:
            if c.error:
                problems.append("%s: %s" % (c.name, c.error))
            elif c.closed_at is None:
                n, due, share = rate_of(c, w0, w1, period_s)
                if not rate_ok(share):
                    problems.append("%s: %d statuses where %.0f due" % (c.name, n, due))
        for c in kept_newcomers:
            if c.first_at is not None:
                figures.served("phase 4 state", c.first_at - c.t0)
        if problems:
            failures.append("round %d: %s" % (r, "; ".join(problems)))
        clients = [c for c in everyone if c.closed_at is None]
        if kept_newcomers:
            slot0 = kept_newcomers[-1]
    room.close_all()
    verdict.all_of("phase 4 state: rounds as due", args.pairs - len(failures), args.pairs,
                   "all: 2 dropped, 4 at " + RATE_TARGET, failures)


def await_close(socks, seconds):
    """The first of socks that the server closes within the time (it sends nothing unasked), or
    None."""
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    ready = sel.select(seconds)
    sel.close()
    return ready[0][0].fileobj if ready else None


def io_round(port, wire, figures):
    """One I/O round; a text saying what went wrong, or None."""
    socks, t0 = connect_pair(port, figures, "phase 4 I/O")
    try:
        dropped = await_close(socks, TARGET_S)
        if dropped is None:
            return "neither client was dropped within %.0f s" % TARGET_S
        served = socks[1] if dropped is socks[0] else socks[0]
        if await_close([served], 0.05) is not None:
            return "both clients were dropped"
        served.setblocking(True)
        request = wire.read_io_bit(IO_ADDRESS)
        served.sendall(request + request[:10])
        time.sleep(0.05)
        served.sendall(request[10:])
        replies, buf = [], b""
        end = time.monotonic() + ANSWER_WAIT_S
        while len(replies) < 2 and time.monotonic() < end:
            served.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = served.recv(4096)
            except socket.timeout:
                break
            if not chunk:
                break
            msgs, buf = wire.frames(buf + chunk)
            replies += [m[0] for m in msgs]
        if replies != [READ_IO_BIT_REPLY, READ_IO_BIT_REPLY]:
            return "replies %s where two of type %d are due" % (replies, READ_IO_BIT_REPLY)
        figures.served("phase 4 I/O", time.monotonic() - t0)
        # The next round starts on a free port: the server closes this client once it has gone.
        served.shutdown(socket.SHUT_WR)
        if await_close([served], TARGET_S) is None:
            return "the served client was not closed by the server within %.0f s of its own close" % TARGET_S
        return None
    except (OSError, ValueError) as e:
        return "%s: %s" % (type(e).__name__, e)
    finally:
        for s in socks:
            close(s, rst=False)


def phase4_io(port, args, wire, figures, verdict):
    failures = []
    for r in range(1, args.pairs + 1):
        problem = io_round(port, wire, figures)
        if problem:
            failures.append("round %d: %s" % (r, problem))
    verdict.all_of("phase 4 I/O: rounds with two read replies", args.pairs - len(failures), args.pairs,
                   "all: 1 dropped, the other answered twice", failures)


# ---- a fresh client on every port ---------------------------------------------------------------------


def fresh_clients(ports, wire, figures, verdict):
    for kind, request, answer in (("motion", wire.ping(), (PING,)),
                                  ("state", None, (ROBOT_STATUS, JOINT_FEEDBACK)),
                                  ("io", wire.read_io_bit(IO_ADDRESS), (READ_IO_BIT_REPLY,))):
        try:
            s, t0 = connect(ports[kind], figures, "fresh client")
            if request is not None:
                s.sendall(request)
            got = await_message(s, wire, answer)
            if got is not None:
                figures.served("fresh client " + kind, time.monotonic() - t0)
            close(s, rst=False)
            value = "yes" if got is not None else "no"
        except (OSError, ValueError) as e:
            got, value = None, "%s: %s" % (type(e).__name__, e)
        verdict.add("fresh %s client served" % kind, value, "yes", got is not None)


# ---- the server process -------------------------------------------------------------------------------


def proc_stats(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"descriptors": fds, "threads": threads, "rss_kib": rss}


def console_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def wait_for_start(proc, log, timeout_s):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end and proc.poll() is None:
        if STARTED in console_text(log):
            return True
        time.sleep(0.1)
    return False


def state_period_ms(args, log):
    """The state period: given, or that of the profile velkor_sim says it runs (its build
    profile file holds it)."""
    if args.state_period_ms:
        return args.state_period_ms
    m = re.search(r"profile (\S+), robot", console_text(log))
    if not m:
        return None
    try:
        with open(os.path.join(HERE, "..", "controller", "build", m.group(1) + ".cmake")) as f:
            p = re.search(r"set\(VELKOR_STATE_PERIOD_MS\s+(\d+)\)", f.read())
    except OSError:
        return None
    return int(p.group(1)) if p else None


def stop_server(proc):
    """SIGTERM; (exit status or None when it had to be killed, seconds it took)."""
    t0 = time.monotonic()
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(EXIT_WAIT_S)
        return proc.returncode, time.monotonic() - t0
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, time.monotonic() - t0


def judge_process(verdict, name, before, after, ended_early, exit_status, exit_s, log, rss_growth_mib):
    verdict.add("%s running until SIGTERM" % name, "no, ended with %s" % ended_early if ended_early else "yes",
                "yes", not ended_early)
    if after is not None:
        for k in ("descriptors", "threads"):
            verdict.add("%s %s before, after" % (name, k), "%d, %d" % (before[k], after[k]), "equal",
                        before[k] == after[k])
        growth = after["rss_kib"] - before["rss_kib"]
        verdict.add("%s RSS growth" % name, "%+.1f MiB (%.1f to %.1f)" % (growth / 1024, before["rss_kib"] / 1024,
                                                                        after["rss_kib"] / 1024),
                    "below %d MiB" % rss_growth_mib, growth < rss_growth_mib * 1024)
    if not ended_early:
        value = ("status %d after %.1f s" % (exit_status, exit_s) if exit_status is not None
                 else "killed after %.0f s" % EXIT_WAIT_S)
        verdict.add("%s exit status after SIGTERM" % name, value, "0 within %.0f s" % EXIT_WAIT_S, exit_status == 0)
    lines = console_text(log).splitlines()
    for figure, pattern in (("console: lock warnings", LOCK_WARNINGS),
                            ("console: forced-delete warnings", FORCED_DELETE),
                            ("console: sanitizer lines", SANITIZER)):
        found = [line.rstrip() for line in lines if pattern.search(line)]
        verdict.count(figure, len(found), details=found)


# ---- main ----------------------------------------------------------------------------------------------


def parse_args():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sim", default=os.path.join(HERE, "..", "build", "all", "sim", "velkor_sim"),
                    help="the velkor_sim program (default: build/all's)")
    ap.add_argument("--profile", default=None, help="build profile to run (default: the reference build)")
    ap.add_argument("--server-command", default=None,
                    help="run this server instead of velkor_sim (it is given --port-base; needs --state-period-ms)")
    ap.add_argument("--state-period-ms", type=int, default=None,
                    help="the server's state period (default: that of velkor_sim's build profile)")
    ap.add_argument("--big-endian", action="store_true", help="the profile's messages are big-endian")
    ap.add_argument("--port-base", type=int, default=53240,
                    help="first of the three ports (default 53240, away from a velkor_sim on 50240)")
    ap.add_argument("--cycles", type=int, default=10000, help="connect/close cycles per port")
    ap.add_argument("--fifth", type=int, default=3000, help="fifth state clients")
    ap.add_argument("--replace", type=int, default=1000, help="motion client replacements")
    ap.add_argument("--pairs", type=int, default=60, help="rounds of two newcomers at once, on each port")
    ap.add_argument("--rss-growth-mib", type=int, default=16,
                    help="most the server's memory may grow (default 16; a sanitizer build holds freed memory back "
                         "and needs more)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--log", default=None, help="keep the server's console here (default: a temporary file)")
    return ap.parse_args()


def run_phase(verdict, title, fn, *fn_args):
    print(title, flush=True)
    try:
        fn(*fn_args)
    except Exception as e:  # a client the server failed, or a fault of this script: named either way
        verdict.add(title.split(":")[0] + " ran to its end", "no", "yes", False, ["%s: %s" % (type(e).__name__, e)])


def main():
    args = parse_args()
    if args.server_command:
        cmd, name = shlex.split(args.server_command), "server"
        # It runs in the scratch folder: a program named by a relative path is found from here.
        if "/" in cmd[0]:
            cmd[0] = os.path.abspath(cmd[0])
        if not args.state_period_ms:
            print("churn: --server-command needs --state-period-ms", file=sys.stderr)
            return 2
    else:
        sim = os.path.abspath(args.sim)
        if not os.access(sim, os.X_OK):
            print("churn: %s is not a program (build it with make build)" % sim, file=sys.stderr)
            return 2
        cmd, name = [sim, "--no-stdin"] + (["--profile", args.profile] if args.profile else []), "velkor_sim"
    cmd += ["--port-base", str(args.port_base)]
    wire = Wire(args.big_endian)
    figures = Figures()
    verdict = Verdict()
    ports = {"motion": args.port_base, "state": args.port_base + 1, "io": args.port_base + 2}
    scratch = tempfile.mkdtemp(prefix="velkor-churn-")
    log = os.path.abspath(args.log) if args.log else os.path.join(scratch, "console.log")
    try:
        with open(log, "w") as out:
            proc = subprocess.Popen(cmd, cwd=scratch, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    except OSError as e:
        print("churn: cannot start %s: %s" % (cmd[0], e), file=sys.stderr)
        return 2
    try:
        if not wait_for_start(proc, log, 30):
            print("churn: %s did not start (console: %s)" % (name, log), file=sys.stderr)
            return 2
        period_ms = state_period_ms(args, log)
        if not period_ms:
            print("churn: cannot tell the state period (give --state-period-ms)", file=sys.stderr)
            return 2
        period_s = period_ms / 1000.0
        time.sleep(1.0)
        before = proc_stats(proc.pid)
        started = time.monotonic()

        run_phase(verdict, "phase 1: %d connect/close cycles on each port" % args.cycles,
                  phase1, ports, args, wire, figures, verdict)
        # The state clients of phase 1 are gone once their send tasks found them closed.
        time.sleep(max(0.5, 20 * period_s))
        if args.fifth:
            run_phase(verdict, "phase 2: %d fifth state clients" % args.fifth,
                      phase2, ports, args, wire, figures, verdict, period_s)
        run_phase(verdict, "phase 3: %d motion client replacements" % args.replace,
                  phase3, ports["motion"], args, wire, figures, verdict)
        if args.pairs:
            time.sleep(max(0.5, 20 * period_s))
            run_phase(verdict, "phase 4: %d rounds of two state newcomers at once" % args.pairs,
                      phase4_state, ports["state"], args, wire, figures, verdict, period_s)
            run_phase(verdict, "phase 4: %d rounds of two I/O newcomers at once" % args.pairs,
                      phase4_io, ports["io"], args, wire, figures, verdict)
        fresh_clients(ports, wire, figures, verdict)
        verdict.add("longest TCP connect", "%.3f s (%s)" % figures.connect_max, "%.0f s at most" % TARGET_S,
                    figures.connect_max[0] <= TARGET_S)
        verdict.add("longest until served", "%.3f s (%s)" % figures.serve_max, "%.0f s at most" % TARGET_S,
                    figures.serve_max[0] <= TARGET_S)

        time.sleep(2.0)  # every connection the server still held has closed
        ended_early = proc.poll()
        after = proc_stats(proc.pid) if ended_early is None else None
        duration = time.monotonic() - started
        exit_status, exit_s = stop_server(proc)
        judge_process(verdict, name, before, after, ended_early, exit_status, exit_s, log, args.rss_growth_mib)

        print()
        print("run: %.0f s, state period %d ms, console %s" % (duration, period_ms, log))
        verdict.print()
        met = verdict.met()
        print("target %s" % ("met" if met else "NOT met"))
        return 0 if met else 1
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if args.log:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            # The console stays for reading; the drives folder goes.
            shutil.rmtree(os.path.join(scratch, "nxdrives"), ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
