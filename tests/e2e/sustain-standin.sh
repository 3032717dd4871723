#!/bin/bash
# End to end: the sustained write (/sustain) of the real program, under Wine, on the stand-in
# with a write cache of known size and rates (tests/standin: --write-cache, --refill, --noise,
# --dips). No page cache lies beneath it: every write reaches the stand-in and takes the time
# its model gives, so where the program finds the cache's end, the rates before and after it
# and what a pause gives back can be checked against the device the run was made on.
#
#   sustain-standin.sh BUILD_DIR
#
# QV_SUSTAIN_ONLY=TEXT runs only the cases whose line holds TEXT. QV_SUSTAIN_SEEDS lists the
# seeds the cases with SEED in their line run with, one run each (default "1";
# bench/sustain-standin.sh runs ten).
# Exit 0 when every case passes, 1 when one fails, 77 (skipped) when FUSE cannot be used here.
set -u

sustain_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The stand-in's mounting, the program's runs and their clean-up are those of the map's and
# the capacity check's cases.
# shellcheck source=standin-e2e.sh
source "$sustain_here/standin-e2e.sh"

# A run that has not ended by then counts as hung: twice the longest case's length.
SUSTAIN_LIMIT_S=${QV_SUSTAIN_CASE_LIMIT_S:-300}

# The program finds an edge only once the median of its last W slots has stayed low, W being
# 20 half-second slots here (1 % of these targets takes less at the slowest rate). Every phase,
# and the refill, lasts at least 2 W = 20 s, a few seconds more for the margin. The stand-in
# drops what is written (--drop-after 0), so that gigabytes pass without filling the disk.
# Blocks of 256 KiB: at the slowest rate, 16 MiB/s, a slot holds 32 of them, and a block more
# or less in a slot moves its rate by 3 %.
#
# One case a line:
#   name | size | stand-in's write model | the program's switches | phases
# The checks follow from the model (check_sustain): one phase per step of --write-cache (one
# for --cost alone), each edge where the cache held what its step begins at, each phase at its
# step's rate (lowered by --dips over the time they take), the refill at 30 s of --refill.
#  - cache-quarter: the cache holds a quarter of the file, then a quarter of the rate; the pass
#    starts at 69 % so that it writes 25 s in the cache and 24 s after it, and completes: after
#    30 s idle the program finds what the refill gave back (21 s of writes in the cache).
#  - cache-noisy: the same drive, slot rates varying ±5 % and at half rate for 500 ms every 5 s,
#    capped by /t: the dips are no edges, and a capped pass has no refill.
#  - three-steps: two edges, 24 s apart, capped by /t.
#  - flat: no cache and ±5 % noise, capped by /t: no edge.
# Total: about five minutes (the refill case two, the others one each).
SUSTAIN_CASES=(
    "cache-quarter | 6400M | --write-cache 64M:1600M:16M --refill 45M          | /o 69 | 2"
    "cache-noisy   | 6400M | --write-cache 64M:1600M:16M --noise 5:3 --dips 5000:500:0.5 | /t 56 | 2"
    "three-steps   | 4096M | --write-cache 96M:2304M:36M:864M:12M              | /t 74 | 3"
    "flat          | 4096M | --cost 0:64M --noise 5:SEED                         | /t 30 | 1"
)

