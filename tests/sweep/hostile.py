# A hostile mail server for the sweep tests: POP3 and IMAP over TLS on 127.0.0.1, one free port
# per case, each playing a well-behaved session of two messages except for the one thing its
# case breaks; and SMTP (smtp: plain, smtps: over TLS) taking bounces, broken in the same way.
# A case named starttls-... begins in plain text and offers STARTTLS; drip-handshake sends its
# half of the TLS handshake a byte a second. Every command line a client sends is appended to
# DIR/CASE.log, so that a test can tell what the sweep asked for (a DELE, a STORE, an EXPUNGE).
# A POP3 case named pipelined-... offers PIPELINING; the log has a line "PIPELINED" wherever a
# client sent a command before the answer to the one before it.
#
#   hostile.py DIR PROTO:CASE...   makes DIR/cert.pem, prints "PROTO:CASE PORT" per case and a
#                                  line "ready", then serves until killed
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time

DIR = sys.argv[1]
CTX = None  # the server's TLS context, made in main()


def message(n, extra=b""):
    head = (b"Return-Path: <sender@example.com>\r\nFrom: sender@example.com\r\n"
            b"To: ann@example.org\r\nSubject: everything %d\r\n" % n) + extra + b"\r\n"
    return head, head + b"body line one\r\n.a line that begins with a dot\r\nbody end\r\n"


MESSAGES = {1: message(1), 2: message(2)}
FLOOD = b"x" * 65536


class Session:
    def __init__(self, conn, name):
        self.conn, self.name = conn, name
        self.buf = b""  # received, not yet read as lines
        self.log = open(os.path.join(DIR, name.replace(":", "-") + ".log"), "ab", buffering=0)

    def send(self, data):
        self.conn.sendall(data)

    def start_tls(self):
        self.conn = CTX.wrap_socket(self.conn, server_side=True)
        self.buf = b""

    def drip_handshake(self):
        """The server's half of a TLS handshake, a byte a second, for as long as it lasts."""
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = CTX.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            data = self.conn.recv(65536)
            if not data:
                return
            incoming.write(data)
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            for b in outgoing.read():
                self.send(bytes([b]))
                time.sleep(1)

    def upgrade(self, case, ok, injected):
        """Answers STARTTLS with ok, then breaks TLS as the case says."""
        if case == "starttls-drip":
            self.send(ok)
            self.drip_handshake()
            raise EOFError
        if case == "starttls-no-tls":  # the client's hello gets plain text back
            self.send(ok)
            self.conn.recv(65536)
            self.send(b"* BAD this is not TLS\r\n")
            raise EOFError
        # an answer of the server's own, slipped in before TLS begins
        self.send(ok + (injected if case == "starttls-injected" else b""))
        self.start_tls()

    def drip(self, data):  # one byte a second, for ever when data is None
        i = 0
        while True:
            b = data[i:i + 1] if data is not None else b"x"
            if not b:
                return
            self.send(b)
            i += 1
            time.sleep(1)

    def flood(self, prefix):  # an answer that never ends
        self.send(prefix)
        while True:
            self.send(FLOOD)

    def line(self):
        while b"\n" not in self.buf[:100000] and len(self.buf) < 100000:
            data = self.conn.recv(65536)
            if not data:
                raise EOFError
            self.buf += data
        end = self.buf.find(b"\n", 0, 100000)
        end = 100000 if end < 0 else end + 1
        raw, self.buf = self.buf[:end], self.buf[end:]
        self.log.write(raw + (b"PIPELINED\r\n" if self.buf else b""))
        return raw.rstrip(b"\r\n").decode("latin-1")


def greet(s, case, ok):
    """The greeting of either protocol (ok: its "+OK " or "* OK "), broken as the case says."""
    if case == "greeting-never-ends":
        s.flood(ok)
    if case == "drip":
        s.drip(None)
    if case == "long-line":
        s.send(ok + b"x" * (4 << 20) + b"\r\n")
    else:
        s.send(ok + b"hostile\r\n")


