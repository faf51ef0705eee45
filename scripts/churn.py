#!/usr/bin/env python3
"""Clients that come and go, in real time, against velkor_sim.

Starts velkor_sim (real time, its own port base, a scratch folder for its drives) and puts its
three ports through what PC software on a flaky network does to them:

  1. connect and close, CYCLES times on each port (the three ports at once, a cycle about every
     30 ms): nothing sent, part of a message, or a whole message (then the answer is awaited);
     closed with FIN or with RST;
  2. a fifth state client, FIFTH times, 0 to 8 ms apart, while four others read and a motion
     client is in trajectory mode (each newcomer drops the client of slot 0);
  3. the motion client replaced REPLACE times, half of them while the old client's
     trajectory-mode start is under way.

Then a fresh client must be served on every port. The script reports the longest connect time
(TCP connect) and the longest time until a client was served (its first state message, or the
answer to the message it sent), the console's lock and forced-delete warnings, and the
descriptors, threads and memory of the velkor_sim process before and after.

Target: no connect and no service over 2 s, no lock or forced-delete warning, descriptors and
threads back where they started. The exit status is 0 when the target is met, 1 when not, 2 when
the run itself failed.

This is not a test: it runs in real time and takes minutes. Example:

  scripts/churn.py                       # build/all/sim/velkor_sim, reference build
  scripts/churn.py --cycles 500 --fifth 300 --replace 100     # a shorter run
"""

import argparse
import os
import random
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

# ---- the words on the wire -------------------------------------------------------------------------

PING = 1
MOTION_CTRL = 2001
MOTION_REPLY = 2002
READ_IO_BIT = 2003
READ_IO_BIT_REPLY = 2004
COMM_REQUEST = 2
CMD_START_TRAJ_MODE = 200121
CMD_STOP_TRAJ_MODE = 200122
RESULT_SUCCESS = 0

TARGET_S = 2.0             # longest connect or service time allowed
ANSWER_WAIT_S = 10.0       # how long a client waits for an answer before it counts as unanswered
LOCK_WARNINGS = ("Queue is locked up", "ended holding lock")
FORCED_DELETE = "did not end within"


class Wire:
    """Builds and reads simple messages of 32-bit words in one byte order."""

    def __init__(self, big_endian):
        self.e = ">" if big_endian else "<"

    def msg(self, msg_type, body_words=(), floats=0):
        body = b"".join(struct.pack(self.e + "i", w) for w in body_words)
        body += b"\0" * (4 * floats)
        return struct.pack(self.e + "iiii", 12 + len(body), msg_type, COMM_REQUEST, 0) + body

    def ping(self):
        return self.msg(PING)

    def motion_ctrl(self, command, sequence=0):
        return self.msg(MOTION_CTRL, (0, sequence, command), floats=10)

    def read_io_bit(self, address):
        return self.msg(READ_IO_BIT, (address,))

    def frames(self, buf):
        """Whole messages at the front of buf: ([(type, bytes)], rest)."""
        out = []
        while len(buf) >= 4:
            (length,) = struct.unpack(self.e + "i", buf[:4])
            if length < 12 or length > 548:
                raise ValueError("bad length word %d" % length)
            if len(buf) < 4 + length:
                break
            (msg_type,) = struct.unpack(self.e + "i", buf[4:8])
            out.append((msg_type, buf[:4 + length]))
            buf = buf[4 + length:]
        return out, buf

    def result_of(self, motion_reply):
        return struct.unpack(self.e + "i", motion_reply[28:32])[0]


# ---- figures -------------------------------------------------------------------------------------------


