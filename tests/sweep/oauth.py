# An OAuth 2 token introspection endpoint (RFC 7662) for the sweep's tests, on 127.0.0.1 on a free
# port, for Dovecot's oauth2 passdb: POST token=... answers {"active": true, "username": USER}
# for the one good token, {"active": false} for any other (an expired or revoked one).
#
#   oauth.py USER TOKEN   prints the port and serves until killed
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

USER, TOKEN = sys.argv[1], sys.argv[2]


class Introspect(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode())
        good = form.get("token", [""])[0] == TOKEN
        body = json.dumps({"active": True, "username": USER} if good else {"active": False})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())

    def log_message(self, *args):  # nothing on stderr, tokens least of all
        pass


server = HTTPServer(("127.0.0.1", 0), Introspect)
print(server.server_address[1], flush=True)
server.serve_forever()
