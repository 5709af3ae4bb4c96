# One SMTP session held open between its envelope and its message, for tests that change
# something while a message is in flight: sends MAIL and RCPT, prints each answer and "READY",
# waits (at most 60 s) until the file GO exists, then sends the message (the file MESSAGE) and
# prints "DATA code text".
#   session.py PORT MESSAGE GO FROM TO...
import os
import smtplib
import sys
import time


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def text(reply):
    return reply.decode(errors="replace").replace("\n", " ")


port, message, go, sender, recipients = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
s = smtplib.SMTP("127.0.0.1", port, timeout=60)
s.ehlo("client.example.test")
code, reply = s.mail(sender)
say("MAIL", code, text(reply))
for r in recipients:
    code, reply = s.rcpt(r)
    say("RCPT", r, code, text(reply))
say("READY")
end = time.monotonic() + 60
while not os.path.exists(go) and time.monotonic() < end:
    time.sleep(0.02)
try:
    code, reply = s.data(open(message, "rb").read())
except smtplib.SMTPDataError as e:
    code, reply = e.smtp_code, e.smtp_error
except smtplib.SMTPServerDisconnected as e:
    code, reply = 0, str(e).encode()
say("DATA", code, text(reply))
try:
    s.quit()
except smtplib.SMTPException:
    pass
