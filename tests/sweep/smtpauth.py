# SMTP listeners that require a login, for the sweep's bounce tests (aiosmtpd, Debian's
# python3-aiosmtpd, run with /usr/bin/python3). All on 127.0.0.1, free ports, a certificate made
# for the run (DIR/cert.pem):
#   starttls    plain at first; STARTTLS and then AUTH required before MAIL
#   smtps       TLS from the start; AUTH required
#   plain-auth  no TLS at all, offering AUTH in plain text (a client must not take it up)
# The one login is USER PASSWORD, or USER with the OAuth 2 access token TOKEN (XOAUTH2 on
# starttls, OAUTHBEARER as well on smtps). Each login tried is a line "NAME USER ok|refused"
# ("NAME MECHANISM USER ok|refused" for a token) in DIR/auth.log (never the password or the
# token); each message taken is a file in DIR/NAME/.
#
#   smtpauth.py DIR USER PASSWORD TOKEN   prints "NAME PORT" per listener and "ready", serves
#                                         until killed
import logging
import os
import random
import socket
import ssl
import subprocess
import sys
import time
import warnings
from base64 import b64decode

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

DIR, USER, PASSWORD, TOKEN = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode(), sys.argv[4]
warnings.filterwarnings("ignore")  # plain-auth is meant to be unsafe
logging.disable(logging.CRITICAL)


class Store:
    def __init__(self, name):
        self.name, self.n = name, 0
        os.makedirs(os.path.join(DIR, name), exist_ok=True)

    async def bearer(self, server, args, mechanism):
        """A token login: the user and the token of an XOAUTH2 ("user=U^Aauth=Bearer T^A^A") or
        OAUTHBEARER ("n,a=U,^A...auth=Bearer T^A^A") initial response."""
        raw = b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        text = raw.decode("latin-1") if isinstance(raw, bytes) else ""
        fields = text.split("\x01")
        user = fields[0][5:] if fields[0].startswith("user=") else ""
        if fields[0].startswith("n,a="):
            user = fields[0][4:].split(",")[0]
        token = next((f[12:] for f in fields if f.startswith("auth=Bearer ")), "")
        ok = user == USER.decode() and token == TOKEN
        with open(os.path.join(DIR, "auth.log"), "a") as log:
            log.write("%s %s %s %s\n" % (self.name, mechanism, user, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=user if ok else None)

    async def auth_XOAUTH2(self, server, args):
        return await self.bearer(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.bearer(server, args, "OAUTHBEARER")

    async def handle_DATA(self, server, session, envelope):
        self.n += 1
        path = os.path.join(DIR, self.name, "%d" % self.n)
        with open(path + ".tmp", "wb") as f:
            f.write(b"X-Login: %s\n" % str(session.auth_data).encode() + envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 OK"


def authenticator(name):
    def check(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == USER and data.password == PASSWORD
        with open(os.path.join(DIR, "auth.log"), "a") as log:
            login = data.login.decode("latin-1") if isinstance(data, LoginPassword) else "?"
            log.write("%s %s %s\n" % (name, login, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)
    return check


def free_port():
    """A port free now, below the range the kernel gives to outgoing connections (so that no
    client socket of a test beside this one takes it before the listener binds it)."""
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    while True:
        port = random.randrange(max(1024, low - 20000), low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass


def main():
    cert, key = os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)
    listeners = {
        "starttls": dict(tls_context=tls, require_starttls=True,
                         auth_exclude_mechanism=["OAUTHBEARER"]),
        "smtps": dict(ssl_context=tls, auth_require_tls=False),  # TLS it cannot see: the socket's
        "plain-auth": dict(auth_require_tls=False),
    }
    running = []
    for name, options in listeners.items():
        for attempt in range(20):
            c = Controller(Store(name), hostname="127.0.0.1", port=free_port(), auth_required=True,
                           authenticator=authenticator(name), **options)
            try:
                c.start()
                break
            except Exception:
                if attempt == 19:
                    raise
        running.append(c)
        print(name, c.port, flush=True)
    print("ready", flush=True)
    while True:
        time.sleep(3600)


main()
