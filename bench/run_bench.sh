#!/bin/bash
# make bench: times the whole program on generated GEDCOM files of 10^4, 10^5 and 10^6
# individuals, beside GNU sort over the program's own event lines and wc -l over the
# GEDCOM file, runs the micro-benchmarks, and prints one table at the end.
#
# What is measured, and how (all from outside the program):
#   - Every run goes through bench/phase_clock (wall time, and the moments at which the
#     progress text on standard error and the first report byte arrive) and through
#     /usr/bin/time -v (peak resident memory).
#   - cold: a run without index files (they are deleted first): index build, walk,
#     sort and report. warm: the same run again, the index files reused.
#   - Phases of a cold or warm run, from the clocked marks: "index" runs from
#     "Indexing ..." to the first "Working on" (index built when cold, then opened and
#     loaded), "walk" from there to "processed ... rins", "sort" from there to the first
#     byte of the report on standard output (the hash table released, the work file
#     read and sorted; with several runs also merged, written back and reopened),
#     "report" from there to the exit (lines that fit in memory are printed from there).
#     The marks are as exact as the program's progress flushing (a tenth of a second at
#     worst). bench/sort_phase runs the sort and the report of a work file alone, for
#     timing and profiling that phase by itself.
#   - -M -B -D cold and warm: runs that walk every individual but write no event line;
#     their difference is the index build alone, measured without the marks.
#   - GNU sort -f with LC_ALL=C, once with --parallel=1 and once with its default
#     threads, over the program's event lines in the order in which the walk writes
#     them to its work file. They are the lines of the cold run's report (5 heading
#     lines, page headers, underlines and form feeds stripped; a single file's lines
#     are all distinct, so none was dropped), put back in walk order: rin, then B, D, M.
#   - One core: the cold and warm runs and sort -f --parallel=1 again, each pinned with
#     taskset to the same core (BENCH_CORE, default the last one this shell may use),
#     so that neither gets more than one processor.
#   - wc -l over the GEDCOM file: the floor of reading it once.
#   The GEDCOM file is read once before the runs, so that "cold" means no index files,
#   not an empty page cache. Ratios are to sort --parallel=1 on the same size (the
#   one-core rows to the pinned sort), for wall time and for CPU time.
#
# Environment: BENCH_SIZES (default "10000 100000 1000000"; add 3000000 for the size
# beyond one sort run, several runs and merge passes); BENCH_REPEAT (runs of each
# measurement below 10^6 people, the fastest counts; default 3; 10^6 runs once);
# BENCH_MICRO=0 skips the micro-benchmarks; JOBS (build jobs); PLACEDATE (another
# build of the program to time instead of build-bench/placedate); BENCH_CORE (the core
# of the one-core rows).
# The scratch folder build-bench/work keeps the generated files for the next run.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
work=$build/work
sizes=${BENCH_SIZES:-"10000 100000 1000000"}
repeat=${BENCH_REPEAT:-3}
jobs=${JOBS:-$(nproc)}

sh "$root/scripts/install-deps.sh" bench

echo "== building (Release) in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPLACEDATE_BENCH=ON -DPLACEDATE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target placedate gen_gedcom phase_clock >/dev/null
micro=1
if [ "${BENCH_MICRO:-1}" != 0 ]; then
  if ! cmake --build "$build" -j "$jobs" --target micro_bench >"$build/micro_build.log" 2>&1; then
    micro=0
    echo "micro_bench does not build yet (see $build/micro_build.log); going on without it"
  fi
fi

placedate=${PLACEDATE:-$build/placedate}
gen=$build/bench/gen_gedcom
clock=$build/bench/phase_clock
mkdir -p "$work"
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8   # GNU sort's default is at most 8 threads
core=${BENCH_CORE:-$(taskset -pc $$ | sed 's/.*: //' | awk -F'[-,]' '{ print $NF }')}
pin=(taskset -c "$core")

