#!/bin/bash
# Packs the release archives into dist/: the Linux program as a .tar.gz and the
# Windows program as a .zip, each with the README, the project's licence when it has
# one, and the licences of the code linked into the program.
# Usage: scripts/make-dist.sh VERSION LINUX_PROGRAM WINDOWS_PROGRAM
set -euo pipefail
version=$1
linux=$2
windows=$3
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/dist"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

notices() {  # DIR SYSTEM: the licence texts that go with the program built for SYSTEM
  local dir=$1
  [ -f "$root/LICENSE" ] && cp "$root/LICENSE" "$dir/"
  {
    echo "placedate links the following code into the program; their licences follow."
    echo
    echo "== utf8proc"
    if [ "$2" = windows ]; then
      cat "$root"/build-deps/utf8proc-*/LICENSE.md
    else
      zcat -f /usr/share/doc/libutf8proc-dev/copyright* 2>/dev/null || true
    fi
    if [ "$2" = windows ]; then
      echo
      echo "== MinGW-w64 runtime and winpthreads"
      cat /usr/share/doc/mingw-w64-x86-64-dev/copyright
    fi
  } > "$dir/THIRD-PARTY-LICENSES.txt"
}

linuxDir="$stage/placedate-$version-linux-x86_64"
mkdir -p "$linuxDir"
cp "$linux" "$linuxDir/placedate"
cp "$root/README.md" "$linuxDir/"
notices "$linuxDir" linux
tar -C "$stage" -czf "$root/dist/placedate-$version-linux-x86_64.tar.gz" "$(basename "$linuxDir")"

windowsDir="$stage/placedate-$version-windows-x86_64"
mkdir -p "$windowsDir"
cp "$windows" "$windowsDir/placedate.exe"
x86_64-w64-mingw32-strip "$windowsDir/placedate.exe"
# Text files with CR LF, for Notepad and the command prompt.
sed 's/$/\r/' "$root/README.md" > "$windowsDir/README.txt"
notices "$windowsDir" windows
sed -i 's/$/\r/' "$windowsDir/THIRD-PARTY-LICENSES.txt"
rm -f "$root/dist/placedate-$version-windows-x86_64.zip"
(cd "$stage" && zip -q -r "$root/dist/placedate-$version-windows-x86_64.zip" "$(basename "$windowsDir")")
ls -l "$root/dist"
