#!/bin/bash
# Runs the engine benchmark under Wine on a file in /dev/shm; builds nothing itself
# (make bench builds first).
# Usage: QV_BUILD=<build folder> bench/run-bench.sh [seconds per run] [rounds] [block bytes] [-v]
set -e
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh"
exe="$QV_BUILD/engine_bench.exe"
if [ ! -f "$exe" ]; then
    echo "run-bench: $exe is missing; build first (make build)" >&2
    exit 1
fi
qv_ensure_prefix
qv_start_wine_services
file=/dev/shm/quorvane-bench-$$.bin
trap 'rm -f "$file"' EXIT
dd if=/dev/zero of="$file" bs=1M count=512 status=none
winpath="Z:${file//\//\\}"
out=$(mktemp)
wine "$exe" "$winpath" "${1:-2}" "${2:-7}" ${3:+"$3"} ${4:+"$4"} >"$out" 2>&1 </dev/null || { cat "$out"; rm -f "$out"; exit 1; }
cat "$out"

# The peer, when it is there: fio's Windows build on the same file, as many rounds of the same
# length, median of each. Random 4 KiB reads with its sync engine against the engine's random
# row; sequential reads by four jobs of its sync engine, each its own quarter of the file, as
# four threads, against the engine's four streams (eng4) at 4 KiB and 1 MiB.
peer="$(dirname "${BASH_SOURCE[0]}")/../../shared/peers/fio.exe.xz"
random_engine=$(awk '$1 == "4" && $2 == "KiB" && seen { print $4 } /^random/ { seen = 1 }' "$out")
streams_4k=$(awk '/^write/ { exit } $1 == "4" && $2 == "KiB" { print $7 }' "$out")
streams_1m=$(awk '/^write/ { exit } $1 == "1" && $2 == "MiB" { print $7 }' "$out")
rm -f "$out"
[ -f "$peer" ] || exit 0
fio="$QV_BUILD/fio.exe"
[ -f "$fio" ] || xz -dc "$peer" >"$fio"
# Median bytes per second of fio's read over the rounds; the arguments go to fio.
fio_median() {
    local rates=() json
    for _ in $(seq "$rounds"); do
        json=$(wine "$fio" --filename="${winpath//:/\\:}" --ioengine=sync --time_based \
            --runtime="$seconds" --thread --invalidate=0 --output-format=json "$@" \
            2>/dev/null </dev/null)
        rates+=("$(printf '%s' "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["jobs"][0]["read"]["bw_bytes"])')")
    done
    printf '%s\n' "${rates[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }'
}
seconds=${1:-2}
rounds=${2:-7}
if [ -n "$random_engine" ]; then
    median=$(fio_median --name=r --rw=randread --bs=4k)
    awk -v f="$median" -v e="$random_engine" -v n="$rounds" 'BEGIN {
        printf "\nfio randread 4k sync: %.0f MB/s (median of %d); engine random / fio: %.3f\n",
            f / 1e6, n, e * 1e6 / f }'
fi
for pair in "4k $streams_4k" "1m $streams_1m"; do
    set -- $pair
    [ -n "${2:-}" ] || continue
    median=$(fio_median --name=s --rw=read --bs="$1" --numjobs=4 --size=128m \
        --offset_increment=128m --group_reporting)
    awk -v f="$median" -v e="$2" -v n="$rounds" -v b="$1" 'BEGIN {
        printf "fio read %s sync, 4 jobs: %.0f MB/s (median of %d); engine eng4 / fio: %.3f\n",
            b, f / 1e6, n, e * 1e6 / f }'
done
