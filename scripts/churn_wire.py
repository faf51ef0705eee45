"""Simple messages on the wire, for scripts/churn.py and its stand-in server.

A message is a length word (the bytes after it) and then 32-bit words: type, communication type,
reply type, and the body. Wire builds and cuts them in one byte order.
"""

import struct

PING = 1
ROBOT_STATUS = 13
JOINT_FEEDBACK = 15
MOTION_CTRL = 2001
MOTION_REPLY = 2002
READ_IO_BIT = 2003
READ_IO_BIT_REPLY = 2004

COMM_TOPIC = 1
COMM_REQUEST = 2
COMM_REPLY = 3
REPLY_SUCCESS = 1

CMD_START_TRAJ_MODE = 200121
CMD_STOP_TRAJ_MODE = 200122
RESULT_SUCCESS = 0
RESULT_INVALID = 3
INVALID_MSGSIZE = 3001

MAX_LENGTH_WORD = 548  # the longest message: the multi-group feedback of four groups
JOINTS = 10            # joint slots in a point, a feedback and a motion message


class Wire:
    """Builds and reads simple messages of 32-bit words in one byte order."""

    def __init__(self, big_endian=False):
        self.e = ">" if big_endian else "<"

    def msg(self, msg_type, body_words=(), floats=0, comm=COMM_REQUEST, reply=0):
        body = b"".join(struct.pack(self.e + "i", w) for w in body_words)
        body += b"\0" * (4 * floats)
        return struct.pack(self.e + "iiii", 12 + len(body), msg_type, comm, reply) + body

    def ping(self):
        return self.msg(PING)

    def motion_ctrl(self, command, sequence=0):
        return self.msg(MOTION_CTRL, (0, sequence, command), floats=JOINTS)

    def read_io_bit(self, address):
        return self.msg(READ_IO_BIT, (address,))

    def words(self, message, first, count):
        """count 32-bit words of message from byte offset first."""
        return struct.unpack(self.e + "%di" % count, message[first:first + 4 * count])

    def frames(self, buf):
        """Whole messages at the front of buf: ([(type, bytes)], rest). A length word outside
        what any message takes raises ValueError: the stream cannot be cut any further."""
        out = []
        while len(buf) >= 4:
            (length,) = struct.unpack(self.e + "i", buf[:4])
            if length < 12 or length > MAX_LENGTH_WORD:
                raise ValueError("bad length word %d" % length)
            if len(buf) < 4 + length:
                break
            (msg_type,) = struct.unpack(self.e + "i", buf[4:8])
            out.append((msg_type, buf[:4 + length]))
            buf = buf[4 + length:]
        return out, buf

    def result_of(self, motion_reply):
        return self.words(motion_reply, 28, 1)[0]