# Results, keyed "size|row": seconds, CPU seconds (user + system, all threads) and
# peak RSS (MiB).
declare -A SEC CPU RSS
declare -a ROWS=()
declare -A FILEMB LINES

# run_clocked KEEP DIR CMD...: one run; sets r_total r_index r_walk r_sort r_report r_status
# r_cpu r_rss.
run_clocked() {
  local keep=$1 dir=$2
  shift 2
  local tfile=$work/time.txt line
  local args=()
  [ -n "$keep" ] && args=(--stdout "$keep")
  line=$(cd "$dir" && "$clock" "${args[@]}" -- /usr/bin/time -v -o "$tfile" "$@") || true
  r_total=-1 r_index=-1 r_walk=-1 r_sort=-1 r_report=-1 r_status=1
  for kv in $line; do
    case $kv in
      total=*) r_total=${kv#total=} ;;
      index=*) r_index=${kv#index=} ;;
      walk=*) r_walk=${kv#walk=} ;;
      sort=*) r_sort=${kv#sort=} ;;
      report=*) r_report=${kv#report=} ;;
      status=*) r_status=${kv#status=} ;;
    esac
  done
  # A stage whose marks did not appear is "NA".
  [ "$r_index" = -1.000000 ] && r_index=NA
  [ "$r_walk" = -1.000000 ] && r_walk=NA
  [ "$r_sort" = -1.000000 ] && r_sort=NA
  [ "$r_report" = -1.000000 ] && r_report=NA
  r_rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$tfile" 2>/dev/null || echo -1)
  r_cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$tfile" 2>/dev/null || echo -1)
}

# measure SIZE ROW PREP KEEP DIR CMD...: the fastest of the repeats (PREP runs before each);
# for a program run, its phases become rows "ROW: index" and so on.
measure() {
  local size=$1 row=$2 prep=$3 keep=$4 dir=$5
  shift 5
  local n=$repeat best=-1 rss=0 cpu=- i
  [ "$size" -ge 1000000 ] && n=1
  local b_index=NA b_walk=NA b_sort=NA b_report=NA
  for ((i = 0; i < n; i++)); do
    $prep
    run_clocked "$keep" "$dir" "$@"
    keep=""   # the first run's output is the one kept
    if [ "$r_status" != 0 ]; then
      best=-1
      echo "   $row: failed with status $r_status"
      break
    fi
    if awk -v a="$r_total" -v b="$best" 'BEGIN { exit !(b < 0 || a < b) }'; then
      best=$r_total cpu=$r_cpu b_index=$r_index b_walk=$r_walk b_sort=$r_sort b_report=$r_report
    fi
    rss=$(awk -v a="$r_rss" -v b="$rss" 'BEGIN { print (a > b ? a : b) }')
  done
  ROWS+=("$size|$row")
  SEC["$size|$row"]=$best
  CPU["$size|$row"]=$cpu
  RSS["$size|$row"]=$rss
  [ "$best" = -1 ] && RSS["$size|$row"]=-
  if [ "$best" != -1 ] && [ "$b_index" != NA ]; then
    local phase
    for phase in index walk sort report; do
      local v
      eval "v=\$b_$phase"
      ROWS+=("$size|$row: $phase")
      SEC["$size|$row: $phase"]=$v
      RSS["$size|$row: $phase"]=-
    done
  fi
  printf '   %-44s %10s s\n' "$row" "$best"
}

machine() {
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "program: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$root" diff --quiet 2>/dev/null || echo ' (with uncommitted changes)'), $(sort --version | head -1)"
}

