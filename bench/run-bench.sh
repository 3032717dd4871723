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
dd if=/dev/zero of="$file" bs=1M count=256 status=none
winpath="Z:${file//\//\\}"
out=$(mktemp)
wine "$exe" "$winpath" "${1:-2}" "${2:-7}" ${3:+"$3"} ${4:+"$4"} >"$out" 2>&1 </dev/null || { cat "$out"; rm -f "$out"; exit 1; }
cat "$out"
rm -f "$out"
