#!/usr/bin/env python3
"""Deterministic corpus for the side-by-side benchmark of `rulesift check`.

Writes, into the folder given:
  corpus.mbox   N realistic messages (about 3 KB of header each: Received chains, folded fields,
                DKIM signatures, encoded words in UTF-8, KOI8-R and ISO-8859-2, some raw KOI8-R)
  filters.txt   a filter list (CR LF) of --rules rules (default 100): up to 100 that mix every
                field and condition, then rules of the kind a long list of blocked senders and
                subjects holds (From, To and Subject Contains, Contains any, Begins and Ends
                with, whole-header Contains), with texts that almost never occur
  rules.sieve   the same rules as a Sieve script that tests every rule for every message and
                files each match into the folder rNNN (no stop)

With --maildir, the same messages (without their "From " lines) also go to Maildir/cur, one
file each, named in mailbox order.

The same seed gives the same bytes.
Usage: gen_corpus.py OUTDIR [--messages N] [--rules N] [--seed S] [--maildir]
"""
import argparse
import base64
import os
import random

WORDS = ("account invoice meeting agenda lottery winner prize offer discount report update "
         "project budget review travel photos weekly news security alert password delivery "
         "order shipped payment reminder conference webinar newsletter urgent free cheap "
         "watches pharmacy loan credit release notes build failed passed schedule party").split()
DOMAINS = ["example.org", "example.net", "mail.example.com", "lists.example.org", "shop.example",
           "bank.example", "spam.example", "offers.example", "work.example", "friends.example"]
NAMES = ["Ann Smith", "Bob Jones", "Carol White", "Dave Brown", "Eve Black", "Frank Green",
         "Grace Hall", "Heidi Klein", "Ivan Petrov", "Judy Novak", "Mallory Fox", "Oscar King"]
MAILERS = ["BulkMailer 2.1", "Mailchimp Mailer", "Microsoft Outlook 16.0", "Thunderbird 115.3",
           "Apple Mail (2.3654)", "PHPMailer 6.8"]
# Russian and Czech phrases (the benchmark needs real non-ASCII words in those charsets).
RU = ["Скидка на всё", "Отчёт за неделю", "Приглашение на встречу", "Счёт на оплату"]
CS = ["Dobrý den, faktura", "Pozvánka na schůzku", "Týdenní zpráva", "Sleva žluťoučký kůň"]


def encoded_word(text, charset, enc):
    raw = text.encode(charset)
    if enc == "B":
        return "=?%s?B?%s?=" % (charset, base64.b64encode(raw).decode())
    out = []
    for b in raw:
        c = chr(b)
        if c.isalnum() and b < 128:
            out.append(c)
        elif c == " ":
            out.append("_")
        else:
            out.append("=%02X" % b)
    return "=?%s?Q?%s?=" % (charset, "".join(out))


def fold(name, value, width=76):
    """A header line folded at spaces so that no line exceeds width."""
    line = name + ": "
    lines = []
    for word in value.split(" "):
        if len(line) + len(word) + 1 > width and line.strip():
            lines.append(line.rstrip())
            line = "\t"
        line += word + " "
    lines.append(line.rstrip())
    return "\n".join(lines).encode("latin-1")


def address(rnd):
    name = rnd.choice(NAMES)
    user = name.split()[0].lower() + str(rnd.randint(1, 99))
    return name, "%s@%s" % (user, rnd.choice(DOMAINS))


def subject(rnd):
    """The Subject header as bytes, and the charset a Content-Type should name (or None)."""
    plain = " ".join(rnd.choice(WORDS) for _ in range(rnd.randint(2, 7))).capitalize()
    kind = rnd.random()
    if kind < 0.50:
        return fold("Subject", plain), None
    if kind < 0.65:
        return fold("Subject", encoded_word(plain + " \u2013 " + rnd.choice(WORDS), "UTF-8", "B")), "utf-8"
    if kind < 0.75:
        return fold("Subject", "Re: " + encoded_word(plain + " caf\u00e9", "utf-8", "Q") + " ok"), "utf-8"
    if kind < 0.85:
        return fold("Subject", encoded_word(rnd.choice(RU), "koi8-r", "B") + " " + rnd.choice(WORDS)), "koi8-r"
    if kind < 0.95:
        return fold("Subject", encoded_word(rnd.choice(CS), "ISO-8859-2", "Q")), "iso-8859-2"
    # raw 8-bit KOI8-R, named only by the Content-Type
    return b"Subject: " + rnd.choice(RU).encode("koi8-r") + b" " + rnd.choice(WORDS).encode(), "koi8-r"


