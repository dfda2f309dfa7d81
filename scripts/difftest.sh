#!/bin/bash
# difftest.sh: differential test of two placedate builds on large, mutated GEDCOM files.
#
# Usage: scripts/difftest.sh OLD_BINARY NEW_BINARY WORKDIR [JOBS]
#   Makes base files with bench/gen_gedcom (build with -DPLACEDATE_BENCH=ON) of 30000, 60000 and
#   130000 people (about 8.5, 17 and 38 MB, so that the index build runs on its helper threads),
#   mutates each with scripts/difftest_mutate.py (line ends, long and cut lines at and around the
#   512 KiB stretch and 8 MiB borders, NUL bytes, early trailers, missing final line end, leading
#   blanks, duplicate labels, dangling links, BOM, ANSEL/ASCII, many families per person, byte flips),
#   and runs both builds, each in its own directory on its own copy: cold, warm, -a, -M -d, pinned
#   to one core (warm and cold), then warm after the index files are cut short or have a byte flipped,
#   and after the GEDCOM file grew. After every run it compares standard output, standard error, the
#   exit status and the three index files with cmp.
#   Prints MATCH or MISMATCH per case (and the step that differs) to WORKDIR/log-SLOT.txt, and SLOW
#   with the steps the new build took over twice as long (plus 0.3 s); a case that differs keeps its
#   results under WORKDIR/work/CASE. JOBS parallel slots (default 2), each pinned to
#   three cores (SLOT*3 .. SLOT*3+2); the one-core runs use core ONECORE (default 11).
#   Environment: SEEDS (default 20), KINDS (default: all), KEEP=1 keeps the results of matching cases.
#   Both builds must run on the same day: the report's heading holds the date.
set -u
[ $# -ge 3 ] || { sed -n '2,20p' "$0"; exit 2; }
OLD=$(realpath "$1"); NEW=$(realpath "$2"); WD=$3; JOBS=${4:-2}
ONECORE=${ONECORE:-11}; SEEDS=${SEEDS:-20}
HERE=$(cd "$(dirname "$0")" && pwd)
GEN=${GEN:-$(dirname "$NEW")/bench/gen_gedcom}
GEN=$(realpath "$GEN" 2>/dev/null || echo "$GEN")
[ -x "$GEN" ] || { echo "no generator at $GEN (set GEN=)"; exit 2; }
ALL="crlf cr mixed mixedblocks long longcr longcrlf longrecord nul nulinsert earlytrlr trlrboundary
nofinal blanks blankrecords duplabels missing bom ansel ascii manyfams flips flipsstruct combo"
KINDS=${KINDS:-$ALL}
mkdir -p "$WD/base" "$WD/files" "$WD/work"
for n in 30000 60000 130000; do [ -s "$WD/base/g$n.ged" ] || "$GEN" $n > "$WD/base/g$n.ged"; done

flip() { # FILE PERCENT: xor the byte at PERCENT of the file with 0x5a
  local f=$1 sz off b
  sz=$(stat -c %s "$f"); [ "$sz" -gt 0 ] || return 0
  off=$(( sz * $2 / 100 )); [ $off -ge $sz ] && off=$((sz-1))
  b=$(od -An -tu1 -j $off -N1 "$f" | tr -d ' ')
  printf "$(printf '\\%03o' $(( (b ^ 0x5a) & 255 )))" | dd of="$f" bs=1 seek=$off conv=notrunc status=none
}

runcase() { # GEDFILE NAME
  local src=$1 name=$2 W=$WD/work/$2 side d bin step sz
  rm -rf "$W"; mkdir -p "$W"
  for side in old new; do
    d=$W/$side; mkdir -p $d/res; cp "$src" $d/t.ged
    bin=$OLD; [ $side = new ] && bin=$NEW
    ln -sf "$bin" $d/placedate    # the same argv[0] for both
    step=0
    run() {
      local lab=$1 p x; shift
      step=$((step+1)); p=$d/res/$(printf %02d $step)-$lab
      local t0=$(date +%s%N)
      (cd $d && timeout 300 "$@" > $p.out 2> $p.err; echo $? > $p.rc)
      echo "$lab $(( ($(date +%s%N) - t0) / 1000000 ))" >> $d/times
      for x in gdi gdr gdm; do if [ -f $d/t.$x ]; then cp $d/t.$x $p.$x; else echo absent > $p.$x; fi; done
    }
    rmidx() { rm -f $d/t.gdi $d/t.gdr $d/t.gdm; }
    run cold ./placedate t.ged
    run warm ./placedate t.ged
    run alt ./placedate -a t.ged
    run nomarr-nodate ./placedate -M -d t.ged
    run onecore-warm taskset -c $ONECORE ./placedate t.ged
    rmidx; run onecore-cold taskset -c $ONECORE ./placedate t.ged
    rmidx; run cold-a ./placedate -a t.ged
    run opts ./placedate -B -p -l 20 t.ged
    sz=$(stat -c %s $d/t.gdi); truncate -s $((sz/2)) $d/t.gdi; run trunc-gdi ./placedate t.ged
    sz=$(stat -c %s $d/t.gdr); truncate -s $((sz > 0 ? sz - 1 : 0)) $d/t.gdr; run trunc-gdr ./placedate t.ged
    truncate -s 0 $d/t.gdm; run empty-gdm ./placedate t.ged
    flip $d/t.gdi 50; run flip-gdi50 ./placedate t.ged
    flip $d/t.gdi 0; run flip-gdi0 ./placedate t.ged
    flip $d/t.gdr 37; run flip-gdr ./placedate t.ged
    flip $d/t.gdm 71; run flip-gdm ./placedate t.ged
    flip $d/t.gdm 99; run flip-gdm-end ./placedate t.ged
    printf '0 @ZZ1@ INDI\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC Here\n' >> $d/t.ged; run ged-appended ./placedate t.ged
    run ged-appended-onecore taskset -c $ONECORE ./placedate t.ged
    run remove ./placedate -r t.ged
  done
  local bad=0 f
  for f in $W/old/res/*; do
    if ! cmp -s $f $W/new/res/$(basename $f); then echo "MISMATCH $name $(basename $f)"; bad=1; fi
  done
  # not a failure, but worth a look: a step that took the new build over twice as long
  local slow
  slow=$(paste $W/old/times $W/new/times | awk '$4 > 2 * $2 + 300 {printf "%s:%d->%dms ", $1, $2, $4}')
  [ -n "$slow" ] && echo "SLOW $name $slow"
  if [ $bad = 0 ]; then
    echo "MATCH $name exit statuses: $(cat $W/old/res/*.rc | sort | uniq -c | tr -s ' \n' ' ')"
    [ -n "${KEEP:-}" ] || rm -rf "$W"
  else
    rm -f $W/*/t.ged
  fi
}

slot() { # SLOT
  local s=$1 n=0 seed base kind name f
  for seed in $(seq 1 $SEEDS); do
    for base in "$WD"/base/g*.ged; do
      for kind in $KINDS; do
        case $kind in crlf|cr|bom) [ $seed -gt 1 ] && continue ;; esac
        n=$((n+1)); [ $((n % JOBS)) = $s ] || continue
        name=$(basename $base .ged)-$kind-$seed; f=$WD/files/$name.ged
        python3 "$HERE/difftest_mutate.py" $kind $seed $base $f || { echo "GENFAIL $name"; continue; }
        runcase $f $name
        rm -f $f
      done
    done
  done
  echo DONE
}

for s in $(seq 0 $((JOBS-1))); do
  taskset -c $((s*3))-$((s*3+2)) bash -c "$(declare -f flip runcase slot); $(declare -p OLD NEW WD JOBS ONECORE SEEDS HERE KINDS); slot $s" > "$WD/log-$s.txt" 2>&1 &
done
wait
grep -h -e MISMATCH -e GENFAIL -e SLOW "$WD"/log-*.txt; echo "$(cat "$WD"/log-*.txt | grep -c '^MATCH') cases matched"
