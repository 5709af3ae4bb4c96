#!/usr/bin/env bash
# The native release as a host's developer takes it, one step per CTest test (native build tree):
#   deb_test.sh packages   cpack makes the Debian packages; lintian finds nothing (its explained
#                          findings are overrides in the packages); each package holds what it
#                          should; dpkg installs them into the scratch root <build>/release/root,
#                          their other dependencies being those installed on this machine; a
#                          plain cmake --install gives the same files
#   deb_test.sh host       the sample host built from the scratch root alone, with one compiler
#                          command through pkg-config and with CMake find_package, and run on
#                          the example messages; the packaged tool (its sweep from libexec too)
#                          and man page work
# Settings come from the environment (tests/release/CMakeLists.txt): BUILD, SOURCE, VERSION,
# MULTIARCH, CC.
set -euo pipefail
step=$1
release=$BUILD/release
root=$release/root
libdir=$root/usr/lib/$MULTIARCH
examples=$root/usr/share/doc/rulesift/examples/host
major=${VERSION%%.*}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$release/$step
rm -rf "$work"
mkdir -p "$work"

# expect_files <package file> <path>...: the package holds each path.
expect_files() {
  local deb=$1 path
  shift
  dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents.txt"
  for path in "$@"; do
    grep -qx "$path" "$work/contents.txt" || fail "$(basename "$deb") lacks $path"
  done
}

