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
    read -r pair_block pair_engine <<<"$pair"
    [ -n "${pair_engine:-}" ] || continue
    median=$(fio_median --name=s --rw=read --bs="$pair_block" --numjobs=4 --size=128m \
        --offset_increment=128m --group_reporting)
    awk -v f="$median" -v e="$pair_engine" -v n="$rounds" -v b="$pair_block" 'BEGIN {
        printf "fio read %s sync, 4 jobs: %.0f MB/s (median of %d); engine eng4 / fio: %.3f\n",
            b, f / 1e6, n, e * 1e6 / f }'
done

# The peers side by side with the engine, run about: each round runs the engine's test and
# the peer's of the same kind in turn on the same file, and the table prints the median rates
# and the median of the per-round ratios. Peers run with their own defaults (buffered where
# the engine asks for no buffering: the harder comparison on a file in memory). Skipped when a
# block size is given.
peer_rate() { # fio's JSON on stdin: the summed read or write rate of its jobs, bytes/s
    python3 -c 'import json,sys
d = sys.stdin.read(); j = json.JSONDecoder().raw_decode(d[d.find("{"):])[0]
print(sum(job["read"]["bw_bytes"] + job["write"]["bw_bytes"] for job in j["jobs"]))'
}
if [ -f "$peer" ] && [ -z "$3" ]; then
    seconds=${1:-2}
    rounds=${2:-7}
    fio="$QV_BUILD/fio.exe"
    [ -f "$fio" ] || xz -dc "$peer" >"$fio"
    quarter=$((512 / 4))m
    fio_win() { wine "$fio" --name=p --filename="${winpath//:/\\:}" --time_based \
        --runtime="$seconds" --thread --invalidate=0 --output-format=json "$@" 2>/dev/null \
        </dev/null | peer_rate; }
    fio_linux() { fio --name=p --filename="$file" --time_based --runtime="$seconds" \
        --invalidate=0 --output-format=json "$@" 2>/dev/null </dev/null | peer_rate; }
    engine_one() { wine "$exe" "$winpath" one "$@" "$seconds" 2>/dev/null </dev/null | tr -d '\r'; }
    # label | engine: kind block streams depth | peer
    rows=(
        "read 4 KiB /p 4 vs fio.exe 4 jobs|read 4096 4 1|win --rw=read --bs=4k --ioengine=sync --numjobs=4 --size=$quarter --offset_increment=$quarter"
        "read 1 MiB /p 4 vs fio.exe 4 jobs|read 1048576 4 1|win --rw=read --bs=1m --ioengine=sync --numjobs=4 --size=$quarter --offset_increment=$quarter"
        "read 4 KiB /p 4 vs /p 1|read 4096 4 1|engine read 4096 1 1"
        "random 4 KiB q32 vs q1|randread 4096 1 32|engine randread 4096 1 1"
        "random 4 KiB q32 vs fio.exe windowsaio q32|randread 4096 1 32|win --rw=randread --bs=4k --ioengine=windowsaio --iodepth=32"
        "read 1 MiB q8 vs fio.exe windowsaio q8|read 1048576 1 8|win --rw=read --bs=1m --ioengine=windowsaio --iodepth=8"
        "random 4 KiB q1 vs Linux fio psync|randread 4096 1 1|linux --rw=randread --bs=4k --ioengine=psync"
        "write 4 KiB vs fio.exe|write 4096 1 1|win --rw=write --bs=4k --ioengine=sync"
        "write 64 KiB vs fio.exe|write 65536 1 1|win --rw=write --bs=64k --ioengine=sync"
        "write 1 MiB vs fio.exe|write 1048576 1 1|win --rw=write --bs=1m --ioengine=sync"
    )
    printf '\n%-45s %9s %9s %7s\n' "side by side (MB/s)" "engine" "other" "ratio"
    for row in "${rows[@]}"; do
        IFS='|' read -r label ours theirs <<<"$row"
        engine_rates=(); other_rates=(); ratios=()
        for _ in $(seq "$rounds"); do
            e=$(engine_one $ours)
            case "$theirs" in
                win\ *) o=$(fio_win ${theirs#win }) ;;
                linux\ *)
                    if command -v fio >/dev/null; then o=$(fio_linux ${theirs#linux }); else o=""; fi ;;
                engine\ *) o=$(engine_one ${theirs#engine }) ;;
            esac
            [ -n "$e" ] && [ -n "$o" ] || continue
            engine_rates+=("$e"); other_rates+=("$o")
            ratios+=("$(awk -v e="$e" -v o="$o" 'BEGIN { printf "%.4f", (o > 0 ? e / o : 0) }')")
        done
        if [ ${#ratios[@]} -eq 0 ]; then
            printf '%-45s %9s\n' "$label" "not run"
            continue
        fi
        med() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
        printf '%-45s %9.0f %9.0f %7.3f\n' "$label" "$(med "${engine_rates[@]}")e-6" \
            "$(med "${other_rates[@]}")e-6" "$(med "${ratios[@]}")"
    done
fi
