#!/usr/bin/env bash
# Installs the two Sieve interpreters the side-by-side benchmark compares rulesift with, and GNU
# time for peak memory: GNU Mailutils (`sieve`) and Dovecot Pigeonhole (`sieve-filter`).
# Safe to run again: it only installs what is missing.
set -euo pipefail
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need=()
for p in mailutils dovecot-core dovecot-sieve time; do have "$p" || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  echo "setup_peers: installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
echo "setup_peers: sieve and sieve-filter are installed"
