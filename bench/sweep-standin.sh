#!/bin/bash
# The block-size sweep on a device of known speed, twice: the stand-in (tests/standin) with
# --cost C:B takes C microseconds for every request the kernel hands it (a large transfer
# arrives split into requests of at most R bytes) plus the request's length at B bytes per
# second, one request at a time. A size s then takes C * ceil(s / R) + s / B per transfer; the
# script prints each point's rate beside that model, their ratio, the second sweep's rate
# against the first's, and the rate Linux itself reads each size at from the same stand-in
# (O_DIRECT, one transfer at a time), with the program's rate against it. R is read from the stand-in's trace: the largest request it received.
# Builds nothing of the program (make build first).
# Usage: QV_BUILD=<build folder> bench/sweep-standin.sh [seconds per size=4] [C us=1000] [B=400000000]
set -u
# The stand-in's mounting and its clean-up are those of the end-to-end cases.
# shellcheck source=../tests/e2e/standin-e2e.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/standin-e2e.sh"
source "$root/scripts/wine-env.sh"
exe="$QV_BUILD/quorvane.exe"
[ -f "$exe" ] || { echo "sweep-standin: $exe is missing; build first" >&2; exit 1; }
seconds=${1:-4}
cost_us=${2:-1000}
rate=${3:-400000000}
qv_ensure_display
qv_ensure_prefix
qv_start_wine_services
work=$(mktemp -d /tmp/qv-sweep-standin.XXXXXX)
trap cleanup EXIT
bash "$root/tests/standin/build.sh" "$work/standin" || exit 77
size=$((256 * 1024 * 1024))
mount_standin "$work" "$size" --cost "$cost_us:$rate" --trace || exit 1
# Read once beforehand, so that neither sweep is the first to bring the backing file's pages
# into the host's cache: the stand-in's own first reads of them cost it more than later ones.
cat "$work/backing" >/dev/null
for run in 1 2; do
    wine cmd /c "$(winpath "$exe")" /r /z "$(winpath "$mnt/disk.img")" /sweep /t "$seconds" \
        /j "$(winpath "$work/report$run.json")" /x >/dev/null 2>&1 </dev/null
done
# The same stand-in as a native reader sees it: each size read from Linux with O_DIRECT, one
# transfer at a time, for about as long, the first second left out as the program's warm-up
# slot is. What it loses against the model is the stand-in's and FUSE's own, not the program's.
: >"$work/linux"
for ((block = 512; block <= 64 * 1024 * 1024 && block <= size; block *= 2)); do
    python3 - "$mnt/disk.img" "$block" "$seconds" "$size" >>"$work/linux" <<'PY'
import mmap, os, sys, time
path, block, seconds, size = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
fd = os.open(path, os.O_RDONLY | os.O_DIRECT)
buffer = mmap.mmap(-1, max(block, 4096))
offset, moved, started, counting = 0, 0, time.monotonic(), None
while True:
    now = time.monotonic()
    if counting is None and now - started >= 0.5:
        counting, moved = now, 0
    if counting is not None and now - counting >= seconds:
        break
    if offset + block > size:
        offset = 0
    try:
        moved += os.preadv(fd, [memoryview(buffer)[:block]], offset)
    except OSError:  # a size the stand-in's sectors do not hold whole
        sys.exit(0)
    offset += block
print(block, moved / (time.monotonic() - counting))
PY
done
python3 - "$work/standin.log" "$work/report1.json" "$work/report2.json" "$cost_us" "$rate" "$work/linux" <<'PY'
import json, math, sys
trace, first, second, cost_us, rate = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
linux = {int(b): float(r) for b, r in (line.split() for line in open(sys.argv[6]) if line.strip())}
largest = 0
with open(trace) as f:
    for line in f:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "read":
            largest = max(largest, int(parts[2]))
points = [json.load(open(path))["sweep"] for path in (first, second)]
print(f"stand-in: {cost_us:.0f} us per request, {rate / 1e6:.0f} MB/s, requests of at most {largest} bytes")
print(f"{'block':>10} {'measured':>10} {'model':>10} {'ratio':>7} {'again':>7} {'linux':>10} {'/linux':>7}")
worst_model = worst_again = worst_linux = 0.0
for a, b in zip(*points):
    size = a["block_size"]
    measured = float(a["rate_bytes_per_s"]["mean"])
    again = float(b["rate_bytes_per_s"]["mean"])
    model = size / (cost_us / 1e6 * math.ceil(size / largest) + size / rate)
    ratio, repeat = measured / model, again / measured if measured else 0
    worst_model = max(worst_model, abs(ratio - 1))
    worst_again = max(worst_again, abs(repeat - 1))
    native = linux.get(size, 0.0)
    against = measured / native if native else 0
    if native:
        worst_linux = max(worst_linux, abs(against - 1))
    print(f"{size:>10} {measured / 1e6:>10.3f} {model / 1e6:>10.3f} {ratio:>7.3f} {repeat:>7.3f} {native / 1e6:>10.3f} {against:>7.3f}")
print(f"farthest from the model: {worst_model * 100:.1f} %; second sweep from the first: {worst_again * 100:.1f} %; "
      f"from Linux's own reads: {worst_linux * 100:.1f} %")
PY
