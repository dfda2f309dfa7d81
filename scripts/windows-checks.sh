#!/bin/bash
# The Windows program under Wine, checked against the Linux program on the same input:
# the report (its CR LF line ends turned into LF) and the three index files are the
# same bytes; a file named in another script is found by name and by a pattern with a
# drive and backslashes; a second run in a directory refuses while the first holds
# the work file; every sample, and CR LF copies, through a pattern in each option
# style; a reader that goes away ends the run as a broken pipe.
# Usage: scripts/windows-checks.sh LINUX_PROGRAM WINDOWS_PROGRAM
set -euo pipefail
linux=$(realpath "$1")
windows=$(realpath "$2")
data=$(realpath "$(dirname "$0")/../tests/data")
work=$(mktemp -d /tmp/placedate-wincheck-XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() {  # NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
}
# Wine's name for a directory of this machine (drive Z: is the root).
winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$work/linux" "$work/windows"
cp "$data/royal92.ged" "$work/linux/"
cp "$data/royal92.ged" "$work/windows/"
(cd "$work/linux" && "$linux" royal92.ged > report.txt 2> messages.txt)
(cd "$work/windows" && wine "$windows" royal92.ged > report.txt 2> messages.txt)

# Every LF has its CR (a form feed at the very end has no line end of its own).
every_line_ends_with_cr_lf() { perl -0777 -ne 'exit(/(?<!\r)\n/ ? 1 : 0)' "$1"; }
same_without_cr() { cmp -s <(tr -d '\r' < "$1") "$2"; }
check "report lines end with CR LF" every_line_ends_with_cr_lf "$work/windows/report.txt"
check "messages end with CR LF" every_line_ends_with_cr_lf "$work/windows/messages.txt"
check "report as on Linux" same_without_cr "$work/windows/report.txt" "$work/linux/report.txt"
check "messages as on Linux" same_without_cr "$work/windows/messages.txt" "$work/linux/messages.txt"
for ext in gdi gdr gdm; do
  check "royal92.$ext as on Linux" cmp -s "$work/windows/royal92.$ext" "$work/linux/royal92.$ext"
done
check "work file removed" test ! -e "$work/windows/index.\$\$\$"

# A name in other scripts, given as it is and found by a pattern with a drive letter,
# backslashes and letters in another case.
name='Généalogie Ελληνικά.ged'
mkdir -p "$work/names/Données" "$work/names-linux"
cp "$data/kennedy.ged" "$work/names/Données/$name"
cp "$data/kennedy.ged" "$work/names-linux/$name"
(cd "$work/names-linux" && "$linux" "$name" > report.txt 2> /dev/null)
(cd "$work/names" && wine "$windows" "Données\\$name" > direct.txt 2> direct-messages.txt)
check "non-ASCII name given directly" same_without_cr "$work/names/direct.txt" "$work/names-linux/report.txt"
check "index files named by the base name" test -e "$work/names/Généalogie Ελληνικά.gdi"
check "message names the file in UTF-8" grep -q "Indexing Données\\\\$name file" "$work/names/direct-messages.txt"
rm -f "$work/names"/*.gd?
pattern="$(winpath "$work/names")\\DONNÉES\\g*.GED"
(cd "$work/names" && wine "$windows" "$pattern" > pattern.txt 2> pattern-messages.txt)
check "non-ASCII name found by a pattern" same_without_cr "$work/names/pattern.txt" "$work/names-linux/report.txt"
# Letters outside ASCII match only as themselves: 'É' is not 'é' for the wildcards.
check "pattern kept its directory as typed" grep -q "Indexing $(winpath "$work/names" | sed 's/\\/\\\\/g')\\\\DONNÉES\\\\$name file" "$work/names/pattern-messages.txt"

# A second run while the first holds the work file.
mkdir -p "$work/busy"
python3 - "$work/busy/big.ged" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("0 HEAD\n")
    for i in range(1, 150001):
        f.write(f"0 @I{i}@ INDI\n1 NAME Given{i % 97} /Surname{i % 53}/\n1 BIRT\n"
                f"2 DATE {1 + i % 28} JAN {1800 + i % 200}\n2 PLAC Town{i % 71}, County{i % 13}, State{i % 7}\n")
    f.write("0 TRLR\n")
PY
cp "$data/bourbon.ged" "$work/busy/"
(cd "$work/busy" && exec wine "$windows" big.ged > first.txt 2> first-messages.txt) &
first=$!
for _ in $(seq 1 400); do
  [ -e "$work/busy/index.\$\$\$" ] && break
  sleep 0.05
done
status=0
(cd "$work/busy" && wine "$windows" bourbon.ged > second.txt 2> second-messages.txt) || status=$?
wait "$first"
check "second run refuses with status 255" test "$status" -eq 255
check "second run says why" grep -q "Temporary index file index.\$\$\$ is in use by another run in this directory. Aborting" "$work/busy/second-messages.txt"
check "first run still prints its report" test -s "$work/busy/first.txt"

# Every sample, and CR LF copies, through one pattern in each option style: the same
# report and messages as on Linux, and the same index files.
mkdir -p "$work/all-linux" "$work/all-windows"
for f in royal92 kennedy bourbon; do
  for d in all-linux all-windows; do
    cp "$data/$f.ged" "$work/$d/"
    sed 's/$/\r/' "$data/$f.ged" > "$work/$d/${f}-crlf.ged"
  done
done
# -r (index files removed after use) first, so that the index files are there at the end.
for options in "-D -r" "" "-a" "-B -d" "-M -p"; do
  # shellcheck disable=SC2086
  (cd "$work/all-linux" && "$linux" $options *.ged > report.out 2> messages.out)
  # shellcheck disable=SC2086
  (cd "$work/all-windows" && wine "$windows" $options '*.ged' > report.out 2> messages.out)
  check "samples with '$options' as on Linux" same_without_cr "$work/all-windows/report.out" "$work/all-linux/report.out"
  check "samples' messages with '$options' as on Linux" same_without_cr "$work/all-windows/messages.out" "$work/all-linux/messages.out"
done
for f in "$work"/all-linux/*.gd?; do
  check "$(basename "$f") as on Linux" cmp -s "$f" "$work/all-windows/$(basename "$f")"
done

# A reader that goes away before the report ends: the run fails and says why.
mkdir -p "$work/pipe"
cp "$data/royal92.ged" "$work/pipe/"
(cd "$work/pipe" && { wine "$windows" royal92.ged 2> messages.txt; echo $? > status.txt; } \
   | head -c 100 > /dev/null) || true
check "a reader that goes ends the run with status 255" test "$(cat "$work/pipe/status.txt")" -eq 255
check "a reader that goes is a broken pipe" grep -q "^Error = 32  Broken pipe" "$work/pipe/messages.txt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
