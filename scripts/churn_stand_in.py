#!/usr/bin/env python3
"""A stand-in server for scripts/churn.py, to show that its verdict catches each fault.

It serves the three ports the way the driver does, as far as churn.py looks: one motion client
(pings and trajectory-mode commands answered SUCCESS), four state clients (a joint feedback and a
robot status at once and then once per state period; a fifth drops the client of slot 0 and
takes its place), one I/O client (bit reads answered, bytes of an incomplete message behind a
whole one kept for the next receive, a receive without a whole message answered INVALID; a
newcomer drops the old client). It prints "Controller connection server running" when it
listens and ends with status 0 on SIGTERM.

--fault makes it misbehave in one way (see --help). Example:

  scripts/churn.py --server-command "scripts/churn_stand_in.py --fault twin" --state-period-ms 25 \\
      --cycles 100 --fifth 50 --replace 10 --pairs 10
"""

import argparse
import selectors
import signal
import socket
import struct
import sys
import time

from churn_wire import (COMM_REPLY, COMM_TOPIC, INVALID_MSGSIZE, JOINT_FEEDBACK, JOINTS, MOTION_CTRL,
                        MOTION_REPLY, PING, READ_IO_BIT, READ_IO_BIT_REPLY, REPLY_SUCCESS, RESULT_INVALID,
                        RESULT_SUCCESS, ROBOT_STATUS, Wire)

FAULTS = {
    "bad-length": "the 20th I/O reply carries a length word no message has",
    "stop-state": "a state stream stops 1 s after its client connected",
    "silent-newcomers": "a state client that took a dropped client's place never gets a message",
    "memory": "every client accepted keeps 256 KiB that is never freed",
    "sanitizer": "an address-sanitizer report on the output at the 100th client",
    "bad-exit": "exit status 1 after SIGTERM",
    "twin": "a client that took a dropped client's place is served by two tasks: on the state port "
            "it gets the status twice per period, on the I/O port its receives alternate between two "
            "framings",
}
STATE_SLOTS = 4
HOARD_BYTES = 256 * 1024


class Conn:
    def __init__(self, sock, kind, replaced, now):
        self.sock, self.kind, self.replaced, self.t0 = sock, kind, replaced, now
        self.out = b""
        self.framings = [b""]   # bytes held from the last receive; two when two tasks read
        self.turn = 0
        self.next_send = now


