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

# The peer, when it is there: fio's random 4 KiB reads with its sync engine on the same file,
# as many rounds of the same length, against the engine's random row above.
peer="$(dirname "${BASH_SOURCE[0]}")/../../shared/peers/fio.exe.xz"
random_engine=$(awk '$1 == "4" && $2 == "KiB" && seen { print $4 } /^random/ { seen = 1 }' "$out")
rm -f "$out"
if [ -f "$peer" ] && [ -n "$random_engine" ] && [ -z "$3" -o "$3" = 4096 ]; then
    fio="$QV_BUILD/fio.exe"
    [ -f "$fio" ] || xz -dc "$peer" >"$fio"
    rates=()
    for _ in $(seq "${2:-7}"); do
        json=$(wine "$fio" --name=r --filename="${winpath//:/\\:}" --rw=randread --bs=4k \
            --ioengine=sync --time_based --runtime="${1:-2}" --thread --invalidate=0 \
            --output-format=json 2>/dev/null </dev/null)
        rates+=("$(printf '%s' "$json" | python3 -c 'import json,sys; print(json.load(sys.stdin)["jobs"][0]["read"]["bw_bytes"])')")
    done
    median=$(printf '%s\n' "${rates[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int(NR / 2) + 1] }')
    awk -v f="$median" -v e="$random_engine" 'BEGIN {
        printf "\nfio randread 4k sync: %.0f MB/s (median of %d); engine random / fio: %.3f\n",
            f / 1e6, '"${#rates[@]}"', e * 1e6 / f }'
fi
