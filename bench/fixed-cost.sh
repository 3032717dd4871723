#!/bin/bash
# What a scripted run costs around the run itself: the program started as a script starts it
# (`wine cmd /c quorvane.exe ... /j - /x`), on files in /dev/shm, each command line `rounds`
# times. Prints the median wall time, the median time of the run (the report's
# results.duration_ms: the slots of the test or pass) and the median of their difference, the
# fixed cost: start-up, drive scan, the window's end and the process's. Builds nothing.
# Usage: QV_BUILD=<build folder> bench/fixed-cost.sh [rounds=5] [-v]
set -e
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh"
exe="$QV_BUILD/quorvane.exe"
if [ ! -f "$exe" ]; then
    echo "fixed-cost: $exe is missing; build first (make build)" >&2
    exit 1
fi
rounds=${1:-5}
verbose=${2:-}
qv_ensure_display
qv_ensure_prefix
qv_start_wine_services

dir=$(mktemp -d /dev/shm/quorvane-fixed-XXXXXX)
trap 'rm -rf "$dir"' EXIT
dd if=/dev/zero of="$dir/64m.bin" bs=1M count=64 status=none
dd if=/dev/zero of="$dir/512m.bin" bs=1M count=512 status=none
dd if=/dev/zero of="$dir/1g.bin" bs=1M count=1024 status=none
winexe=$(winepath -w "$exe" 2>/dev/null)
winout=$(winepath -w "$dir/out.json" 2>/dev/null)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One command line, rounds times: "wall run" in seconds per round.
measure() {
    for _ in $(seq "$rounds"); do
        rm -f "$dir/out.json"
        start=$(date +%s.%N)
        wine cmd /c "$winexe" "$@" /j - /x ">" "$winout" >/dev/null 2>&1 </dev/null || true
        end=$(date +%s.%N)
        run=$(python3 -c 'import json, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
print(json.loads(text[text.index("{"):])["results"]["duration_ms"] / 1000)' "$dir/out.json" 2>/dev/null ||
            echo nan)
        awk -v s="$start" -v e="$end" -v r="$run" 'BEGIN { printf "%.3f %s\n", e - s, r }'
    done
}

printf '%-44s %8s %8s %8s\n' "command line (x $rounds)" wall run around
row() {
    local name=$1
    shift
    local rows
    rows=$(measure "$@")
    [ -n "$verbose" ] && printf '%s\n' "$rows" | sed 's/^/    /'
    local wall run around
    wall=$(printf '%s\n' "$rows" | awk '{ print $1 }' | median)
    run=$(printf '%s\n' "$rows" | awk '{ print $2 }' | median)
    around=$(printf '%s\n' "$rows" | awk '{ printf "%.3f\n", $1 - $2 }' | median)
    printf '%-44s %8s %8s %8s\n' "$name" "$wall" "$run" "$around"
}
row "/r /z 64 MiB /t 1" /r /z "$(winepath -w "$dir/64m.bin" 2>/dev/null)" /t 1
row "/map /z 512 MiB" /map /z "$(winepath -w "$dir/512m.bin" 2>/dev/null)"
row "/capacity full /z 1 GiB /DESTROYDATA" /capacity full /z "$(winepath -w "$dir/1g.bin" 2>/dev/null)" /DESTROYDATA