def pop3(s, case):
    pipelining = case.startswith("pipelined-")
    case = case[len("pipelined-"):] if pipelining else case
    greet(s, case, b"+OK ")
    uidl = {"uidl-duplicates": b"1 same\r\n2 same\r\n",
            "uidl-not-numeric": b"1 first\r\ntwo second\r\n",
            "uidl-huge-number": b"1 first\r\n4294967298 second\r\n",
            "uidl-number-twice": b"1 first\r\n1 second\r\n"}.get(case, b"1 first\r\n2 second\r\n")
    while True:
        words = s.line().split()
        cmd = words[0].upper() if words else ""
        if cmd == "CAPA":
            s.send(b"+OK\r\nUSER\r\n" + (b"" if case == "no-uidl" else b"UIDL\r\nTOP\r\n") +
                   (b"STLS\r\n" if case.startswith("starttls-") else b"") +
                   (b"PIPELINING\r\n" if pipelining else b"") + b".\r\n")
        elif cmd == "STLS":
            s.upgrade(case, b"+OK begin TLS\r\n", b"+OK injected\r\n")
        elif cmd in ("USER", "PASS", "NOOP"):
            s.send(b"+OK\r\n")
        elif cmd == "UIDL":
            if case == "no-uidl":
                s.send(b"-ERR unknown command\r\n")
            elif case == "list-drip":
                s.send(b"+OK\r\n")
                s.drip(None)
            elif case == "list-closed":
                s.send(b"+OK\r\n1 first\r\n2 sec")
                return
            else:
                s.send(b"+OK\r\n" + uidl + b".\r\n")
        elif cmd == "TOP":
            if case == "hold-headers":  # until killed: the client waits mid-session
                time.sleep(3600)
            n, lines = int(words[1]), int(words[2])
            head, whole = MESSAGES.get(n, MESSAGES[1])
            if lines != 0 and case == "message-swapped":
                head, whole = MESSAGES[2]
            body = head if lines == 0 else whole
            body = body.replace(b"\r\n.", b"\r\n..")
            if lines == 0 and n == 2 and case == "top-refused":
                s.send(b"-ERR no such message\r\n")
                continue
            twice = lines == 0 and n == 1 and case == "extra-answer"  # the answer, twice
            if lines == 0 and n == 2 and case == "header-closed":
                s.send(b"+OK\r\n" + body[:40])
                return
            if lines == 0 and n == 2 and case == "header-never-ends":
                s.flood(b"+OK\r\n" + body[:40])
            if lines == 0 and n == 2 and case == "header-nul":
                body = body.replace(b"Subject", b"X: \0\r\nSubject")
            if lines == 0 and case == "top-whole":
                body = whole.replace(b"\r\n.", b"\r\n..")
            if lines != 0 and case == "message-closed":
                s.send(b"+OK\r\n" + body[:-20])
                return
            s.send((b"+OK\r\n" + body + b".\r\n") * (2 if twice else 1))
        elif cmd == "DELE":
            s.send(b"+OK\r\n")
        elif cmd == "QUIT":
            s.send(b"+OK bye\r\n")
            return
        else:
            s.send(b"-ERR what\r\n")


def literal(data):
    return b"{%d}\r\n" % len(data) + data


