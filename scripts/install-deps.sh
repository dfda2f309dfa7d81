#!/bin/sh
# Installs, through Debian's packages, whatever the build needs and this machine lacks.
# Usage: scripts/install-deps.sh [fuzz|bench]
set -e
need="cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libutf8proc-dev"
if [ "$1" = "fuzz" ]; then need="$need clang libclang-rt-14-dev"; fi
if [ "$1" = "bench" ]; then need="$need time"; fi
missing=""
for p in $need; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