class StandIn:
    def __init__(self, args):
        self.wire = Wire()
        self.fault = args.fault
        self.period_s = args.state_period_ms / 1000.0
        self.sel = selectors.DefaultSelector()
        self.slots = {"motion": [None], "state": [None] * STATE_SLOTS, "io": [None]}
        self.accepted = 0
        self.io_replies = 0
        self.hoard = []
        self.stopping = False
        for offset, kind in enumerate(("motion", "state", "io")):
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind(("127.0.0.1", args.port_base + offset))
            ls.listen(5)
            ls.setblocking(False)
            self.sel.register(ls, selectors.EVENT_READ, kind)

    # ---- connections ----

    def accept(self, ls, kind):
        sock, _ = ls.accept()
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.accepted += 1
        if self.fault == "memory":
            self.hoard.append(bytearray(b"\x5a" * HOARD_BYTES))
        if self.fault == "sanitizer" and self.accepted == 100:
            print("==%d==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc "
                  "0x000000401234 bp 0x7ffc00001000 sp 0x7ffc00000ff8" % 4242, flush=True)
        slots = self.slots[kind]
        replaced = None not in slots
        if replaced:
            self.drop(slots[0])
        conn = Conn(sock, kind, replaced, time.monotonic())
        if self.fault == "twin" and replaced:
            conn.framings = [b"", b""]
        slots[slots.index(None)] = conn
        self.sel.register(sock, selectors.EVENT_READ, conn)

    def drop(self, conn):
        slots = self.slots[conn.kind]
        if conn in slots:
            slots[slots.index(conn)] = None
            self.sel.unregister(conn.sock)
            conn.sock.close()

    def send(self, conn, data):
        conn.out += data
        self.flush(conn)

    def flush(self, conn):
        try:
            n = conn.sock.send(conn.out) if conn.out else 0
        except BlockingIOError:
            n = 0
        except OSError:
            self.drop(conn)
            return
        conn.out = conn.out[n:]
        self.sel.modify(conn.sock, selectors.EVENT_READ | (selectors.EVENT_WRITE if conn.out else 0), conn)

    def receive(self, conn):
        try:
            chunk = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            chunk = b""
        if not chunk:
            self.drop(conn)
        elif conn.kind == "motion":
            self.answer_motion(conn, chunk)
        elif conn.kind == "io":
            self.answer_io(conn, chunk)

    # ---- the three servers ----

    def reply(self, msg_type, words, floats=0):
        return self.wire.msg(msg_type, words, floats=floats, comm=COMM_REPLY, reply=REPLY_SUCCESS)

    def answer_motion(self, conn, chunk):
        try:
            msgs, conn.framings[0] = self.wire.frames(conn.framings[0] + chunk)
        except ValueError:
            self.drop(conn)
            return
        for msg_type, m in msgs:
            if msg_type == PING:
                self.send(conn, self.reply(PING, ()))
            elif msg_type == MOTION_CTRL:
                group, sequence, command = self.wire.words(m, 16, 3)
                self.send(conn, self.reply(MOTION_REPLY, (group, sequence, command, RESULT_SUCCESS, 0), JOINTS))

    def answer_io(self, conn, chunk):
        # Each receive goes to the framing whose turn it is: one, or two that take turns.
        i = conn.turn
        conn.turn = (conn.turn + 1) % len(conn.framings)
        try:
            msgs, rest = self.wire.frames(conn.framings[i] + chunk)
        except ValueError:
            msgs, rest = [], b""
        if not msgs:
            msgs, rest = [(None, b"")], b""
        conn.framings[i] = rest
        for msg_type, m in msgs:
            if msg_type == READ_IO_BIT:
                out = self.reply(READ_IO_BIT_REPLY, (0, 0))
                self.io_replies += 1
                if self.fault == "bad-length" and self.io_replies == 20:
                    out = struct.pack(self.wire.e + "i", 0x7FFFFFFF) + out[4:]
            else:
                out = self.reply(MOTION_REPLY, (RESULT_INVALID, INVALID_MSGSIZE), JOINTS)
            self.send(conn, out)

    def feed_state(self, now):
        """Sends every state client its messages when due; the time of the next one due."""
        next_due = now + 0.05
        for conn in list(self.slots["state"]):
            if conn is None:
                continue
            period = self.period_s / 2 if self.fault == "twin" and conn.replaced else self.period_s
            if now >= conn.next_send:
                silent = ((self.fault == "stop-state" and now - conn.t0 > 1.0)
                          or (self.fault == "silent-newcomers" and conn.replaced))
                if not silent:
                    feedback = self.wire.msg(JOINT_FEEDBACK, (0, 2), floats=1 + 3 * JOINTS, comm=COMM_TOPIC)
                    status = self.wire.msg(ROBOT_STATUS, (1, 0, 0, 0, 0, 1, 1), comm=COMM_TOPIC)
                    self.send(conn, feedback + status)
                conn.next_send += period
                if conn.next_send < now:
                    conn.next_send = now + period
            next_due = min(next_due, conn.next_send)
        return next_due

    # ---- the loop ----

    def run(self):
        print("Controller connection server running", flush=True)
        while not self.stopping:
            now = time.monotonic()
            next_due = self.feed_state(now)
            for key, events in self.sel.select(max(0.0, next_due - time.monotonic())):
                if isinstance(key.data, str):
                    self.accept(key.fileobj, key.data)
                elif events & selectors.EVENT_WRITE:
                    self.flush(key.data)
                elif events & selectors.EVENT_READ:
                    self.receive(key.data)
        for slots in self.slots.values():
            for conn in slots:
                if conn is not None:
                    self.drop(conn)
        return 1 if self.fault == "bad-exit" else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter,
                                 epilog="faults:\n" + "\n".join("  %-17s %s" % kv for kv in FAULTS.items()))
    ap.add_argument("--port-base", type=int, default=53240)
    ap.add_argument("--state-period-ms", type=int, default=25)
    ap.add_argument("--fault", choices=sorted(FAULTS), default=None)
    server = StandIn(ap.parse_args())

    def on_term(signum, frame):
        server.stopping = True
    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)
    return server.run()


if __name__ == "__main__":
    sys.exit(main())
