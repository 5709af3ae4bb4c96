#!/usr/bin/env bash
# Installs what building and testing rulesift needs on a Debian machine: the native toolchain
# and libraries, MinGW-w64 for the 32-bit DLL, Wine (i386) to run it, and Xvfb for the dialogs.
# Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
# patient COMMAND...: runs COMMAND, waiting while another package manager holds the locks it
# needs (a fresh machine's unattended upgrades), saying so on standard error, at most 15
# minutes in all; then the command's own error stands.
patient() {
  local log deadline=$((SECONDS + 900)) said=no
  log=$(mktemp)
  until "$@" 2>"$log"; do
    if ! grep -qE 'Could not get lock|Unable to (acquire|lock)|another process' "$log" ||
       [ $SECONDS -ge $deadline ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    if [ $said = no ]; then
      echo "setup: another apt-get or dpkg is running (on a fresh machine: unattended upgrades);" \
           "waiting for it, at most 15 minutes" >&2
      said=yes
    fi
    sleep 5
  done
  cat "$log" >&2
  rm -f "$log"
}
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# clang builds the fuzz targets and the sanitizer trees of the test command; its sanitizer
# runtimes are in libclang-rt-14-dev, and llvm (below) gives llvm-symbolizer for their reports.
native=(build-essential cmake ninja-build pkg-config libsqlite3-dev googletest libgtest-dev libgmock-dev
        libbenchmark-dev clang clang-format libclang-rt-14-dev g++-mingw-w64-i686 xvfb x11-utils imagemagick)
# The release: Debian packages (dpkg-shlibdeps, file, lintian), the Windows installer (nsis),
# the import library for Microsoft's linker (llvm-dlltool) and the host linked with lld.
native+=(dpkg-dev file lintian nsis llvm lld)
# The systemd user units of the sweep are checked with systemd-analyze (verify, security).
native+=(systemd)
# rulesift sweep: libcurl (POP3, SMTP) and libetpan (IMAP), which needs the GnuTLS flavour of
# libcurl; its tests run a real Dovecot and SMTP listener and make a certificate with openssl;
# strace kills a sweep at a chosen step (its kill -9 tests).
native+=(libcurl4-gnutls-dev libetpan-dev libgnutls28-dev dovecot-imapd dovecot-pop3d openssl python3-aiosmtpd strace)
# Delivery at the mail server: the tests run a private Postfix of their own (its package must
# not set up or start a system one), the benchmark compares procmail, and rulesift-milter is
# built on libmilter.
native+=(postfix procmail libmilter-dev)
wine_pkgs=(wine wine32:i386 wine64)

for p in "${native[@]}"; do have "$p" || need+=("$p"); done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  patient dpkg --add-architecture i386
  need+=("${wine_pkgs[@]}")
else
  for p in "${wine_pkgs[@]}"; do have "$p" || need+=("$p"); done
fi

if [ ${#need[@]} -gt 0 ]; then
  # On standard error, so that it shows while run.sh keeps the rest of setup quiet.
  echo "setup: installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  new_postfix=no
  if [[ " ${need[*]} " == *" postfix "* ]]; then
    new_postfix=yes
    preseed=$(mktemp)
    echo "postfix postfix/main_mailer_type select No configuration" >"$preseed"
    patient debconf-set-selections "$preseed"
    rm -f "$preseed"
  fi
  patient apt-get -o Acquire::Retries=3 -o DPkg::Lock::Timeout=60 update -q
  patient apt-get -o Acquire::Retries=3 -o DPkg::Lock::Timeout=60 install -y -q \
    --no-install-recommends "${need[@]}"
  # A Postfix installed here is for the tests only: no system instance holds port 25 or starts
  # at boot (one the machine had before is left alone).
  if [ $new_postfix = yes ]; then
    if [ -f /etc/postfix/main.cf ] && postfix status >/dev/null 2>&1; then postfix stop; fi
    if command -v systemctl >/dev/null; then systemctl disable postfix >/dev/null 2>&1 || true; fi
  fi
fi
echo "setup: everything is installed"
