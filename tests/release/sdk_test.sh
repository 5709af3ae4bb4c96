#!/usr/bin/env bash
# The Windows release as a host's developer takes it, one step per CTest test (Windows build
# tree, run through scripts/wine-ctest.sh, which provides the Wine prefix and the X display):
#   sdk_test.sh package    cpack makes the SDK zip and the NSIS installer; the zip is unpacked
#                          into <build>/release/sdk and must hold exactly the SDK's files
#   sdk_test.sh implib     the import library for Microsoft's linker against res/rulesift.def
#   sdk_test.sh version    rulesift.dll's version resource, as Windows reads it
#   sdk_test.sh host       the sample host built from the SDK alone with one MinGW command, with
#                          the SDK's pkg-config file and with CMake find_package, each run under
#                          Wine on the example messages; the SDK's rulesift.exe on one of them
#   sdk_test.sh msvc-host  a host compiled by clang for i686-pc-windows-msvc and linked by
#                          lld-link against rulesift.lib, run under Wine
#   sdk_test.sh dialog     the sample host's Filters dialog, opened, checked and closed
#   sdk_test.sh installer  the installer run silently, installing the SDK's files, and the
#                          uninstaller removing them
# Settings come from the environment (tests/release/CMakeLists.txt): BUILD, SOURCE, VERSION,
# MINGW_CC, TOOLCHAIN, CLANG, LLD_LINK, LLVM_DLLTOOL, LLVM_READOBJ, LLVM_NM, DRIVER, DLL_VERSION.
set -euo pipefail
step=$1
release=$BUILD/release
sdk=$release/sdk/rulesift-$VERSION-win32
expected=$SOURCE/tests/release/host_expected.txt

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

run_wine() {
  "$SOURCE/scripts/wine-run.sh" "$@"
}

# A fresh folder for this step's own files.
work=$release/$step
rm -rf "$work"
mkdir -p "$work"

# The example lists and messages, copied from the SDK into the step's folder.
copy_examples() {
  cp "$sdk/examples/host/filters.txt" "$sdk/examples/host/global.txt" "$work/"
  cp -r "$sdk/examples/host/mail" "$work/"
}

# check_host <host.exe>: runs it under Wine on the example messages; the lines must be the
# expected ones (Wine's printf writes CR LF).
check_host() {
  (cd "$work" && run_wine "$1" filters.txt global.txt mail/bcc.eml mail/boss.eml mail/friend.eml \
      mail/invoice.eml mail/lottery.eml mail/spamflag.eml) | tr -d '\r' >"$work/output.txt"
  diff -u "$expected" "$work/output.txt" || fail "$1 decided otherwise"
}

# The files of the SDK, relative to its top folder, sorted.
sdk_files() {
  (cd "$1" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | LC_ALL=C sort)
}