def message(rnd, i):
    name, sender = address(rnd)
    to = [address(rnd) for _ in range(rnd.randint(1, 3))]
    h = []
    h.append(b"Return-Path: <" + sender.encode() + b">")
    for hop in range(rnd.randint(4, 9)):
        ip = "192.0.2.%d" % rnd.randint(1, 254)
        h.append(fold("Received", "from mx%d.%s (mx%d.%s [%s]) by relay%d.example.net (Postfix) "
                      "with ESMTPS id %08X for <%s>; Tue, 22 Dec 2026 %02d:%02d:%02d +0000"
                      % (hop, rnd.choice(DOMAINS), hop, rnd.choice(DOMAINS), ip, hop,
                         rnd.getrandbits(32), to[0][1], rnd.randint(0, 23), rnd.randint(0, 59),
                         rnd.randint(0, 59))))
    sig = base64.b64encode(rnd.getrandbits(8 * 256).to_bytes(256, "big")).decode()
    h.append(fold("DKIM-Signature", "v=1; a=rsa-sha256; c=relaxed/relaxed; d=%s; s=sel%d; "
                  "h=from:to:subject:date:message-id; bh=%s; b=%s"
                  % (sender.split("@")[1], rnd.randint(1, 9), sig[:44], " ".join(sig[k:k + 60] for k in range(0, len(sig), 60)))))
    h.append(fold("Authentication-Results", "mx.example.net; dkim=pass header.d=%s; spf=pass "
                  "smtp.mailfrom=%s; dmarc=pass" % (sender.split("@")[1], sender)))
    if rnd.random() < 0.2:
        h.append(b"From: " + encoded_word(name, "utf-8", "Q").encode() + b" <" + sender.encode() + b">")
    else:
        h.append(('From: "%s" <%s>' % (name, sender)).encode())
    h.append(fold("To", ", ".join('"%s" <%s>' % t for t in to)))
    if rnd.random() < 0.3:
        h.append(fold("Cc", ", ".join("<%s>" % address(rnd)[1] for _ in range(rnd.randint(1, 4)))))
    subj, charset = subject(rnd)
    h.append(subj)
    h.append(b"Date: Tue, 22 Dec 2026 10:%02d:%02d +0000" % (rnd.randint(0, 59), rnd.randint(0, 59)))
    h.append(b"Message-ID: <%d.%08x@%s>" % (i, rnd.getrandbits(32), sender.split("@")[1].encode()))
    h.append(b"MIME-Version: 1.0")
    h.append(fold("Content-Type", 'text/plain; charset="%s"; format=flowed' % (charset or "us-ascii")))
    h.append(b"X-Mailer: " + rnd.choice(MAILERS).encode())
    score = rnd.random() * 10
    h.append(b"X-Spam-Score: %.1f" % score)
    if score > 7:
        h.append(b"X-Spam-Flag: YES")
    if rnd.random() < 0.4:
        h.append(fold("List-Unsubscribe", "<mailto:unsubscribe@%s?subject=unsubscribe>, <https://%s/u/%08x>"
                      % (rnd.choice(DOMAINS), rnd.choice(DOMAINS), rnd.getrandbits(32))))
    size = sum(len(x) + 1 for x in h)
    n = 0
    while size < 2900:
        line = fold("X-Trace-%d" % n, " ".join(rnd.choice(WORDS) + "=%x" % rnd.getrandbits(24) for _ in range(10)))
        h.append(line)
        size += len(line) + 1
        n += 1
    body = b"Hello,\n\n" + " ".join(rnd.choice(WORDS) for _ in range(60)).encode() + b"\n\nRegards\n"
    return b"From " + sender.encode() + b" Tue Dec 22 10:00:00 2026\n" + b"\n".join(h) + b"\n\n" + body + b"\n"


# Sieve tests for one rule. The whole-header field has no Sieve test; its rules name a header
# and a text, and both sides look for the text in that header.
def sieve_quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def sieve_match_quote(s):
    return sieve_quote(s.replace("\\", "\\\\").replace("*", "\\*").replace("?", "\\?"))


def tokens(text):
    out, cur = [], ""
    for c in text:
        if c in " ,;":
            if cur:
                out.append(cur)
            cur = ""
        else:
            cur += c
    if cur:
        out.append(cur)
    return out


def sieve_test(field, cond, text, header_name):
    if field == 5:
        return "false"
    name = {1: '"to"', 2: '"from"', 3: '"subject"'}.get(field) or sieve_quote(header_name)
    if field == 4 and cond in (1, 2):
        text = text.split(": ", 1)[-1]
    toks = tokens(text)
    if cond == 1:
        return "header :contains %s %s" % (name, sieve_quote(text))
    if cond == 2:
        return "not header :contains %s %s" % (name, sieve_quote(text))
    if cond == 3:
        return "header :matches %s %s" % (name, sieve_match_quote(text)[:-1] + '*"')
    if cond == 4:
        return "header :matches %s %s" % (name, '"*' + sieve_match_quote(text)[1:])
    if cond == 5:
        return "header :contains %s [%s]" % (name, ", ".join(map(sieve_quote, toks))) if toks else "false"
    # The whole header is always there; a named field may be missing, and then rulesift skips
    # the token conditions.
    present = "true" if field == 4 else "exists %s" % name
    if cond == 6:
        return ("allof(%s, not header :contains %s [%s])" % (present, name, ", ".join(map(sieve_quote, toks)))
                if toks else present)
    if cond == 7:
        return 'anyof(not exists %s, header :is %s "")' % (name, name)
    if cond == 8:
        return ("allof(%s, %s)" % (present, ", ".join("header :contains %s %s" % (name, sieve_quote(t)) for t in toks))
                if toks else present)
    raise ValueError(cond)


