#!/usr/bin/env bash
# The record builder beside yaz-marcdump on the same 100,000 real records, as
# whole processes, alternated over several rounds in one run: yaz-marcdump
# reads and writes the ISO 2709 records; verode_build_records reads the field
# lines those records were built from and builds and writes them again.
# Prints records/s of each (wall clock and CPU), our rate over yaz's per
# round, and the medians; with --callgrind also the instructions per record
# of each over the first 10,000 records, a figure the load of a shared machine
# does not move.
#
#   bench/builder_vs_yaz.sh [--build DIR] [--records N] [--rounds N] [--callgrind]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
records=100000
rounds=5
callgrind=0
while (($#)); do
    case $1 in
        --build) build=$2; shift 2 ;;
        --records) records=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --callgrind) callgrind=1; shift ;;
        *) sed -n '2,12p' "$0"; exit 2 ;;
    esac
done

cmake --build "$build" -j2 --target verode_build_records >/dev/null
ours=$build/bench/verode_build_records
command -v yaz-marcdump >/dev/null || { echo "yaz-marcdump is missing (package yaz)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 bench/make_builder_corpus.py real "$records" "$work/lines"
"$ours" "$work/lines" "$work/built"
# The records file holds one record a line; yaz reads them end to end.
tr -d '\r\n' <"$work/built" >"$work/in.mrc"
built=$(grep -c . "$work/built")
((built == records)) || { echo "built $built records of $records"; exit 1; }

TIMEFORMAT='%R %U %S'
# Wall and CPU (user + system) seconds of one command.
seconds() {
    local t
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
    read -r wall user sys <<<"$t"
    echo "$wall $(echo "$user + $sys" | bc -l)"
}
rate() { echo "scale=0; $records / $1" | bc -l; }

printf '%-6s %14s %14s %14s %14s %8s %8s\n' round "yaz rec/s" "yaz cpu rec/s" \
    "ours rec/s" "ours cpu rec/s" ratio "cpu ratio"
ratios=()
cpuRatios=()
for ((r = 1; r <= rounds; ++r)); do
    read -r yWall yCpu < <(seconds sh -c "yaz-marcdump -i marc -o marc '$work/in.mrc' >'$work/yaz.mrc'")
    read -r oWall oCpu < <(seconds "$ours" "$work/lines" "$work/ours")
    cmp -s "$work/yaz.mrc" "$work/in.mrc" || { echo "yaz-marcdump changed the records"; exit 1; }
    cmp -s "$work/ours" "$work/built" || { echo "the builder's output changed between runs"; exit 1; }
    ratio=$(echo "scale=3; $yWall / $oWall" | bc -l)
    cpuRatio=$(echo "scale=3; $yCpu / $oCpu" | bc -l)
    ratios+=("$ratio")
    cpuRatios+=("$cpuRatio")
    printf '%-6s %14s %14s %14s %14s %8s %8s\n' "$r" "$(rate "$yWall")" "$(rate "$yCpu")" \
        "$(rate "$oWall")" "$(rate "$oCpu")" "$ratio" "$cpuRatio"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "median ratio (ours/yaz records/s): wall $(median "${ratios[@]}"), cpu $(median "${cpuRatios[@]}")"
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

if ((callgrind)); then
    python3 bench/make_builder_corpus.py real 10000 "$work/10k.lines"
    "$ours" "$work/10k.lines" "$work/10k.out"
    tr -d '\r\n' <"$work/10k.out" >"$work/10k.mrc"
    instructions() {
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            awk '/refs:/ {gsub(",", "", $NF); print $NF}'
    }
    y=$(instructions yaz-marcdump -i marc -o marc "$work/10k.mrc")
    o=$(instructions "$ours" "$work/10k.lines" "$work/10k.out")
    echo "instructions per record: yaz $((y / 10000)), ours $((o / 10000)), ratio (yaz/ours) $(echo "scale=3; $y / $o" | bc -l)"
fi
