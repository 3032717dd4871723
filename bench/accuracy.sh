#!/bin/bash
# Honest numbers: runs 10-second read tests through the program itself on a file in /dev/shm
# and compares the rate it reports (the mean of its result lines) with the bytes the OS
# counted for the process (rchar of /proc/PID/io) over the same test, less what the program
# reads when it runs no test at all.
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

# The bytes a process counts while it runs, sampled until it ends.
find_pid() {
    local pid=""
    for _ in $(seq 1 400); do
        pid=$(pgrep -f '^[^ ]*quorvane\.exe .*quorvane-accuracy' | head -n 1 || true)
        [ -n "$pid" ] && break
        sleep 0.025
    done
    echo "$pid"
}
bytes_until_exit() {
    local pid=$1 last=0 now
    while kill -0 "$pid" 2>/dev/null; do
        now=$(awk '/^rchar/ {print $2}' "/proc/$pid/io" 2>/dev/null || true)
        [ -n "$now" ] && last=$now
        sleep 0.05
    done
    echo "$last"
}

# What the program reads besides the test (its fonts, the drive scan): a run that opens the
# window on the same file, scans, and is closed without testing.
wine cmd /c "$exe" /z "Z:${data//\//\\}" ">" "$(winepath -w "$work/out.txt")" &
runner=$!
pid=$(find_pid)
wine "$QV_BUILD/qvdrive.exe" wait Quorvane 30000 >/dev/null 2>&1 || true
sleep 4
wine "$QV_BUILD/qvdrive.exe" click 2 >/dev/null 2>&1 || true
overhead=$(bytes_until_exit "$pid")
wait "$runner" || true
echo "bytes read outside a test: $overhead"

printf '%-6s %-7s %13s %13s %8s %13s %8s\n' block streams reported_MB/s data_MB/s diff_% \
    rchar_MB/s diff_%
for kb in 4 64 1024; do
    for streams in 1 4; do
        log="$work/log-$kb-$streams.txt"
        trace="$work/trace-$kb-$streams.txt"
        # strace sees every read of the data file itself (-y names the file behind each fd);
        # seccomp keeps the other calls untraced and at full speed.
        strace -f -qq --seccomp-bpf -y -e trace=pread64,read -e signal=none -o "$trace" \
            wine cmd /c "$exe" /r /z "Z:${data//\//\\}" /b $kb /p $streams /t "$seconds" \
            /l "$(winepath -w "$log")" /x ">" "$(winepath -w "$work/out.txt")" &
        runner=$!
        total=$(bytes_until_exit "$(find_pid)")
        wait "$runner" || true
        # Each result line is the rate of one 500 ms slot in KB/s; the test's own reads all
        # happen inside those slots.
        reported=$(tr -d '\r' <"$log" | awk -F'[: K]+' '/^risultato/ {sum += $2; n++}
            END {if (n) printf "%.1f %d", sum / n * 1024 / 1e6, n; else print "0 0"}')
        rate=${reported% *}
        slots=${reported#* }
        # A call interrupted by another thread's is printed in two lines; only the first
        # names the file, only the second the result.
        file_bytes=$(awk '/(pread64|read)\([0-9]+<[^>]*quorvane-accuracy\.bin>/ {
                if (/<unfinished \.\.\.>$/) { pending[$1] = 1; next }
                if (/ = [0-9]+$/) sum += $NF
                next
            }
            /<\.\.\. (pread64|read) resumed>/ {
                if (pending[$1] && / = [0-9]+$/) sum += $NF
                pending[$1] = 0
            }
            END {printf "%.0f", sum}' "$trace")
        per_second() {
            awk -v b="$1" -v s="$slots" 'BEGIN {if (s) printf "%.1f", b / (s * 0.5) / 1e6; else print 0}'
        }
        percent() {
            awk -v r="$rate" -v o="$1" 'BEGIN {if (o > 0) printf "%+.2f", (r - o) / o * 100; else print "n/a"}'
        }
        data_rate=$(per_second "$file_bytes")
        os_rate=$(per_second $((total - overhead)))
        printf '%-6s %-7s %13s %13s %8s %13s %8s\n' "${kb}K" "$streams" "$rate" "$data_rate" \
            "$(percent "$data_rate")" "$os_rate" "$(percent "$os_rate")"
    done
done