# The checks of one run. Arguments: report (JSON), the program's standard error, size in
# bytes, the stand-in's options, the program's switches, the number of phases. Prints one line
# per failed check and the measured numbers; exit status 1 when a check failed.
check_sustain() {
    python3 - "$@" <<'PY'
import json
import re
import sys

report_path, err_path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
options, switches, want_phases = sys.argv[4].split(), sys.argv[5].split(), int(sys.argv[6])
failures = []


def fail(msg):
    failures.append(msg)


def num(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}.get(text[-1:], 1)
    return int(text[:-1] if scale > 1 else text) * scale


def near(name, got, want, tolerance):
    if not isinstance(got, (int, float)) or isinstance(got, bool):
        return fail(f"{name} is {got!r}, not a number (want {want:.0f} ±{tolerance:.0%})")
    off = got / want - 1
    print(f"  {name}: {got:.0f}, model {want:.0f} ({off:+.2%}, ±{tolerance:.0%} allowed)")
    if abs(off) > tolerance:
        fail(f"{name} is {got:.0f}, {off:+.2%} from the model's {want:.0f}")


opts = dict(zip(options[::2], options[1::2]))
if "--write-cache" in opts:
    fields = opts["--write-cache"].split(":")
    rates = [num(f) for f in fields[0::2]]
    starts, held = [], 0
    for f in fields[1::2]:
        held += num(f)
        starts.append(held)
else:
    rates, starts = [num(opts["--cost"].split(":")[1])], []
# For LENGTH of every PERIOD of wall time the drive writes at FACTOR of its rate: over a phase,
# the rate falls to the mean below. The noise moves each half second a few per cent either way
# and leaves the means where they are.
slowed = 1.0
if "--dips" in opts:
    period, length, factor = opts["--dips"].split(":")
    slowed = 1 - (1 - float(factor)) * int(length) / int(period)
rates = [r * slowed for r in rates]
steady = "--dips" not in opts and "--noise" not in opts
capped = "/t" in switches

try:
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
except (OSError, ValueError) as e:
    print(f"  FAIL: no readable JSON report: {e}")
    sys.exit(1)
s = report.get("sustained") if isinstance(report, dict) else None
if not isinstance(s, dict):
    print('  FAIL: the report has no "sustained" object')
    sys.exit(1)

if s.get("complete") is not (not capped):
    fail(f"complete is {json.dumps(s.get('complete'))}, not {json.dumps(not capped)}")
phases = s.get("phases")
if not isinstance(phases, list) or not phases or not all(isinstance(p, dict) for p in phases):
    print(f"  FAIL: phases is {phases!r}, not a list of objects")
    sys.exit(1)
print("  phases: " + "; ".join(
    f"[{p.get('start_offset')}, {p.get('end_offset')}) {p.get('start_s')}-{p.get('end_s')} s "
    f"mean {p.get('rate_mean')} p10 {p.get('rate_p10')} {p.get('cause')}" for p in phases))
if len(phases) != want_phases:
    fail(f"{len(phases)} phases, not {want_phases}")

# The phases cover the pass from where it began to where it ended, one after the other.
begin = phases[0].get("start_offset")
start_percent = int(switches[switches.index("/o") + 1]) if "/o" in switches else 0
if not isinstance(begin, int) or abs(begin - size * start_percent // 100) > 1 << 20:
    fail(f"the first phase starts at {begin!r}, not at {start_percent} % of {size}")
for i, p in enumerate(phases):
    if i and p.get("start_offset") != phases[i - 1].get("end_offset"):
        fail(f"phase {i} starts at {p.get('start_offset')!r}, not where phase {i - 1} ended")
    if i and p.get("start_s") != phases[i - 1].get("end_s"):
        fail(f"phase {i} starts at {p.get('start_s')!r} s, not when phase {i - 1} ended")
    if p.get("cause") != "cache":
        fail(f"phase {i} has cause {p.get('cause')!r}, not cache: no temperature is known here")
    # A steady step's slots all run at its rate; noise and dips lower a tenth of them at most
    # a few per cent above the mean (a p10 above the mean is no fault: a few slow slots, the
    # edge's among them, pull the mean below most slots).
    p10 = p.get("rate_p10")
    if i < len(rates) and steady:
        near(f"phase {i} rate_p10", p10, rates[i], 0.05)
    elif not isinstance(p10, (int, float)) or not 0 < p10 <= 1.05 * rates[min(i, len(rates) - 1)]:
        fail(f"phase {i}'s rate_p10 is {p10!r}, not a rate up to its step's")
end = phases[-1].get("end_offset")
if not capped and end != size:
    fail(f"a complete pass ends at {end!r}, not at the end, {size}")
if capped and isinstance(end, int) and end >= size:
    fail(f"a pass capped by /t reaches the end ({end}); make the file larger")
if not isinstance(end, int) or not isinstance(begin, int):
    print("  FAIL: the phases' offsets are not whole numbers")
    sys.exit(1)
written = end - begin

# Where the cache ended: counted from the pass's start, which found it empty.
edges = [p.get("start_offset", 0) - begin for p in phases[1:]]
for i, (got, want) in enumerate(zip(edges, starts)):
    near(f"edge {i + 1} (bytes into the pass)", got, want, 0.02)
if starts:
    near("cache_bytes", s.get("cache_bytes"), starts[0], 0.02)
elif s.get("cache_bytes") is not None:
    fail(f"cache_bytes is {s.get('cache_bytes')!r} on a drive without a cache, not null")

for i, p in enumerate(phases[: len(rates)]):
    near(f"phase {i} rate_mean", p.get("rate_mean"), rates[i], 0.05)
near("in_cache_rate", s.get("in_cache_rate"), rates[0], 0.05)
near("post_cache_rate", s.get("post_cache_rate"), min(rates), 0.05)
# The pass's time is each step's bytes at its rate.
bounds = [0] + [min(b, written) for b in starts] + [written]
seconds = sum((bounds[i + 1] - bounds[i]) / rates[i] for i in range(len(rates)))
near("fill_average", s.get("fill_average"), written / seconds, 0.05)

refill = s.get("refill_bytes_after_30s")
if "--refill" in opts and not capped:
    near("refill_bytes_after_30s", refill, 30 * num(opts["--refill"]), 0.10)
elif refill is not None and (capped or not starts):
    fail(f"refill_bytes_after_30s is {refill!r}, not null: "
         + ("the pass did not complete" if capped else "no edge was found"))

temperature = s.get("temperature_c")
if temperature is not None and (not isinstance(temperature, list)
                                or any(t is not None for t in temperature)):
    fail(f"temperature_c holds {temperature!r}: under Wine no temperature is known")

# The console line, on the standard error beside the report on the standard output.
try:
    with open(err_path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\r\n") for line in f if line.startswith("sustain:")]
except OSError:
    lines = []
number, unit = r"\d+(\.\d)?", r"[KMGT]?B"
if starts:
    pattern = (rf"sustain: cache {number} {unit} at {number} {unit}/s, then {number} {unit}/s; "
               rf"fill average {number} {unit}/s")
else:
    pattern = rf"sustain: no cache edge found; {number} {unit}/s throughout"
if capped:
    pattern += re.escape(" (the pass did not reach the end)")
if len(lines) != 1 or not re.fullmatch(pattern, lines[0]):
    fail(f"the console's sustain lines are {lines!r}; want one matching {pattern!r}")
else:
    print(f"  {lines[0]}")

for msg in failures:
    print(f"  FAIL: {msg}")
sys.exit(1 if failures else 0)
PY
}

# One case: mount the stand-in with its write model, run /sustain on its file, check.
sustain_case() {
    local name=$1 size_text=$2 model=$3 switches=$4 want_phases=$5
    local dir=$work/$name size status=0 ok=1 started
    size=$(bytes "$size_text")
    mkdir -p "$dir"
    [ "$switches" = "-" ] && switches=""
    # The model and the switches are words of the table, split on purpose.
    # shellcheck disable=SC2086
    if ! mount_standin "$dir" "$size" --drop-after 0 $model; then
        echo "FAIL $name: the stand-in did not mount"
        return 1
    fi
    local -a args
    # shellcheck disable=SC2206
    args=(/sustain /z "$(winpath "$mnt/disk.img")" /x /DESTROYDATA /j - /b 256 $switches)
    started=$(seconds_now)
    # Watched, as in run_case, so that a hung run is ended here with the mount undone.
    (cd "$work" && exec wine cmd /c "$program" "${args[@]}") >"$dir/report.json" \
        2>"$dir/err.txt" </dev/null &
    program_pid=$!
    await_program "$SUSTAIN_LIMIT_S"
    local took=$(($(seconds_now) - started))
    kill -0 "$daemon" 2>/dev/null || { echo "  FAIL: the stand-in ended during the run"; ok=0; }
    if [ "$status" != none ] && [ "$status" -ne 0 ]; then
        echo "  FAIL: exit status $status, not 0"
        ok=0
    fi
    echo "$name: quorvane.exe ${args[*]} on qvstandin $model (${took} s)"
    check_sustain "$dir/report.json" "$dir/err.txt" "$size" "$model" "$switches" "$want_phases" ||
        ok=0
    unmount_standin
    if [ "$ok" = 1 ]; then
        echo "ok   $name"
        return 0
    fi
    echo "FAIL $name"
    sed 's/^/  program: /' "$dir/err.txt"
    sed 's/^/  stand-in: /' "$dir/standin.log"
    return 1
}

sustain_main() {
    local build=${1:?usage: sustain-standin.sh BUILD_DIR}
    build=$(cd "$build" && pwd) || exit 1
    prepare_cases "$build" qv-sustain

    local line seed failed=0 total=0 began
    local only=${QV_SUSTAIN_ONLY:-}
    began=$(seconds_now)
    for line in "${SUSTAIN_CASES[@]}"; do
        [ -n "$only" ] && [[ "$line" != *"$only"* ]] && continue
        local f=()
        IFS='|' read -r -a f <<<"$line"
        local seeds=-
        [[ "${f[2]}" == *SEED* ]] && seeds=${QV_SUSTAIN_SEEDS:-1}
        for seed in $seeds; do
            local name model
            name=$(trim "${f[0]}")
            model=$(trim "${f[2]}")
            if [ "$seed" != - ]; then
                name=$name-seed$seed
                model=${model//SEED/$seed}
            fi
            total=$((total + 1))
            sustain_case "$name" "$(trim "${f[1]}")" "$model" "$(trim "${f[3]}")" \
                "$(trim "${f[4]}")" || failed=$((failed + 1))
        done
    done
    echo "$total cases in $(($(seconds_now) - began)) s"
    if [ "$failed" -ne 0 ]; then
        echo "$failed of $total cases failed"
        exit 1
    fi
    echo "all $total cases passed"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    sustain_main "$@"
fi
