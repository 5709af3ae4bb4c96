# Load for the milter benchmark (bench/milter_bench.sh), two ways:
#
#   milter_load.py smtp PORT MESSAGES SESSIONS
#       sends MESSAGES messages (about 1 KB of header each) to ann@example.test over SESSIONS
#       SMTP sessions at once to 127.0.0.1:PORT, each session sending its share one message
#       after another; prints "accepted N refused N seconds S" once every answer is in.
#   milter_load.py milter PORT MESSAGES SESSIONS
#       speaks the milter protocol (version 6) to a milter at 127.0.0.1:PORT itself, as Postfix
#       does for each message (options, MAIL, RCPT, DATA, each header field, end of header, end
#       of message) over SESSIONS connections at once; prints the answers counted and the
#       seconds.
#
# The loops are bounded by MESSAGES; every socket has a 60 s timeout.
import multiprocessing
import smtplib
import socket
import struct
import sys
import threading
import time


def header(i):
    return ("".join(f"Received: from relay{j}.example.net (relay{j}.example.net [192.0.2.{j}])\r\n"
                    f"\tby mx.example.org with ESMTPS id {i:08x}{j}; Mon, 1 Jan 2024 00:00:{j:02d} +0000\r\n"
                    for j in range(4))
            + f"From: Sender {i} <sender{i}@example.com>\r\nTo: ann@example.test\r\n"
            f"Subject: message number {i}\r\nMessage-ID: <{i}@example.com>\r\n"
            f"Date: Mon, 1 Jan 2024 00:00:00 +0000\r\nX-Mailer: bench\r\n")


def fields(i):
    out = []
    for line in header(i).split("\r\n"):
        if not line:
            continue
        if line[0] in " \t":
            name, value = out[-1]
            out[-1] = (name, value + "\n" + line)
        else:
            name, value = line.split(":", 1)
            out.append((name, value.lstrip()))
    return out


def shares(messages, sessions):
    return [range(s, messages, sessions) for s in range(sessions)]


def smtp_session(port, numbers, counts, lock):
    accepted = refused = 0
    s = smtplib.SMTP("127.0.0.1", port, timeout=60)
    s.ehlo("client.example.test")
    for i in numbers:
        try:
            s.sendmail("sender@example.test", ["ann@example.test"],
                       (header(i) + f"\r\nbody {i}\r\n").encode())
            accepted += 1
        except smtplib.SMTPException:
            refused += 1
            s.rset()
    s.quit()
    with lock:
        counts["accepted"] += accepted
        counts["refused"] += refused


class MilterSession:
    """One connection to the milter, as an MTA holds it."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.file = self.sock.makefile("rb")
        # Offer every action and protocol step; the milter says which it wants.
        self.send(b"O", struct.pack(">III", 6, 0x1FF, 0x1FFFFF))
        cmd, data = self.read()
        assert cmd == b"O", cmd
        _, _, self.steps = struct.unpack(">III", data[:12])

    def send(self, cmd, data=b""):
        self.sock.sendall(struct.pack(">I", len(data) + 1) + cmd + data)

    def read(self):
        size = struct.unpack(">I", self.file.read(4))[0]
        body = self.file.read(size)
        return body[:1], body[1:]

    def answer(self):
        """Reads up to the final answer of a step (changes come before it)."""
        while True:
            cmd, _ = self.read()
            if cmd in b"caprdty":
                return cmd

    def message(self, i):
        self.send(b"D", b"Mi\0" + f"{i:010X}".encode() + b"\0")
        self.send(b"M", b"<sender@example.test>\0")
        if self.answer() != b"c":
            return "refused"
        self.send(b"R", b"<ann@example.test>\0")
        if self.answer() != b"c":
            return "refused"
        if not self.steps & 0x200:  # DATA, unless it asked for none
            self.send(b"T")
            if self.answer() != b"c":
                return "refused"
        for name, value in fields(i):
            self.send(b"L", name.encode() + b"\0" + value.encode() + b"\0")
            if not self.steps & 0x80:  # a reply to each header unless it asked for none
                self.answer()
        self.send(b"N")
        a = self.answer()
        if a == b"c":
            self.send(b"E")
            a = self.answer()
        self.send(b"A")  # the next message on the same connection
        return {b"a": "accepted", b"c": "accepted", b"d": "discarded", b"r": "rejected",
                b"y": "replied", b"t": "tempfail"}.get(a, "other")

    def close(self):
        self.send(b"Q")
        self.sock.close()


def milter_session(port, numbers, counts, lock):
    m = MilterSession(port)
    mine = {}
    for i in numbers:
        r = m.message(i)
        mine[r] = mine.get(r, 0) + 1
    m.close()
    with lock:
        for k, v in mine.items():
            counts[k] = counts.get(k, 0) + v


def run_process(mode, port, parts, queue):
    """Runs the sessions of parts on threads of this process; puts the counts on queue."""
    counts = {"accepted": 0, "refused": 0}
    lock = threading.Lock()
    run = smtp_session if mode == "smtp" else milter_session
    threads = [threading.Thread(target=run, args=(port, part, counts, lock)) for part in parts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    queue.put(counts)


def main():
    mode, port, messages, sessions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    # The sessions spread over processes (threads within each), so that the client's own
    # interpreter lock does not set the pace.
    parts = shares(messages, sessions)
    processes = min(len(parts), 8)
    queue = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=run_process, args=(mode, port, parts[w::processes], queue))
               for w in range(processes)]
    start = time.monotonic()
    for w in workers:
        w.start()
    counts = {}
    for _ in workers:
        for k, v in queue.get(timeout=600).items():
            counts[k] = counts.get(k, 0) + v
    seconds = time.monotonic() - start
    for w in workers:
        w.join()
    print(" ".join(f"{k} {v}" for k, v in sorted(counts.items())), "seconds", f"{seconds:.3f}")


main()