for size in $sizes; do
  ged=$work/people-$size.ged
  base=people-$size
  dir=$work/run-$size
  mkdir -p "$dir"
  if [ ! -s "$ged" ]; then
    echo "== generating $size individuals"
    "$gen" "$size" >"$ged.part"
    mv "$ged.part" "$ged"
  fi
  FILEMB[$size]=$(awk -v b="$(stat -c %s "$ged")" 'BEGIN { printf "%.1f", b / 1048576 }')
  cat "$ged" >/dev/null
  echo "== $size individuals (${FILEMB[$size]} MiB)"
  lines=$work/lines-$size.txt
  report=$work/report-$size.txt
  drop_index() { rm -f "$dir/$base.gdi" "$dir/$base.gdr" "$dir/$base.gdm" "$dir/index.\$\$\$"; }
  keep_index() { :; }

  measure "$size" "wc -l GEDCOM file (floor)" keep_index "" "$dir" wc -l "$ged"
  measure "$size" "placedate cold" drop_index "$report" "$dir" "$placedate" "$ged"
  measure "$size" "placedate warm" keep_index "" "$dir" "$placedate" "$ged"
  measure "$size" "placedate cold (1 core)" drop_index "" "$dir" "${pin[@]}" "$placedate" "$ged"
  measure "$size" "placedate warm (1 core)" keep_index "" "$dir" "${pin[@]}" "$placedate" "$ged"
  measure "$size" "placedate -M -B -D cold" drop_index "" "$dir" "$placedate" -M -B -D "$ged"
  measure "$size" "placedate -M -B -D warm" keep_index "" "$dir" "$placedate" -M -B -D "$ged"
  c=${SEC["$size|placedate -M -B -D cold"]} w=${SEC["$size|placedate -M -B -D warm"]}
  ROWS+=("$size|index build (-M -B -D cold - warm)")
  SEC["$size|index build (-M -B -D cold - warm)"]=$(awk -v c="$c" -v w="$w" 'BEGIN { if (c < 0 || w < 0) print "NA"; else printf "%.6f\n", c - w }')
  RSS["$size|index build (-M -B -D cold - warm)"]=-

  if [ "${SEC["$size|placedate cold"]}" != -1 ] && [ -s "$report" ]; then
    # The event lines of the report, back in the order of the work file.
    awk 'NR <= 5 { next }
         { sub(/^\f+/, "") }
         $0 == "" { next }
         /^Place / && substr($0, 49, 1) == "E" { next }
         /^---------------------------------- ------------ - / { next }
         { # The event letter stands at byte 48 (counted from 0). Should it not be
           # there (columns padded by characters rather than bytes), the lines of one
           # rin keep the order of the report.
           l = substr($0, 48, 3)
           printf "%d\t%d\t%s\n", $NF, (l == " B " ? 0 : l == " D " ? 1 : l == " M " ? 2 : 0), $0 }' "$report" |
      LC_ALL=C sort -t "$(printf '\t')" -k1,1n -k2,2n -s | cut -f3- >"$lines"
    LINES[$size]=$(wc -l <"$lines")
    rm -f "$report"
    measure "$size" "sort -f --parallel=1" keep_index "" "$dir" sort -f --parallel=1 -o "$work/sorted.txt" "$lines"
    measure "$size" "sort -f ($threads threads)" keep_index "" "$dir" sort -f -o "$work/sorted.txt" "$lines"
    measure "$size" "sort -f --parallel=1 (1 core)" keep_index "" "$dir" "${pin[@]}" sort -f --parallel=1 -o "$work/sorted.txt" "$lines"
    rm -f "$work/sorted.txt"
  else
    LINES[$size]=-
    ROWS+=("$size|sort -f --parallel=1")
    SEC["$size|sort -f --parallel=1"]=-1
    RSS["$size|sort -f --parallel=1"]=-
    echo "   (no report, so no event lines to sort)"
  fi
  drop_index
done

if [ "$micro" = 1 ] && [ "${BENCH_MICRO:-1}" != 0 ]; then
  echo
  echo "== micro-benchmarks"
  "$build/bench/micro_bench" --benchmark_min_time=0.2 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
fi

