#!/bin/sh
# Installs, through Debian's packages, whatever the build needs and this machine lacks.
# Usage: scripts/install-deps.sh [fuzz|bench|windows]
# The windows mode adds the MinGW-w64 cross compiler and Wine, and unpacks Debian's
# source of utf8proc into build-deps/ (its library is built for the target with the
# program; Debian ships it compiled for Linux only).
set -e
cd "$(dirname "$0")/.."
need="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libutf8proc-dev"
if [ "$1" = "fuzz" ]; then need="$need clang libclang-rt-14-dev"; fi
if [ "$1" = "bench" ]; then need="$need time"; fi
if [ "$1" = "windows" ]; then need="$need g++-mingw-w64-x86-64 wine wine64 googletest zip dpkg-dev"; fi
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
missing=""
for p in $need; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
fi
[ "$1" = "windows" ] || exit 0

# The source of the utf8proc version installed for Linux, from Debian's own source
# archive, through a private apt state so that the system's apt setup stays as it is.
version=$(dpkg-query -W -f '${Version}' libutf8proc-dev | sed 's/-[^-]*$//')
dest="build-deps/utf8proc-$version"
[ -f "$dest/utf8proc.c" ] && exit 0
state="$(pwd)/build-deps/apt"
mkdir -p "$state/lists/partial" "$state/src"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  > "$state/sources.list"
apt_private="-o Dir::Etc::SourceList=$state/sources.list -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists=$state/lists"
apt-get $apt_private update -q >/dev/null
(cd "$state/src" && apt-get $apt_private source --download-only -q "utf8proc=$(dpkg-query -W -f '${Version}' libutf8proc-dev)" >/dev/null 2>&1)
rm -rf "$dest" && mkdir -p "$dest"
tar -xzf "$state/src/utf8proc_$version.orig.tar.gz" -C "$dest" --strip-components=1
echo "utf8proc $version source in $dest"