# check_host <program>: runs it on the example messages; the lines must be the expected ones.
check_host() {
  (cd "$work/examples" && "$@" filters.txt global.txt mail/*.eml) >"$work/output.txt"
  diff -u "$SOURCE/tests/release/host_expected.txt" "$work/output.txt" || fail "$1 decided otherwise"
}

case $step in
packages)
  rm -rf "$BUILD/packages" "$root"
  (cd "$BUILD" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail cpack; }
  arch=$(dpkg --print-architecture)
  lib=$BUILD/packages/librulesift${major}_$VERSION-1_$arch.deb
  dev=$BUILD/packages/librulesift-dev_$VERSION-1_$arch.deb
  tool=$BUILD/packages/rulesift_$VERSION-1_$arch.deb
  for deb in "$lib" "$dev" "$tool"; do [ -f "$deb" ] || fail "no $deb"; done
  # Every finding fails, down to the pedantic ones; the explained ones are overridden.
  lintian --fail-on error,warning,info,pedantic --info --pedantic --no-tag-display-limit \
    "$lib" "$dev" "$tool" || fail "lintian has findings"
  expect_files "$lib" /usr/lib/$MULTIARCH/librulesift.so.$VERSION /usr/lib/$MULTIARCH/librulesift.so.$major \
    /usr/share/doc/librulesift$major/copyright
  expect_files "$dev" /usr/include/rulesift.h /usr/lib/$MULTIARCH/librulesift.so \
    /usr/lib/$MULTIARCH/pkgconfig/rulesift.pc /usr/lib/$MULTIARCH/cmake/rulesift/rulesiftConfig.cmake \
    /usr/share/doc/rulesift/api.md /usr/share/doc/rulesift/examples/host/host.c
  expect_files "$tool" /usr/bin/rulesift /usr/libexec/rulesift/rulesift-sweep \
    /usr/libexec/rulesift/rulesift-milter /usr/lib/systemd/system/rulesift-milter.service \
    /usr/share/man/man1/rulesift.1.gz /usr/lib/systemd/user/rulesift-watch.service \
    /usr/lib/systemd/user/rulesift-sweep.service /usr/lib/systemd/user/rulesift-sweep.timer \
    /usr/share/doc/rulesift/examples/accounts.conf
  if [ -f "$SOURCE/cli/rulesift.bash" ]; then
    expect_files "$tool" /usr/share/bash-completion/completions/rulesift
  fi
  grep -q "librulesift$major (= $VERSION-1)" <<<"$(dpkg-deb -f "$dev" Depends)" ||
    fail "librulesift-dev does not depend on its library"
  grep -q libsqlite3 <<<"$(dpkg-deb -f "$lib" Depends)" || fail "librulesift$major lacks its SQLite dependency"
  # Installed by dpkg into the scratch root, with a dpkg database of its own there. That root has
  # none of the system's packages, so their dependencies are checked against this machine's
  # instead: each must be installed here in a version that satisfies it.
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null \
    -i "$lib" "$dev" "$tool" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
  for package in "librulesift$major" librulesift-dev rulesift; do
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$package")
    [ "$status" = "install ok installed" ] || fail "$package is '$status' in the scratch root"
  done
  for deb in "$lib" "$dev" "$tool"; do
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ *|.*//' | while read -r name op version; do
      case $name in librulesift*|rulesift|"") continue ;; esac
      # (one line per installed architecture; they share the version)
      # (awk reads to the end: a reader that quits early cuts its writer off, and pipefail fails)
      installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' "$name" 2>/dev/null |
        awk '$1 == "ii" && !n++ { print $2 }')
      [ -n "$installed" ] || fail "$(basename "$deb") needs $name, which is not installed here"
      if [ -n "$op" ]; then
        op=${op#(} version=${version%)}
        dpkg --compare-versions "$installed" "$op" "$version" ||
          fail "$(basename "$deb") needs $name $op $version; here it is $installed"
      fi
    done
  done
  # A plain `cmake --install` installs exactly what the packages hold together, less the
  # packages' own files: a file left out of every component would be missing from them.
  cmake --install "$BUILD" --prefix "$work/prefix" >"$work/install.log"
  (cd "$work/prefix" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort) >"$work/installed.txt"
  (cd "$root/usr" && find . ! -type d | sed 's|^\.||' |
    grep -Ev '^/share/(lintian/|doc/(librulesift|rulesift/(copyright|changelog)))' |
    LC_ALL=C sort) >"$work/packaged.txt"
  diff -u "$work/packaged.txt" "$work/installed.txt" || fail "cmake --install and the packages differ"
  soname=$(readelf -d "$libdir/librulesift.so.$VERSION" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "librulesift.so.$major" ] || fail "SONAME is '$soname'"
  ;;
host)
  mkdir -p "$work/examples"
  cp -r "$examples/filters.txt" "$examples/global.txt" "$examples/mail" "$work/examples/"
  export XDG_CONFIG_HOME=$work/config
  # The README's build: one compiler command, flags from the packaged pkg-config file.
  export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
  [ "$(pkg-config --modversion rulesift)" = "$VERSION" ] || fail "pkg-config gives another version"
  # shellcheck disable=SC2046
  "$CC" -Wall -Wextra -Werror -o "$work/host" "$examples/host.c" $(pkg-config --cflags --libs rulesift)
  # ldd's whole output first: piped into grep -q, which stops reading at the match, ldd may be
  # cut off in mid-write and fail the pipe.
  LD_LIBRARY_PATH=$libdir ldd "$work/host" >"$work/ldd.txt"
  grep -q "librulesift.so.$major => $libdir/" "$work/ldd.txt" ||
    fail "the host does not load the packaged library"
  check_host env LD_LIBRARY_PATH="$libdir" "$work/host"
  # CMake: find_package(rulesift) from the scratch root, the host's rpath pointing there.
  cmake -S "$examples" -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "the sample host's CMake configuration"; }
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail build; }
  check_host "$work/cmake/host"
  # The packaged tool decides as the host does, and its man page reads.
  (cd "$work/examples" && "$root/usr/bin/rulesift" check --filters filters.txt --global global.txt \
    --login ann --address ann@example.org mail/lottery.eml) >"$work/tool.txt"
  grep -q 0x000000a1 "$work/tool.txt" || fail "the packaged tool decided otherwise"
  # The sweep runs from its libexec folder; only it loads the network libraries.
  "$root/usr/bin/rulesift" sweep --help >"$work/sweep.txt" || fail "the packaged sweep does not run"
  grep -q "^usage: rulesift sweep " "$work/sweep.txt" || fail "the packaged sweep printed no usage"
  "$root/usr/bin/rulesift" milter --help >"$work/milter.txt" || fail "the packaged milter does not run"
  grep -q "^usage: rulesift milter " "$work/milter.txt" || fail "the packaged milter printed no usage"
  readelf -d "$root/usr/bin/rulesift" >"$work/needed.txt"
  ! grep -E "NEEDED.*(curl|etpan|gnutls|milter)" "$work/needed.txt" ||
    fail "rulesift links the sweep's or the milter's libraries"
  # The systemd user units start the packaged tool, are valid to systemd (their man page found
  # in the scratch root), and keep their sandbox: an exposure of at most 2.0 of 10 (the level
  # systemd-analyze calls "OK" ends at 4.9).
  units=$root/usr/lib/systemd/user
  for unit in rulesift-watch.service rulesift-sweep.service; do
    grep -qx "ExecStart=/usr/bin/rulesift sweep --apply.*" "$units/$unit" ||
      fail "$unit does not start /usr/bin/rulesift sweep --apply"
  done
  # (verify checks that ExecStart can run: the copies it reads name the tool in the scratch root)
  mkdir -p "$work/run" "$work/units" && chmod 700 "$work/run"
  for unit in rulesift-watch.service rulesift-sweep.service rulesift-sweep.timer; do
    sed "s|=/usr/bin/rulesift |=$root/usr/bin/rulesift |" "$units/$unit" >"$work/units/$unit"
  done
  (cd "$work/units" && XDG_RUNTIME_DIR=$work/run MANPATH=$root/usr/share/man systemd-analyze \
    verify --user ./rulesift-watch.service ./rulesift-sweep.service ./rulesift-sweep.timer) \
    >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; fail "systemd-analyze verify"; }
  for unit in rulesift-watch.service rulesift-sweep.service; do
    (cd "$units" && XDG_RUNTIME_DIR=$work/run systemd-analyze security --offline=true \
      --threshold=20 --user "./$unit") >"$work/security.txt" 2>&1 ||
      { tail -3 "$work/security.txt"; fail "$unit: its sandbox is weaker than it should be"; }
  done
  # The milter's system unit, checked as the user units are.
  milter_unit=$root/usr/lib/systemd/system/rulesift-milter.service
  grep -qx 'ExecStart=/usr/bin/rulesift milter $RULESIFT_MILTER_OPTIONS' "$milter_unit" ||
    fail "rulesift-milter.service does not start /usr/bin/rulesift milter"
  sed "s|=/usr/bin/rulesift |=$root/usr/bin/rulesift |" "$milter_unit" >"$work/units/rulesift-milter.service"
  (cd "$work/units" && MANPATH=$root/usr/share/man systemd-analyze verify ./rulesift-milter.service) \
    >"$work/verify.txt" 2>&1 || { cat "$work/verify.txt"; fail "systemd-analyze verify (milter)"; }
  (cd "$work/units" && systemd-analyze security --offline=true --threshold=20 \
    ./rulesift-milter.service) >"$work/security.txt" 2>&1 ||
    { tail -3 "$work/security.txt"; fail "rulesift-milter.service: its sandbox is weaker than it should be"; }
  zcat "$root/usr/share/man/man1/rulesift.1.gz" >"$work/rulesift.1"
  grep -q "^\.TH RULESIFT 1 .*\"rulesift $VERSION\"" "$work/rulesift.1" ||
    fail "the man page's title line lacks the version"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "$step: ok"