# ------------------------------------------------------------------ the table
echo
echo "== results"
machine
order=("wc -l GEDCOM file (floor)" "sort -f --parallel=1" "sort -f ($threads threads)"
  "placedate cold" "placedate cold: index" "placedate cold: walk" "placedate cold: sort" "placedate cold: report"
  "placedate warm" "placedate warm: index" "placedate warm: walk" "placedate warm: sort" "placedate warm: report"
  "sort -f --parallel=1 (1 core)"
  "placedate cold (1 core)" "placedate cold (1 core): index" "placedate cold (1 core): walk"
  "placedate cold (1 core): sort" "placedate cold (1 core): report"
  "placedate warm (1 core)" "placedate warm (1 core): index" "placedate warm (1 core): walk"
  "placedate warm (1 core): sort" "placedate warm (1 core): report"
  "placedate -M -B -D cold" "placedate -M -B -D warm" "index build (-M -B -D cold - warm)")
echo "ratio: seconds / seconds of sort -f --parallel=1 at the same size (rows marked 1 core: of the"
echo "pinned sort); cpu s: CPU seconds (user + system, every thread) and cpu ratio the same to the sort's;"
echo "peak RSS from /usr/bin/time -v"
printf '%-9s %-40s %9s %12s %8s %8s %9s %9s\n' size phase seconds s/person ratio "cpu s" "cpu ratio" "peak MiB"
for size in $sizes; do
  for row in "${order[@]}"; do
    key="$size|$row"
    [ -n "${SEC[$key]+x}" ] || continue
    refRow="sort -f --parallel=1"
    case $row in *"(1 core)"*) refRow="sort -f --parallel=1 (1 core)" ;; esac
    ref=${SEC["$size|$refRow"]:--1}
    refCpu=${CPU["$size|$refRow"]:--}
    label=$row
    case $row in *": "*) label="  ${row#*: }" ;; esac
    [ "$label" = "  index" ] && case $row in *warm*) label="  index open (reused)" ;; *) label="  index build and open" ;; esac
    awk -v size="$size" -v label="$label" -v s="${SEC[$key]}" -v ref="$ref" -v rss="${RSS[$key]}" \
        -v cpu="${CPU[$key]:--}" -v refCpu="$refCpu" 'BEGIN {
      if (s == "NA" || s + 0 == -1) { printf "%-9s %-40s %9s %12s %8s %8s %9s %9s\n", size, label, "n/a", "-", "-", "-", "-", rss; exit }
      ratio = (ref > 0) ? sprintf("%.2f", s / ref) : "-"
      cpuRatio = (cpu != "-" && refCpu != "-" && refCpu > 0) ? sprintf("%.2f", cpu / refCpu) : "-"
      printf "%-9s %-40s %9.3f %12.3e %8s %8s %9s %9s\n", size, label, s, s / size, ratio, cpu, cpuRatio, rss
    }'
  done
  awk -v size="$size" -v mb="${FILEMB[$size]}" -v lines="${LINES[$size]}" \
      -v idx="${SEC["$size|placedate cold: index"]:-NA}" -v diff="${SEC["$size|index build (-M -B -D cold - warm)"]:--1}" 'BEGIN {
    printf "%-9s GEDCOM %s MiB, %s event lines", size, mb, lines
    if (diff != "NA" && diff > 0) printf "; index build alone reads %.0f MiB/s (-M -B -D cold - warm)", mb / diff
    if (idx != "NA" && idx > 0) printf ", build and open %.0f MiB/s (marks)", mb / idx
    printf "\n"
  }'
done

# The targets, at 10^6 individuals (or the largest size below 3x10^6 measured), and the
# cost per event line at 3x10^6 against that size.
main=""; beyond=""; small=""
for size in $sizes; do
  [ -z "$small" ] && small=$size
  if [ "$size" -ge 3000000 ]; then beyond=$size; else main=$size; fi
