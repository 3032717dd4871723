#!/bin/bash
# Honest numbers: runs 10-second read tests through the program itself on a file in /dev/shm
# and compares the rate it reports (the mean of its result lines) with the bytes the OS
# counted for the process (rchar of /proc/PID/io) over the same test.
#   bench/accuracy.sh [seconds]        (after `make build`; QV_BUILD defaults to ./build)
set -e
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../scripts/wine-env.sh"
qv_ensure_display
qv_ensure_prefix
qv_start_wine_services
seconds=${1:-10}
exe=$(winepath -w "$QV_BUILD/quorvane.exe")
data=/dev/shm/quorvane-accuracy.bin
[ -f "$data" ] || head -c $((1024 * 1024 * 1024)) /dev/zero >"$data"
work=$(mktemp -d /tmp/qv-accuracy.XXXXXX)
trap 'rm -rf "$work"' EXIT

printf '%-8s %-7s %12s %12s %8s\n' block streams reported_MB/s os_MB/s diff_%
for kb in 4 64 1024; do
    for streams in 1 4; do
        log="$work/log-$kb-$streams.txt"
        wine cmd /c "$exe" /r /z "Z:${data//\//\\}" /b $kb /p $streams /t "$seconds" \
            /l "$(winepath -w "$log")" /x ">" "$(winepath -w "$work/out.txt")" &
        runner=$!
        pid=""
        for _ in $(seq 1 200); do
            pid=$(pgrep -f 'quorvane.exe' | head -n 1 || true)
            [ -n "$pid" ] && break
            sleep 0.05
        done
        # The OS count from the first result line to the stop line: sample rchar while the
        # log's result lines are written only at the stop, so bracket the whole test instead.
        start_bytes=$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2>/dev/null || echo 0)
        last=$start_bytes
        while kill -0 "$pid" 2>/dev/null; do
            now=$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2>/dev/null || echo "$last")
            last=$now
            sleep 0.1
        done
        wait "$runner" || true
        # Each result line is the rate of one 500 ms slot in KB/s.
        reported=$(tr -d '\r' <"$log" | awk -F'[: K]+' '/^risultato/ {sum += $2; n++}
            END {if (n) printf "%.1f %d", sum / n * 1024 / 1e6, n; else print "0 0"}')
        rate=${reported% *}
        slots=${reported#* }
        os=$(awk -v b=$((last - start_bytes)) -v s="$slots" \
            'BEGIN {if (s) printf "%.1f", b / (s * 0.5) / 1e6; else print 0}')
        diff=$(awk -v r="$rate" -v o="$os" 'BEGIN {if (o) printf "%+.2f", (r - o) / o * 100; else print "n/a"}')
        printf '%-8s %-7s %12s %12s %8s\n' "${kb}K" "$streams" "$rate" "$os" "$diff"
    done
done
