#!/usr/bin/env python3
"""Compares which rules matched each message in rulesift and in the two Sieve peers.

Inputs: the output of `rulesift explain --json` (one object per message), the standard error of
GNU Mailutils `sieve -n` ("FILEINTO on msg uid N: delivering into rNNN") and the standard output
of Dovecot `sieve-filter -v` ("Filtering message:" blocks listing "store message in folder: rNNN").
Prints, for each peer, how many messages got a different set of matching rules and the rules
that differ most often, with their rulesift form, so the reasons can be read off.

Usage: compare_decisions.py RULESIFT.jsonl MAILUTILS.err DOVECOT.out FILTERS.txt
"""
import collections
import json
import re
import sys


def rulesift_sets(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            obj = json.loads(line)
            if "steps" not in obj:
                out.append(None)
                continue
            out.append({s["index"] for s in obj["steps"] if s["matched"] and s["list"] == "account"})
    return out


def mailutils_sets(path, n):
    sets = [set() for _ in range(n)]
    pat = re.compile(r"FILEINTO on msg uid (\d+): delivering into r(\d+)")
    with open(path, errors="replace") as f:
        for line in f:
            m = pat.search(line)
            if m and int(m.group(1)) <= n:
                sets[int(m.group(1)) - 1].add(int(m.group(2)))
    return sets


def dovecot_sets(path, n):
    sets = []
    pat = re.compile(r"(?:store message in folder|fileinto).*?r(\d{3})")
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(">> Filtering message"):
                sets.append(set())
            elif sets:
                m = pat.search(line)
                if m:
                    sets[-1].add(int(m.group(1)))
    return sets[:n] + [set()] * (n - len(sets))


def main():
    rs_path, mu_path, dv_path, filters = sys.argv[1:5]
    rules = [l.rstrip("\r\n") for l in open(filters, encoding="latin-1") if l.startswith("<")]
    rs = rulesift_sets(rs_path)
    n = len(rs)
    for name, peer in (("Mailutils", mailutils_sets(mu_path, n)), ("Dovecot", dovecot_sets(dv_path, n))):
        differ = 0
        per_rule = collections.Counter()
        for a, b in zip(rs, peer):
            if a is None:
                continue
            if a != b:
                differ += 1
                for r in a ^ b:
                    per_rule[(r, "rulesift only" if r in a else name + " only")] += 1
        print("%s: %d of %d messages differ in the set of matching rules" % (name, differ, n))
        for (r, side), count in per_rule.most_common(6):
            print("  rule %03d %-45s %-16s %d messages" % (r, rules[r][:45], side, count))


if __name__ == "__main__":
    main()