class Figures:
    """Connect and service times, and what went wrong, shared by all client threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.connect_max = {}
        self.serve_max = {}
        self.counts = {}
        self.problems = []

    def _max(self, table, key, seconds):
        with self.lock:
            if seconds > table.get(key, (0.0,))[0]:
                table[key] = (seconds, time.strftime("%H:%M:%S"))

    def connected(self, phase, seconds):
        self._max(self.connect_max, phase, seconds)

    def served(self, phase, seconds):
        self._max(self.serve_max, phase, seconds)

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def problem(self, text):
        with self.lock:
            self.counts["problems"] = self.counts.get("problems", 0) + 1
            if len(self.problems) < 20:
                self.problems.append(text)

    def longest(self, table):
        return max((v[0] for v in table.values()), default=0.0)


def connect(port, figures, phase):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(ANSWER_WAIT_S)
    t0 = time.monotonic()
    s.connect(("127.0.0.1", port))
    figures.connected(phase, time.monotonic() - t0)
    return s, t0


def close(s, rst):
    if rst:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def await_message(s, wire, want_types, deadline_s=ANSWER_WAIT_S):
    """Reads until a whole message of one of want_types arrived; (type, bytes) or None."""
    buf = b""
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = s.recv(4096)
        except socket.timeout:
            break
        except OSError:
            return None
        if not chunk:
            return None
        buf += chunk
        msgs, buf = wire.frames(buf)
        for m in msgs:
            if m[0] in want_types:
                return m
    return None


# ---- the process --------------------------------------------------------------------------------------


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


def wait_for_line(path, text, timeout_s):
    end = time.monotonic() + timeout_s
    while time.monotonic() < end:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.1)
    return False


def console_lines_with(path, texts):
    found = []
    with open(path, errors="replace") as f:
        for line in f:
            if any(t in line for t in texts):
                found.append(line.rstrip())
    return found


# ---- phase 1: connect and close on every port ----------------------------------------------------


def churn_port(port_kind, port, count, wire, figures, seed, stop):
    rng = random.Random(seed)
    whole = {"motion": wire.ping(), "state": wire.ping(), "io": wire.read_io_bit(10010)}[port_kind]
    answer = {"motion": (PING,), "state": None, "io": (READ_IO_BIT_REPLY,)}[port_kind]
    phase = "connect/close " + port_kind
    for i in range(count):
        if stop.is_set():
            return
        cycle_start = time.monotonic()
        try:
            s, t0 = connect(port, figures, phase)
        except OSError as e:
            figures.problem("%s cycle %d: connect failed: %s" % (phase, i, e))
            continue
        what = rng.choice(("nothing", "part", "whole"))
        try:
            if what == "part":
                s.sendall(whole[:rng.randint(1, len(whole) - 1)])
            elif what == "whole":
                if answer is not None:
                    s.sendall(whole)
                # A state client is served when its first message arrives; a motion or I/O
                # client when its answer does.
                got = await_message(s, wire, answer if answer is not None else (13, 15))
                if got is None:
                    figures.problem("%s cycle %d: no answer within %.0f s" % (phase, i, ANSWER_WAIT_S))
                else:
                    figures.served(phase, time.monotonic() - t0)
        except OSError:
            figures.count(phase + ": closed by the server first")
        time.sleep(rng.uniform(0, 0.02))
        close(s, rst=rng.random() < 0.5)
        figures.count(phase)
        rest = 0.03 - (time.monotonic() - cycle_start)
        if rest > 0:
            time.sleep(rest)


# ---- phase 2: a fifth state client again and again ----------------------------------------------


class Reader(threading.Thread):
    """A state client that reads everything and counts the status messages."""

    def __init__(self, port, wire, figures):
        super().__init__(daemon=True)
        self.sock, _ = connect(port, figures, "state readers")
        self.wire = wire
        self.statuses = 0
        self.closed = False
        self.stop = threading.Event()

    def run(self):
        buf = b""
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            buf += chunk
            msgs, buf = self.wire.frames(buf)
            self.statuses += sum(1 for m in msgs if m[0] == 13)

    def finish(self):
        self.stop.set()
        self.join()
        close(self.sock, rst=False)


def start_traj_mode(s, wire):
    s.sendall(wire.motion_ctrl(CMD_START_TRAJ_MODE))
    got = await_message(s, wire, (MOTION_REPLY,))
    return got is not None and wire.result_of(got[1]) == RESULT_SUCCESS


def fifth_clients(ports, count, wire, figures, seed):
    rng = random.Random(seed)
    motion, _ = connect(ports["motion"], figures, "fifth state client")
    if not start_traj_mode(motion, wire):
        figures.problem("fifth state client: trajectory mode did not start")
    readers = [Reader(ports["state"], wire, figures) for _ in range(4)]
    for r in readers:
        r.start()
    time.sleep(0.5)

    sel = selectors.DefaultSelector()
    pending = {}  # socket -> (connect time, bytes so far, served)
    for i in range(count):
        try:
            s, t0 = connect(ports["state"], figures, "fifth state client")
        except OSError as e:
            figures.problem("fifth state client %d: connect failed: %s" % (i, e))
            continue
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        pending[s] = [t0, b"", False]
        figures.count("fifth state client")
        # Read what has come meanwhile; a client the server dropped is closed here.
        end = time.monotonic() + rng.uniform(0, 0.008)
        while True:
            for key, _ in sel.select(timeout=max(0, end - time.monotonic())):
                c = key.fileobj
                try:
                    chunk = c.recv(65536)
                except OSError:
                    chunk = b""
                state = pending[c]
                if chunk:
                    state[1] += chunk
                    msgs, state[1] = wire.frames(state[1])
                    if msgs and not state[2]:
                        state[2] = True
                        figures.served("fifth state client", time.monotonic() - state[0])
                    continue
                sel.unregister(c)
                del pending[c]
                if not state[2]:
                    figures.count("fifth state client: dropped before its first message")
                close(c, rst=rng.random() < 0.5)
            if time.monotonic() >= end:
                break
    # The last one stays until the end of the phase; the four readers (three of them, the first
    # was dropped for the first newcomer) must still be read.
    time.sleep(0.5)
    for c in list(pending):
        sel.unregister(c)
        close(c, rst=False)
    for r in readers:
        before = r.statuses
        time.sleep(0.1)
        if r.closed and r is not readers[0]:
            figures.problem("fifth state client: a reader other than slot 0's was dropped")
        r.finish()
        figures.count("status messages to the readers", before)
    close(motion, rst=False)


# ---- phase 3: the motion client replaced --------------------------------------------------------------


def replace_motion(port, count, wire, figures, seed):
    rng = random.Random(seed)
    current, _ = connect(port, figures, "motion replaced")
    if not start_traj_mode(current, wire):
        figures.problem("motion replaced: trajectory mode did not start")
    for i in range(count):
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
            figures.problem("motion replaced %d: the old client was closed early" % i)
        try:
            newcomer, t0 = connect(port, figures, "motion replaced")
        except OSError as e:
            figures.problem("motion replaced %d: connect failed: %s" % (i, e))
            continue
        newcomer.sendall(wire.ping())
        if await_message(newcomer, wire, (PING,)) is None:
            figures.problem("motion replaced %d: the newcomer got no ping answer" % i)
        else:
            figures.served("motion replaced" + (" during a start" if during_start else ""),
                           time.monotonic() - t0)
        close(current, rst=rng.random() < 0.5)
        current = newcomer
        figures.count("motion replaced")
    close(current, rst=False)


# ---- a fresh client on every port ---------------------------------------------------------------------


def fresh_clients(ports, wire, figures):
    ok = True
    for kind, request, answer in (("motion", wire.ping(), (PING,)),
                                  ("state", None, (13, 15)),
                                  ("io", wire.read_io_bit(10010), (READ_IO_BIT_REPLY,))):
        try:
            s, t0 = connect(ports[kind], figures, "fresh client")
            if request is not None:
                s.sendall(request)
            got = await_message(s, wire, answer)
            served = time.monotonic() - t0
            close(s, rst=False)
        except OSError as e:
            got, served = None, 0.0
            figures.problem("fresh %s client: %s" % (kind, e))
        if got is None:
            ok = False
            figures.problem("fresh %s client was not served" % kind)
        else:
            figures.served("fresh client " + kind, served)
    return ok


# ---- main ----------------------------------------------------------------------------------------------


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sim", default=os.path.join(here, "..", "build", "all", "sim", "velkor_sim"),
                    help="the velkor_sim program (default: build/all's)")
    ap.add_argument("--profile", default=None, help="build profile to run (default: the reference build)")
    ap.add_argument("--big-endian", action="store_true", help="the profile's messages are big-endian")
    ap.add_argument("--port-base", type=int, default=53240,
                    help="first of the three ports (default 53240, away from a velkor_sim on 50240)")
    ap.add_argument("--cycles", type=int, default=10000, help="connect/close cycles per port")
    ap.add_argument("--fifth", type=int, default=3000, help="fifth state clients")
    ap.add_argument("--replace", type=int, default=1000, help="motion client replacements")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--log", default=None, help="keep velkor_sim's console here (default: a temporary file)")
    args = ap.parse_args()

    sim = os.path.abspath(args.sim)
    if not os.access(sim, os.X_OK):
        print("churn: %s is not a program (build it with make build)" % sim, file=sys.stderr)
        return 2
    wire = Wire(args.big_endian)
    figures = Figures()
    ports = {"motion": args.port_base, "state": args.port_base + 1, "io": args.port_base + 2}
    scratch = tempfile.mkdtemp(prefix="velkor-churn-")
    log = os.path.abspath(args.log) if args.log else os.path.join(scratch, "console.log")
    cmd = [sim, "--port-base", str(args.port_base), "--no-stdin"]
    if args.profile:
        cmd += ["--profile", args.profile]
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, cwd=scratch, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    result = 2
    try:
        if not wait_for_line(log, "Controller connection server running", 30):
            print("churn: velkor_sim did not start (console: %s)" % log, file=sys.stderr)
            return 2
        time.sleep(1.0)
        before = proc_stats(proc.pid)
        started = time.monotonic()

        print("phase 1: %d connect/close cycles on each port" % args.cycles, flush=True)
        stop = threading.Event()
        threads = [threading.Thread(target=churn_port, args=(k, ports[k], args.cycles, wire, figures,
                                                             args.seed + n, stop))
                   for n, k in enumerate(("motion", "state", "io"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("phase 2: %d fifth state clients" % args.fifth, flush=True)
        fifth_clients(ports, args.fifth, wire, figures, args.seed + 10)
        print("phase 3: %d motion client replacements" % args.replace, flush=True)
        replace_motion(ports["motion"], args.replace, wire, figures, args.seed + 20)

        served_all = fresh_clients(ports, wire, figures)
        time.sleep(2.0)  # every connection the driver still held has closed
        after = proc_stats(proc.pid)
        duration = time.monotonic() - started
        if proc.poll() is not None:
            figures.problem("velkor_sim ended (status %d)" % proc.returncode)

        lock_lines = console_lines_with(log, LOCK_WARNINGS)
        forced_lines = console_lines_with(log, (FORCED_DELETE,))
        longest_connect = figures.longest(figures.connect_max)
        longest_serve = figures.longest(figures.serve_max)

        print()
        print("run: %.0f s, console %s" % (duration, log))
        for what in sorted(figures.counts):
            print("  %-55s %d" % (what, figures.counts[what]))
        print("longest TCP connect:  %.3f s" % longest_connect)
        for phase in sorted(figures.connect_max):
            print("  %-40s %.3f s" % (phase, figures.connect_max[phase][0]))
        print("longest until served: %.3f s" % longest_serve)
        for phase in sorted(figures.serve_max):
            print("  %-40s %.3f s" % (phase, figures.serve_max[phase][0]))
        print("lock warnings: %d" % len(lock_lines))
        for line in lock_lines[:5]:
            print("  " + line)
        print("forced-delete warnings: %d" % len(forced_lines))
        for line in forced_lines[:5]:
            print("  " + line)
        print("velkor_sim        before    after")
        for k in ("descriptors", "threads", "rss_kib"):
            print("  %-14s %8d %8d" % (k, before[k], after[k]))
        print("fresh client served on every port: %s" % ("yes" if served_all else "NO"))
        for p in figures.problems:
            print("problem: " + p)

        met = (served_all and longest_connect <= TARGET_S and longest_serve <= TARGET_S and not lock_lines
               and not forced_lines and after["descriptors"] == before["descriptors"]
               and after["threads"] == before["threads"] and not figures.problems)
        print("target %s" % ("met" if met else "NOT met"))
        result = 0 if met else 1
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        if args.log:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            # The console stays for reading; the drives folder goes.
            shutil.rmtree(os.path.join(scratch, "nxdrives"), ignore_errors=True)
    return result


if __name__ == "__main__":
    sys.exit(main())