def uids(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition(":")
        out += range(int(a), int(b or a) + 1)
    return out


# idle-then-hold: IDLE is offered; a client's IDLE is answered, and its connection closed half a
# second later; from then on every EXAMINE or SELECT is held, with a line "HELD" in the log.
IDLE_CLOSED = threading.Event()


def imap(s, case):
    caps = b"IMAP4rev1 MOVE AUTH=XOAUTH2" + (b"" if case == "no-uidplus" else b" UIDPLUS")
    caps += b" IDLE" if case == "idle-then-hold" else b""
    greet(s, case, b"* OK ")
    while True:
        line = s.line()
        tag, _, rest = line.partition(" ")
        up = rest.upper()
        ok = tag.encode() + b" OK done\r\n"
        if up.startswith("STARTTLS"):
            s.upgrade(case, ok, b"* OK [CAPABILITY IMAP4rev1] injected\r\n")
        elif up.startswith("LOGIN"):
            s.send(tag.encode() + b" NO you said " + rest.encode() + b"\r\n" if case == "login-echo"
                   else ok)
        elif up.startswith("AUTHENTICATE"):
            s.send(ok)
        elif up.startswith("IDLE") and case == "idle-then-hold":
            s.send(b"+ idling\r\n")
            time.sleep(0.5)
            IDLE_CLOSED.set()
            return
        elif up.startswith("CAPABILITY"):
            s.send(b"* CAPABILITY " + caps + b"\r\n" + ok)
        elif up.startswith("SELECT") or up.startswith("EXAMINE"):
            if case == "hold-select" or (case == "idle-then-hold" and IDLE_CLOSED.is_set()):
                s.log.write(b"HELD\r\n")  # until killed: logged in, the mailbox never opened
                time.sleep(3600)
            s.send(b"* 2 EXISTS\r\n" +
                   (b"" if case == "no-uidvalidity" else b"* OK [UIDVALIDITY 7] ok\r\n") + ok)
        elif up.startswith("FETCH"):
            answer = {"uid-duplicates": b"* 1 FETCH (UID 5)\r\n* 2 FETCH (UID 5)\r\n",
                      "uid-not-numeric": b"* 1 FETCH (UID 1)\r\n* 2 FETCH (UID two)\r\n",
                      "list-closed": b"* 1 FETCH (UID 1)\r\n* 2 FETCH (U"}.get(
                          case, b"* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 2)\r\n")
            if case == "list-closed":
                s.send(answer)
                return
            if case == "list-drip":
                s.send(b"* 1 FETCH (UID 1)\r\n")
                s.drip(None)
            s.send(answer + ok)
        elif up.startswith("UID FETCH"):
            if case == "hold-headers":
                time.sleep(3600)
            m = re.match(r"UID FETCH ([0-9,:]+) \(UID BODY\.PEEK\[(HEADER)?\]\)", rest, re.I)
            header = m.group(2) is not None
            out = b""
            if case == "exists-changes":
                out += b"* 3 EXISTS\r\n* 1 EXPUNGE\r\n* 2 EXISTS\r\n"
            for u in uids(m.group(1)):
                if u not in MESSAGES:
                    continue
                head, whole = MESSAGES[u]
                data = head if header else whole
                section = b"HEADER" if header else b""
                if header and u == 2 and case == "header-nul":
                    data = data.replace(b"Subject", b"X: \0\r\nSubject")
                if header and u == 2 and case == "literal-huge":
                    s.send(out + b"* 2 FETCH (UID 2 BODY[HEADER] {4294967295}\r\n" + data)
                    s.flood(b"")
                if header and u == 2 and case == "literal-closed":
                    s.send(out + b"* 2 FETCH (UID 2 BODY[HEADER] {%d}\r\n" % (len(data) + 500) +
                           data)
                    return
                if not header and case == "message-closed":
                    s.send(out + b"* %d FETCH (UID %d BODY[] {%d}\r\n" % (u, u, len(data)) +
                           data[:-20])
                    return
                if not header and case == "message-swapped":
                    data = MESSAGES[2][1]
                if not header and case == "message-other-uid":
                    u = 3 - u
                if not header and case == "message-wrong-section":
                    data, section = head, b"HEADER"
                out += b"* %d FETCH (UID %d BODY[%s] " % (u, u, section) + literal(data) + b")\r\n"
            if header and case == "unasked-uid":
                out += b"* 9 FETCH (UID 9 BODY[HEADER] " + literal(MESSAGES[1][0]) + b")\r\n"
            s.send(out + ok)
        elif up.startswith("UID STORE") or up.startswith("UID MOVE"):
            s.send(ok)
        elif up.startswith("UID EXPUNGE"):
            s.send(b"* 1 EXPUNGE\r\n" + ok)
        elif up.startswith("LOGOUT"):
            s.send(b"* BYE bye\r\n" + ok)
            return
        else:
            s.send(tag.encode() + b" BAD what\r\n")


def smtp(s, case):
    if case == "drip":
        s.drip(None)
    s.send(b"220 hostile ESMTP\r\n")
    while True:
        line = s.line()
        cmd = line[:4].upper()
        if cmd in ("EHLO", "HELO"):
            tls = case.startswith("starttls-") and not isinstance(s.conn, ssl.SSLSocket)
            s.send(b"250-hostile\r\n" + (b"250-STARTTLS\r\n" if tls else b"") +
                   b"250 8BITMIME\r\n")
        elif cmd == "STAR":
            s.upgrade(case, b"220 begin TLS\r\n", b"250 injected\r\n")
        elif cmd == "MAIL":
            s.send(b"250 sender ok\r\n")
        elif cmd == "RCPT":
            refusal = {"refuse-rcpt": b"550 5.7.1 <x@example.com>: forged sender domain refused",
                       "later-rcpt": b"451 4.3.0 try again later"}.get(case)
            s.send((refusal or b"250 recipient ok") + b"\r\n")
        elif cmd == "DATA":
            s.send(b"354 go ahead\r\n")
            while s.line() != ".":
                pass
            if case == "close-after-data":
                return
            if case == "drip-after-data":
                s.drip(None)
            s.send(b"554 5.6.0 the message is refused\r\n" if case == "refuse-data"
                   else b"250 queued\r\n")
        elif cmd == "QUIT":
            s.send(b"221 bye\r\n")
            return
        else:
            s.send(b"502 what\r\n")


def serve(listener, name):
    proto, case = name.split(":", 1)
    while True:
        raw, _ = listener.accept()

        def run(raw=raw):
            try:
                with raw:
                    s = Session(raw, name)
                    if case == "drip-handshake":
                        s.drip_handshake()
                        return
                    if proto != "smtp" and not case.startswith("starttls-"):
                        s.start_tls()
                    {"imap": imap, "pop3": pop3, "smtp": smtp, "smtps": smtp}[proto](s, case)
                    s.conn.close()
            except (OSError, EOFError, ValueError):
                pass
        threading.Thread(target=run, daemon=True).start()


def main():
    cert, key = os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    global CTX
    CTX = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CTX.load_cert_chain(cert, key)
    for name in sys.argv[2:]:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        print(name, listener.getsockname()[1], flush=True)
        threading.Thread(target=serve, args=(listener, name), daemon=True).start()
    print("ready", flush=True)
    while True:
        time.sleep(3600)


main()