done
if [ -n "$main" ]; then
  echo
  echo "targets at $main individuals (figures only; nothing here fails the run):"
  k="$main|"
  awk -v cold="${SEC["${k}placedate cold"]}" -v warm="${SEC["${k}placedate warm"]}" \
      -v ref="${SEC["${k}sort -f --parallel=1"]:--1}" \
      -v cold1="${SEC["${k}placedate cold (1 core)"]:--1}" -v warm1="${SEC["${k}placedate warm (1 core)"]:--1}" \
      -v ref1="${SEC["${k}sort -f --parallel=1 (1 core)"]:--1}" \
      -v small="$small" -v large="$main" -v coldSmall="${SEC["$small|placedate cold"]}" \
      -v rss="${RSS["${k}placedate cold"]}" -v rssWarm="${RSS["${k}placedate warm"]}" \
      -v rssSort="${RSS["${k}sort -f --parallel=1"]:--1}" \
      -v mb="${FILEMB[$main]}" -v idx="${SEC["${k}placedate cold: index"]:-NA}" \
      -v diff="${SEC["${k}index build (-M -B -D cold - warm)"]:-NA}" \
      -v cpuCold="${CPU["${k}placedate cold"]:--}" -v cpuWarm="${CPU["${k}placedate warm"]:--}" \
      -v cpuSort="${CPU["${k}sort -f --parallel=1"]:--}" 'BEGIN {
    if (warm1 > 0 && ref1 > 0) printf "  one core: warm run / pinned sort --parallel=1 = %.2f (target <= 0.5)\n", warm1 / ref1
    if (cold1 > 0 && ref1 > 0) printf "  one core: cold run / pinned sort --parallel=1 = %.2f (target <= 0.7)\n", cold1 / ref1
    if (warm > 0 && ref > 0) printf "  all cores: warm run / sort --parallel=1 = %.2f (target <= 0.2)\n", warm / ref
    if (cold > 0 && ref > 0) printf "  all cores: cold run / sort --parallel=1 = %.2f (target <= 0.3)\n", cold / ref
    if (cpuCold != "-" && cpuSort != "-" && cpuSort > 0)
      printf "  CPU seconds (all threads): cold %s, warm %s, sort --parallel=1 %s; warm / sort = %.2f (target <= 1.0)\n", cpuCold, cpuWarm, cpuSort, cpuWarm / cpuSort
    if (small != large && cold > 0 && coldSmall > 0)
      printf "  cold cost per person at %d / at %d = %.2f\n", large, small, (cold / large) / (coldSmall / small)
    if (rss > 0 && rssSort > 0)
      printf "  peak RSS cold %.0f MiB, warm %.0f MiB, sort --parallel=1 %.0f MiB (target: no more than sort)\n", rss, rssWarm, rssSort
    if (diff != "NA" && diff > 0) printf "  the index build alone reads the GEDCOM file at %.0f MiB/s (target >= 300)\n", mb / diff
    if (idx != "NA" && idx > 0) printf "  index build and open together: %.0f MiB/s\n", mb / idx
  }'
fi
if [ -n "$main" ] && [ -n "$beyond" ]; then
  echo "targets at $beyond individuals (several sort runs and merge passes):"
  awk -v big="$beyond" -v main="$main" -v lb="${LINES[$beyond]:--}" -v lm="${LINES[$main]:--}" \
      -v cb="${SEC["$beyond|placedate cold"]:--1}" -v cm="${SEC["$main|placedate cold"]:--1}" \
      -v wb="${SEC["$beyond|placedate warm"]:--1}" -v wm="${SEC["$main|placedate warm"]:--1}" \
      -v rss="${RSS["$beyond|placedate cold"]:--1}" -v rssSort="${RSS["$beyond|sort -f --parallel=1"]:--1}" 'BEGIN {
    if (lb != "-" && lm != "-" && lb > 0 && lm > 0) {
      if (cb > 0 && cm > 0) printf "  cold cost per event line at %d / at %d = %.2f (target <= 1.5)\n", big, main, (cb / lb) / (cm / lm)
      if (wb > 0 && wm > 0) printf "  warm cost per event line at %d / at %d = %.2f (target <= 1.5)\n", big, main, (wb / lb) / (wm / lm)
    }
    if (rss > 0 && rssSort > 0) printf "  peak RSS cold %.0f MiB, sort --parallel=1 %.0f MiB (target: no more than sort)\n", rss, rssSort
  }'
fi