def rules(rnd):
    header_texts = [("X-Spam-Flag", "X-Spam-Flag: YES"), ("X-Mailer", "X-Mailer: BulkMailer"),
                    ("List-Unsubscribe", "List-Unsubscribe: <mailto:unsubscribe@spam.example"),
                    ("X-Mailer", "X-Mailer: PHPMailer"), ("Authentication-Results", "dkim=fail")]
    actions = [0x1, 0x21, 0x8, 0x18, 0x40, 0x48, 0x10, 0x1, 0x81, 0x101, 0xA, 0x21, 0x1]
    out = []
    fields = [1] * 20 + [2] * 25 + [3] * 30 + [4] * 20 + [5] * 5
    rnd.shuffle(fields)
    for i, field in enumerate(fields):
        cond = 1 + i % 8
        header_name = None
        if field == 4:
            cond = [1, 2, 5, 6, 8][i % 5]
            header_name, text = rnd.choice(header_texts)
            if cond in (5, 6, 8):
                text = text.split(": ", 1)[-1].replace(" ", ",")
        elif field == 1:
            text = rnd.choice(["ann", "@example.org", "bob", "undisclosed", "judy", ".net"])
        elif field == 2:
            text = rnd.choice(["@spam.example", "offers.example", "Mallory", "bank.example", "ivan", "@work.example"])
        else:
            text = " ".join(rnd.choice(WORDS) for _ in range(1 if cond < 5 else 2))
            if cond in (3, 4):
                text = text.capitalize() if cond == 3 else text
        if cond == 7:
            text = ""
        out.append((field, cond, rnd.choice(actions), text, header_name))
    return out


def blocked_rules(rnd, n):
    """Rules as "Add filter" leaves them behind in a list of blocked senders and subjects."""
    out = []
    for i in range(n):
        kind = i % 10
        user = "%s%d" % (rnd.choice(NAMES).split()[0].lower(), rnd.randint(100, 99999))
        domain = "%s%d.example" % (rnd.choice(["promo", "deals", "mailer", "news", "shop"]), rnd.randint(1, 9999))
        phrase = " ".join(rnd.choice(WORDS) for _ in range(3)) + " %d" % rnd.randint(1000, 99999)
        act = rnd.choice([0x1, 0x21, 0x81])
        if kind < 4:
            out.append((2, 1, act, "%s@%s" % (user, domain), None))
        elif kind == 4:
            out.append((2, 4, act, "@" + domain, None))
        elif kind == 5:
            out.append((1, 1, act, "%s@%s" % (user, domain), None))
        elif kind < 8:
            out.append((3, 1, act, phrase, None))
        elif kind == 8:
            out.append((3, 3 if i % 20 == 8 else 5, act, phrase.capitalize() if i % 20 == 8 else phrase.replace(" ", ","), None))
        else:
            out.append((4, 1, act, "X-Campaign-Id: %s-%d" % (domain, rnd.randint(1, 999999)), "X-Campaign-Id"))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--messages", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=20261222)
    ap.add_argument("--maildir", action="store_true")
    ap.add_argument("--rules", type=int, default=100)
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    cur = os.path.join(a.outdir, "Maildir", "cur")
    if a.maildir:
        os.makedirs(cur, exist_ok=True)
        os.makedirs(os.path.join(a.outdir, "Maildir", "new"), exist_ok=True)
    rnd = random.Random(a.seed)
    with open(os.path.join(a.outdir, "corpus.mbox"), "wb") as f:
        for i in range(a.messages):
            m = message(rnd, i)
            f.write(m)
            if a.maildir:
                with open(os.path.join(cur, "%09d.M%dP1.bench:2,S" % (1766394000 + i, i)), "wb") as g:
                    g.write(m[m.index(b"\n") + 1:])
    rs = rules(random.Random(a.seed + 1))[:a.rules]
    rs += blocked_rules(random.Random(a.seed + 2), a.rules - len(rs))
    with open(os.path.join(a.outdir, "filters.txt"), "wb") as f:
        f.write(b"All=0x80\r\n")
        for field, cond, act, text, _ in rs:
            f.write(b"<%x %x %x>:%s\r\n" % (field, cond, act, text.encode()))
    with open(os.path.join(a.outdir, "rules.sieve"), "w") as f:
        f.write('require ["fileinto"];\n')
        for i, (field, cond, act, text, header_name) in enumerate(rs):
            f.write("if %s { fileinto \"r%03d\"; }\n" % (sieve_test(field, cond, text, header_name), i))


if __name__ == "__main__":
    main()
