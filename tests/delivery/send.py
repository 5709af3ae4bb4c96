# Sends one message (standard input, sent as it is) over SMTP to 127.0.0.1:PORT and prints every
# answer of the server, one a line: "MAIL code text", "RCPT address code text" per recipient,
# "DATA code text" (RCPT is left out when MAIL was refused, DATA when no recipient was
# accepted). Exit 0 whenever the session ran, whatever the server answered.
#   send.py PORT FROM TO...
import smtplib
import sys


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def text(reply):
    return reply.decode(errors="replace").replace("\n", " ")


port, sender, recipients = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
message = sys.stdin.buffer.read()
s = smtplib.SMTP("127.0.0.1", port, timeout=60)
s.ehlo("client.example.test")
code, reply = s.mail(sender)
say("MAIL", code, text(reply))
accepted = 0
for r in recipients if code // 100 == 2 else []:
    code, reply = s.rcpt(r)
    say("RCPT", r, code, text(reply))
    accepted += code // 100 == 2
if accepted:
    try:
        code, reply = s.data(message)
    except smtplib.SMTPDataError as e:  # DATA itself refused
        code, reply = e.smtp_code, e.smtp_error
    say("DATA", code, text(reply))
s.quit()
