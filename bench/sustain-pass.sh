#!/bin/bash
# The sustained write's pass against a plain write test of the same block, side by side in one
# run, on one file in /dev/shm under Wine: each round runs `/sustain /b KB` over the whole file,
# then `/w /b KB /t SECONDS` on it for about as long as the pass took, and prints both mean
# rates (the reports' results.rate_bytes_per_s.mean) and their ratio; then the medians. The
# file is large enough for a pass of several slots: the first slot of any run carries its
# start. Builds nothing.
# Usage: QV_BUILD=<build folder> bench/sustain-pass.sh [rounds=5] [KB=1024] [MiB=6144] [SECONDS=3]
set -e
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh"
exe="$QV_BUILD/quorvane.exe"
if [ ! -f "$exe" ]; then
    echo "sustain-pass: $exe is missing; build first (make build)" >&2
    exit 1
fi
rounds=${1:-5}
kb=${2:-1024}
mib=${3:-6144}
seconds=${4:-3}
qv_ensure_display
qv_ensure_prefix
qv_start_wine_services

dir=$(mktemp -d /dev/shm/quorvane-sustain-XXXXXX)
trap 'rm -rf "$dir"' EXIT
dd if=/dev/zero of="$dir/target.bin" bs=1M count="$mib" status=none
target=$(winepath -w "$dir/target.bin" 2>/dev/null)
winexe=$(winepath -w "$exe" 2>/dev/null)
winout=$(winepath -w "$dir/out.json" 2>/dev/null)

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The mean rate, in MB/s of 10^6 bytes, of one run of this command line.
rate() {
    rm -f "$dir/out.json"
    wine cmd /c "$winexe" "$@" /DESTROYDATA /j - /x ">" "$winout" >/dev/null 2>&1 </dev/null || true
    python3 -c 'import json, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
print("%.1f" % (json.loads(text[text.index("{"):])["results"]["rate_bytes_per_s"]["mean"] / 1e6))' \
        "$dir/out.json" 2>/dev/null || echo nan
}

printf 'block %s KB, a file of %s MiB\n%-6s %12s %12s %7s\n' "$kb" "$mib" round "/sustain" "/w /t $seconds" ratio
rows=()
for round in $(seq "$rounds"); do
    pass=$(rate /sustain /b "$kb" /z "$target")
    plain=$(rate /w /b "$kb" /t "$seconds" /z "$target")
    ratio=$(awk -v a="$pass" -v b="$plain" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }')
    printf '%-6s %12s %12s %7s\n' "$round" "$pass" "$plain" "$ratio"
    rows+=("$pass $plain $ratio")
done
printf '%-6s %12s %12s %7s\n' median \
    "$(printf '%s\n' "${rows[@]}" | awk '{ print $1 }' | median)" \
    "$(printf '%s\n' "${rows[@]}" | awk '{ print $2 }' | median)" \
    "$(printf '%s\n' "${rows[@]}" | awk '{ print $3 }' | median)"