case $step in
package)
  rm -rf "$BUILD/packages" "$release/sdk"
  (cd "$BUILD" && cpack -G "ZIP;NSIS" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail cpack; }
  zip=$BUILD/packages/rulesift-$VERSION-win32.zip
  [ -f "$zip" ] || fail "no $zip"
  [ -f "$BUILD/packages/rulesift-$VERSION-win32.exe" ] || fail "no installer"
  mkdir -p "$release/sdk"
  (cd "$release/sdk" && cmake -E tar xf "$zip")
  sdk_files "$sdk" >"$work/files.txt"
  {
    printf '%s\n' bin/rulesift.dll bin/rulesift.exe include/rulesift.h lib/rulesift.def \
      lib/librulesift.dll.a lib/rulesift.lib lib/pkgconfig/rulesift.pc \
      lib/cmake/rulesift/rulesiftConfig.cmake lib/cmake/rulesift/rulesiftConfigVersion.cmake \
      lib/cmake/rulesift/rulesiftTargets.cmake docs/api.md docs/README.md docs/rulesift.1 \
      examples/host/host.c examples/host/CMakeLists.txt examples/host/README.md \
      examples/host/filters.txt examples/host/global.txt
    (cd "$SOURCE/examples" && ls mail/*.eml | sed 's|^|examples/host/|')
    (cd "$sdk" && ls lib/cmake/rulesift/rulesiftTargets-*.cmake)
  } | LC_ALL=C sort >"$work/expected.txt"
  diff -u "$work/expected.txt" "$work/files.txt" || fail "the SDK's files differ"
  cmp "$SOURCE/include/rulesift.h" "$sdk/include/rulesift.h" || fail "the header differs"
  cmp "$SOURCE/res/rulesift.def" "$sdk/lib/rulesift.def" || fail "the .def differs"
  ;;
implib)
  cmake -DLIB="$sdk/lib/rulesift.lib" -DDEF="$sdk/lib/rulesift.def" -DREADOBJ="$LLVM_READOBJ" \
    -DNM="$LLVM_NM" -P "$SOURCE/tests/release/check_msvc_implib.cmake"
  ;;
version)
  run_wine "$DLL_VERSION" "$sdk/bin/rulesift.dll" | tr -d '\r' >"$work/version.txt"
  cat >"$work/expected.txt" <<EOF
FILEVERSION $VERSION.0
PRODUCTVERSION $VERSION.0
FILETYPE DLL
FileDescription rulesift message-filter library
FileVersion $VERSION
ProductName rulesift
ProductVersion $VERSION
LegalCopyright Copyright (C) 2026 The rulesift developers
OriginalFilename rulesift.dll
EOF
  diff -u "$work/expected.txt" "$work/version.txt" || fail "the version resource differs"
  ;;
host)
  copy_examples
  # The one-line build of the README, then the CMake build; both from the SDK's files only.
  "$MINGW_CC" -Wall -Werror -o "$work/host.exe" "$sdk/examples/host/host.c" -I"$sdk/include" \
    "$sdk/lib/librulesift.dll.a" -lcomctl32
  cp "$sdk/bin/rulesift.dll" "$work/"
  check_host "$work/host.exe"
  # The SDK's pkg-config file, wherever the SDK was unpacked.
  # shellcheck disable=SC2046
  "$MINGW_CC" -Wall -Werror -o "$work/host-pc.exe" "$sdk/examples/host/host.c" \
    $(PKG_CONFIG_LIBDIR=$sdk/lib/pkgconfig pkg-config --cflags --libs rulesift) -lcomctl32
  check_host "$work/host-pc.exe"
  cmake -S "$sdk/examples/host" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -Drulesift_DIR="$sdk/lib/cmake/rulesift" >"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; fail "the sample host's CMake configuration"; }
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail build; }
  [ -f "$work/cmake/rulesift.dll" ] || fail "the CMake build did not put rulesift.dll beside the host"
  check_host "$work/cmake/host.exe"
  # The SDK's Windows tool decides as the host does.
  # (the whole output first: grep -q, stopping at the match, could cut the tool off mid-write)
  (cd "$work" && run_wine "$sdk/bin/rulesift.exe" check --filters filters.txt --global global.txt \
    --login ann --address ann@example.org mail/lottery.eml) >"$work/tool.txt"
  grep -q 0x000000a1 "$work/tool.txt" || fail "the SDK's rulesift.exe decided otherwise"
  ;;
msvc-host)
  copy_examples
  cp "$sdk/bin/rulesift.dll" "$work/"
  # kernel32's import library, in Microsoft's format, for the three functions the host calls.
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  GetStdHandle@4\n  WriteFile@20\n  ExitProcess@4\n' \
    >"$work/kernel32.def"
  "$LLVM_DLLTOOL" -m i386 -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
  "$CLANG" --target=i686-pc-windows-msvc -ffreestanding -fno-stack-protector -O2 -Wall -Werror \
    -I"$sdk/include" -c "$SOURCE/tests/release/msvc_host.c" -o "$work/msvc_host.obj"
  "$LLD_LINK" /nologo /entry:start /subsystem:console /nodefaultlib /safeseh:no \
    /out:"$work/msvc_host.exe" "$work/msvc_host.obj" "$sdk/lib/rulesift.lib" "$work/kernel32.lib"
  (cd "$work" && run_wine "$work/msvc_host.exe") | tr -d '\r' | tee "$work/output.txt"
  ;;
dialog)
  copy_examples
  cp "$sdk/bin/rulesift.dll" "$work/"
  "$MINGW_CC" -o "$work/host.exe" "$sdk/examples/host/host.c" -I"$sdk/include" \
    "$sdk/lib/librulesift.dll.a" -lcomctl32
  cp "$work/filters.txt" "$work/edited.txt"
  (cd "$work" && run_wine "$DRIVER" 7 "$work/host.exe" --dialog edited.txt) | tr -d '\r' |
    tee "$work/output.txt"
  grep -qx 'Filters dialog closed: result 0x00000000, 7 rules' "$work/output.txt" ||
    fail "the host did not report the closed dialog"
  # Closing without a change commits nothing new: the list's file is as it was.
  cmp "$work/filters.txt" "$work/edited.txt" || fail "closing the dialog changed the list's file"
  ;;
installer)
  # Into a folder of this build tree, through Wine's drive Z: (the whole file system).
  target=$work/installed
  windows_target="Z:${target//\//\\}"
  status=0
  run_wine "$BUILD/packages/rulesift-$VERSION-win32.exe" /S "/D=$windows_target" || status=$?
  [ "$status" = 0 ] || fail "the installer exited with status $status"
  [ -f "$target/Uninstall.exe" ] || fail "the installer left no uninstaller"
  diff -u <(sdk_files "$sdk") <(sdk_files "$target") || fail "the installed files differ from the SDK's"
  cmp "$sdk/bin/rulesift.dll" "$target/bin/rulesift.dll" || fail "the installed DLL differs"
  # _?= runs the uninstaller in place and waits for it.
  run_wine "$target/Uninstall.exe" /S "_?=$windows_target" || status=$?
  [ "$status" = 0 ] || fail "the uninstaller exited with status $status"
  left=$(find "$target" -type f ! -name Uninstall.exe | sed -n 1,5p)
  [ -z "$left" ] || fail "the uninstaller left $left"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
echo "$step: ok"
