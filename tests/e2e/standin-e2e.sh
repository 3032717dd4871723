#!/bin/bash
# End to end: the surface map (/map) and the capacity check (/capacity) of the real program,
# run under Wine on a disk that misbehaves beneath it (tests/standin: slow, failing, wrapping,
# forgetful or garbled regions, a drive that goes in the middle of a pass). Wine keeps the
# Linux page cache under the program even for unbuffered handles, so such a disk has to be
# faked at the Linux level: a FUSE file system without a cache, one mount per case.
#
#   standin-e2e.sh BUILD_DIR
#
# Exit 0 when every case passes, 1 when one fails, 77 (skipped) when FUSE cannot be used here.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

MiB=1048576
# How long one run of the program may take before it counts as hung: far beyond what a
# 64 MiB image needs, even on a loaded machine.
CASE_LIMIT_S=${QV_STANDIN_CASE_LIMIT_S:-180}

# One case a line:
#   name | claimed size | stand-in faults | program run | exit status | expectations
# The run is "map", "map wrv" or "capacity MODE"; the expectations are read by check_report
# (below): slow=START:LEN|none, unreadable=START:LEN|none, mismatched=START:LEN|none,
# complete=no, verdict=V, usable=BYTES, bad=START:LEN. Sizes take K and M. The garbled range is checked with a full pass, since the
# positions of the quick one need not land in a range that small. A stand-in with --vanish-at
# goes as a pulled drive does, at the first read that far in: the map pass reads from the start
# in order, so it has mapped what lies before and ends there, however fast or slow the machine.
# Any other stand-in that ends during its run fails the case.
#
# After them, the runs on a drive that stops answering and stays (--hang-at, run_hang_cases):
# a script's timed run and its map end with their line and status 1, and in the window Stop,
# Esci and closing the window each come back within the wait's limit.
CASES=(
    "map-sound       | 64M | -                 | map           | 0 | slow=none unreadable=none"
    "map-slow        | 64M | --slow 32M:4M:40  | map           | 0 | slow=32M:4M unreadable=none"
    "map-bad-sector  | 64M | --fail 40M:4K     | map           | 1 | slow=none unreadable=40M:4K"
    "map-pulled      | 64M | --vanish-at 2M    | map           | 1 | complete=no unreadable=none"
    "map-odd-size    | 65540K | -              | map           | 0 | slow=none unreadable=none"
    "map-verify-garble | 64M | --garbage 8M:4K | map wrv       | 1 | unreadable=none mismatched=8M:4K"
    "capacity-wrap   | 64M | --wrap 16M        | capacity quick| 4 | verdict=fake usable=16M"
    "capacity-drop   | 64M | --drop-after 24M  | capacity quick| 4 | verdict=fake usable=24M"
    "capacity-sound  | 64M | -                 | capacity quick| 0 | verdict=genuine usable=64M"
    "capacity-garble | 64M | --garbage 8M:256K | capacity full | 1 | verdict=damaged bad=8M:256K"
)

skip() {
    echo "SKIP: $*"
    exit 77
}

winpath() {
    local p=$1
    echo "Z:${p//\//\\}"
}

# "64M" -> bytes, for the shell's own use (the stand-in and the checker read the suffixes too).
bytes() {
    local v=$1
    case $v in
    *K) echo $((${v%K} * 1024)) ;;
    *M) echo $((${v%M} * MiB)) ;;
    *) echo "$v" ;;
    esac
}

trim() {
    local s=$1
    s=${s#"${s%%[![:space:]]*}"}
    echo "${s%"${s##*[![:space:]]}"}"
}

# The mount of the case running now; cleanup() undoes it whatever way the script ends.
work=""
mnt=""
daemon=""
program_pid=""

# /proc/mounts, not mountpoint(1): a stand-in that died leaves a mount that cannot be looked at.
is_mounted() {
    grep -qF " $1 fuse" /proc/mounts
}

unmount_standin() {
    local i
    if [ -n "$mnt" ] && is_mounted "$mnt"; then
        # Wine's server may hold the file a moment after the program has gone.
        for i in 1 2 3 4 5 6 7 8 9 10; do
            fusermount3 -u "$mnt" 2>/dev/null && break
            sleep 0.3
        done
        is_mounted "$mnt" && fusermount3 -uz "$mnt" 2>/dev/null
    fi
    if [ -n "$daemon" ]; then
        for i in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$daemon" 2>/dev/null || break
            [ "$i" = 5 ] && kill "$daemon" 2>/dev/null
            sleep 0.2
        done
        kill -9 "$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null
    fi
    daemon=""
}

# The Windows processes of the program runs, one a line. They are not the shell's children
# (Wine starts them itself); they are told by the work folder's name, which every one of them
# has on its command line (the stand-in too, which is left out).
run_processes() {
    local tag p
    tag=$(basename "$work")
    for p in /proc/[0-9]*; do
        [ "${p#/proc/}" = "$daemon" ] && continue
        grep -qF "$tag" "$p/cmdline" 2>/dev/null && echo "${p#/proc/}"
    done
}

# Waits up to LIMIT seconds for the program started in the background (program_pid) to end:
# program_status is its status, or "none" (it is then ended). Not in a subshell: only this
# shell can wait for its child.
program_status=""
wait_program() {
    local limit=$1 waited=0
    while kill -0 "$program_pid" 2>/dev/null && [ "$waited" -lt $((limit * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$program_pid" 2>/dev/null; then
        stop_program 2>/dev/null
        program_status=none
        return
    fi
    program_status=0
    wait "$program_pid" || program_status=$?
    program_pid=""
}

# As wait_program, for a case's run, which must end in time: one that had to be ended fails
# the case. Sets the caller's status and ok.
await_program() {
    wait_program "$1"
    status=$program_status
    if [ "$status" = none ]; then
        echo "  FAIL: the program had not ended after $1 s; ended it"
        ok=0
    fi
}

# Ends a program run that an interruption left behind.
stop_program() {
    [ -n "$program_pid" ] || return 0
    local p
    for p in $(run_processes); do
        kill -9 "$p" 2>/dev/null
    done
    wait "$program_pid"
    program_pid=""
}

cleanup() {
    # Quietly: the shell would report the run it kills.
    stop_program 2>/dev/null
    unmount_standin
    # A mount that would not go keeps its directory, lest rm walk into the stand-in.
    if [ -n "$work" ] && ! grep -qF " $work/" /proc/mounts; then
        rm -rf "$work"
    fi
}

# Mounts the stand-in for one case in DIR (DIR/mnt/disk.img over DIR/backing); the faults
# follow. Returns non-zero, with the stand-in's words on the standard error, when the mount
# does not come up.
mount_standin() {
    local dir=$1 size=$2
    shift 2
    mnt=$dir/mnt
    mkdir -p "$mnt"
    rm -f "$dir/backing"
    truncate -s "$size" "$dir/backing"
    # A drive that holds a read unanswered answers the rest from FUSE's other threads.
    local threads=-s
    [[ " $* " == *" --hang-at "* ]] && threads=""
    # shellcheck disable=SC2086
    "$work/standin/qvstandin" "$mnt" --backing "$dir/backing" --size "$size" "$@" -f $threads \
        </dev/null >"$dir/standin.log" 2>&1 &
    daemon=$!
    local i
    for i in $(seq 1 100); do
        if is_mounted "$mnt"; then return 0; fi
        if ! kill -0 "$daemon" 2>/dev/null; then break; fi
        sleep 0.1
    done
    cat "$dir/standin.log" >&2
    unmount_standin
    return 1
}

# The checks of one report, in Python for its JSON. Arguments: report, run ("map" or
# "capacity MODE"), claimed size in bytes, the case's expectations. Prints one line per
# failed check; exit status 1 when there was one.
check_report() {
    python3 - "$@" <<'PY'
import json
import sys

report_path, run, size, expect = sys.argv[1], sys.argv[2].split(), int(sys.argv[3]), sys.argv[4:]
failures = []


def fail(msg):
    failures.append(msg)


def num(text):
    scale = {"K": 1024, "M": 1024 * 1024}.get(text[-1:], 1)
    return int(text[:-1] if scale > 1 else text) * scale


def span(text):
    start, length = text.split(":")
    return num(start), num(length)


def overlap(a_start, a_len, b_start, b_len):
    return max(0, min(a_start + a_len, b_start + b_len) - max(a_start, b_start))


def is_count(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


want = dict(token.split("=", 1) for token in expect)


def check_map(m):
    bucket = m.get("bucket_bytes")
    buckets = m.get("buckets")
    slow = m.get("slow_regions")
    bad = m.get("unreadable_regions")
    if not is_count(bucket) or bucket == 0:
        return fail(f"map.bucket_bytes is {bucket!r}, not a positive whole number")
    for name, value in (("buckets", buckets), ("slow_regions", slow), ("unreadable_regions", bad)):
        if not isinstance(value, list):
            return fail(f"map.{name} is {value!r}, not a list")
    regions = {"slow_regions": slow, "unreadable_regions": bad}
    for name, value in regions.items():
        for i, r in enumerate(value):
            if not isinstance(r, dict) or not is_count(r.get("offset")) or not is_count(r.get("length")):
                return fail(f"map.{name}[{i}] = {r!r} has no whole offset and length")
            if r["length"] == 0 or r["offset"] + r["length"] > size:
                fail(f"map.{name}[{i}] = [{r['offset']}, +{r['length']}) is empty or runs past the end ({size})")
        for i in range(1, len(value)):
            if value[i]["offset"] < value[i - 1]["offset"] + value[i - 1]["length"]:
                fail(f"map.{name}[{i}] starts at {value[i]['offset']}, inside or before the one before it")

    # Bucket i covers [i * bucket_bytes, (i + 1) * bucket_bytes), the last one up to the end,
    # its unreadable bytes included. A pass cut short (the drive gone) keeps the buckets it got
    # through: the same from the start on, the last one perhaps in part, short of the end.
    cut_short = want.get("complete") == "no"
    if m.get("complete") is not (not cut_short):
        fail(f"map.complete is {json.dumps(m.get('complete'))}, not {json.dumps(not cut_short)}")
    expected_count = -(-size // bucket)
    if len(buckets) > expected_count or (len(buckets) < expected_count and not cut_short):
        fail(f"{len(buckets)} buckets of {bucket} bytes for {size} bytes; {expected_count} would cover it")
    reached = 0
    for i, b in enumerate(buckets):
        if not isinstance(b, dict):
            fail(f"map.buckets[{i}] is {b!r}, not an object")
            continue
        start = i * bucket
        length = min(bucket, size - start)
        if b.get("offset") != start:
            # Past a gap or an overlap no bucket matches its span: one message says it all.
            fail(f"map.buckets[{i}].offset is {b.get('offset')!r}, not {start}: a gap or an overlap")
            break
        got = b.get("bytes")
        if cut_short and i == len(buckets) - 1 and is_count(got) and 0 < got < length:
            length = got
        if got != length:
            fail(f"map.buckets[{i}].bytes is {got!r}, not {length}")
        reached = start + length
        lost = sum(overlap(start, length, r["offset"], r["length"]) for r in bad)
        errors = b.get("errors")
        if not is_count(errors):
            fail(f"map.buckets[{i}].errors is {errors!r}, not a count")
        elif lost and errors == 0:
            fail(f"map.buckets[{i}] has {lost} unreadable bytes but no errors")
        elif want.get("unreadable") == "none" and errors:
            fail(f"map.buckets[{i}] has {errors} errors on a disk that reads everywhere")
        rates = [b.get(k) for k in ("rate_min", "rate_mean", "rate_max")]
        if lost < length:
            if not all(isinstance(r, (int, float)) and r > 0 for r in rates):
                fail(f"map.buckets[{i}] rates {rates!r} are not all positive numbers")
            elif not rates[0] <= rates[1] <= rates[2]:
                fail(f"map.buckets[{i}] rates min {rates[0]}, mean {rates[1]}, max {rates[2]} are out of order")
        latency = b.get("latency_max_us")
        if not isinstance(latency, (int, float)) or isinstance(latency, bool) or latency < 0:
            fail(f"map.buckets[{i}].latency_max_us is {latency!r}, not a duration")

    if cut_short:
        if reached == 0:
            fail("a pass cut short kept no bucket of what it read before")
        elif reached >= size:
            fail(f"the buckets of a pass cut short reach {reached}, the end")
        # What the pass never got to is neither slow nor unreadable.
        for name, value in regions.items():
            for i, r in enumerate(value):
                if r["offset"] + r["length"] > reached:
                    fail(f"map.{name}[{i}] = [{r['offset']}, +{r['length']}) runs past where the "
                         f"pass got, {reached}")

    if want.get("slow") == "none":
        if slow:
            fail(f"slow regions {slow!r} on a disk with none")
    elif "slow" in want:
        s_start, s_len = span(want["slow"])
        # A slow region is made of whole buckets: those that hold part of the slow range.
        lo = s_start // bucket * bucket
        hi = min(size, -(-(s_start + s_len) // bucket) * bucket)
        if len(slow) != 1:
            fail(f"{len(slow)} slow regions {slow!r}; want one over [{s_start}, +{s_len})")
        else:
            r = slow[0]
            if not overlap(r["offset"], r["length"], s_start, s_len):
                fail(f"slow region [{r['offset']}, +{r['length']}) misses [{s_start}, +{s_len})")
            elif r["offset"] < lo or r["offset"] + r["length"] > hi:
                fail(f"slow region [{r['offset']}, +{r['length']}) reaches beyond the buckets "
                     f"of [{s_start}, +{s_len}), [{lo}, {hi})")
            if not isinstance(r.get("rate_mean"), (int, float)) or r["rate_mean"] <= 0:
                fail(f"slow region rate_mean is {r.get('rate_mean')!r}, not a positive number")

    # What a verifying map read back without an error but not as written, apart from the
    # unreadable ranges.
    mismatched = m.get("mismatched_regions")
    if "mismatched" in want:
        if not isinstance(mismatched, list):
            fail(f"map.mismatched_regions is {mismatched!r}, not a list")
        elif want["mismatched"] == "none":
            if mismatched:
                fail(f"mismatched regions {mismatched!r} on a disk that gives back what it got")
        else:
            m_start, m_len = span(want["mismatched"])
            got = [(r.get("offset"), r.get("length")) for r in mismatched]
            if got != [(m_start, m_len)]:
                fail(f"mismatched regions {got!r}; want exactly [({m_start}, {m_len})]")

    if want.get("unreadable") == "none":
        if bad:
            fail(f"unreadable regions {bad!r} on a disk that reads everywhere")
    elif "unreadable" in want:
        u_start, u_len = span(want["unreadable"])
        got = [(r["offset"], r["length"]) for r in bad]
        if got != [(u_start, u_len)]:
            fail(f"unreadable regions {got!r}; want exactly [({u_start}, {u_len})]")


def check_capacity(c, mode):
    if c.get("mode") != mode:
        fail(f"capacity.mode is {c.get('mode')!r}, not {mode!r}")
    if c.get("verdict") != want["verdict"]:
        fail(f"capacity.verdict is {c.get('verdict')!r}, not {want['verdict']!r}")
    if c.get("claimed_bytes") != size:
        fail(f"capacity.claimed_bytes is {c.get('claimed_bytes')!r}, not {size}")
    names = ("blocks_written", "blocks_ok", "blocks_overwritten", "blocks_lost")
    counts = [c.get(n) for n in names]
    if not all(is_count(v) for v in counts):
        return fail(f"capacity block counts {dict(zip(names, counts))!r} are not all counts")
    written, ok, overwritten, lost = counts
    if written == 0:
        fail("capacity.blocks_written is 0")
    if ok + overwritten + lost != written:
        fail(f"blocks ok {ok} + overwritten {overwritten} + lost {lost} != written {written}")
    first_bad = c.get("first_bad_offset")
    if "usable" in want and c.get("usable_bytes") != num(want["usable"]):
        fail(f"capacity.usable_bytes is {c.get('usable_bytes')!r}, not {num(want['usable'])}")
    if want["verdict"] == "genuine":
        if ok != written:
            fail(f"a genuine disk with {ok} of {written} blocks ok")
        if first_bad is not None:
            fail(f"capacity.first_bad_offset is {first_bad!r} on a genuine disk, not null")
    else:
        if ok >= written:
            fail(f"all {written} blocks ok, yet the verdict should be {want['verdict']}")
        if want["verdict"] == "fake" and first_bad != c.get("usable_bytes"):
            fail(f"capacity.first_bad_offset {first_bad!r} is not usable_bytes {c.get('usable_bytes')!r}")
        if "bad" in want:
            b_start, b_len = span(want["bad"])
            if not is_count(first_bad) or first_bad >= b_start + b_len:
                fail(f"capacity.first_bad_offset is {first_bad!r}, not a block before the end "
                     f"of the garbled range [{b_start}, +{b_len})")


try:
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
except (OSError, ValueError) as e:
    fail(f"no readable JSON report: {e}")
else:
    key = run[0]
    part = report.get(key) if isinstance(report, dict) else None
    if not isinstance(part, dict):
        fail(f'the report has no "{key}" object')
    elif key == "map":
        check_map(part)
    else:
        check_capacity(part, run[1])

for msg in failures:
    print(f"  FAIL: {msg}")
sys.exit(1 if failures else 0)
PY
}

# One case of the table: mount, run the program once, check its status and report, unmount.
run_case() {
    local name=$1 size_text=$2 faults=$3 run=$4 want_status=$5 expect=$6
    local dir=$work/$name size status=0 ok=1
    size=$(bytes "$size_text")
    mkdir -p "$dir"
    [ "$faults" = "-" ] && faults=""
    local vanishes=no
    [[ " $faults " == *" --vanish-at "* ]] && vanishes=yes
    # The faults and the run are words of the table, split on purpose.
    # shellcheck disable=SC2086
    if ! mount_standin "$dir" "$size" $faults; then
        echo "FAIL $name: the stand-in did not mount"
        return 1
    fi
    local target report
    target=$(winpath "$mnt/disk.img")
    report=$(winpath "$dir/report.json")
    local -a args
    case $run in
    map) args=(/map /z "$target" /x /j "$report") ;;
    "map wrv") args=(/map /wrv /z "$target" /x /DESTROYDATA /j "$report") ;;
    "capacity quick") args=(/capacity /z "$target" /x /DESTROYDATA /j "$report") ;;
    "capacity full") args=(/capacity full /z "$target" /x /DESTROYDATA /j "$report") ;;
    *)
        echo "FAIL $name: unknown run '$run'"
        unmount_standin
        return 1
        ;;
    esac
    # In the background and watched, so that a signal to the script is handled at once rather
    # than after the run, and a run that hangs (a box waiting for a click) is ended here, with
    # the mount undone, instead of by the test driver's timeout, which would leave it behind.
    (cd "$work" && exec wine cmd /c "$program" "${args[@]}") >"$dir/out.txt" 2>&1 </dev/null &
    program_pid=$!
    await_program "$CASE_LIMIT_S"

    # A stand-in that vanishes writes so before it goes. That line tells, not the process
    # table: the run that saw it go may end before its process is reaped.
    if [ "$vanishes" = yes ]; then
        if ! grep -q '^vanished at read ' "$dir/standin.log"; then
            echo "  FAIL: the run never read as far as the stand-in's --vanish-at; the drive stayed"
            ok=0
        fi
    elif ! kill -0 "$daemon" 2>/dev/null; then
        echo "  FAIL: the stand-in ended during the run"
        ok=0
    fi
    # A program of the run that outlives it would hold the mount (a few seconds' grace, as Wine
    # may tear a process down a moment after reporting its end).
    local left="" i
    for i in $(seq 1 25); do
        left=$(run_processes)
        [ -z "$left" ] && break
        sleep 0.2
    done
    if [ -n "$left" ]; then
        for i in $left; do
            echo "  FAIL: left running after the run: $(tr '\0' ' ' <"/proc/$i/cmdline" 2>/dev/null)"
            kill -9 "$i" 2>/dev/null
        done
        ok=0
    fi
    if [ "$status" != none ] && [ "$status" -ne "$want_status" ]; then
        echo "  FAIL: exit status $status, not $want_status"
        ok=0
    fi
    # shellcheck disable=SC2086
    check_report "$dir/report.json" "$run" "$size" $expect || ok=0
    unmount_standin
    if is_mounted "$mnt"; then
        echo "  FAIL: the stand-in's mount would not go"
        ok=0
    fi
    if [ "$ok" = 1 ]; then
        echo "ok   $name"
        return 0
    fi
    echo "FAIL $name (quorvane.exe ${args[*]})"
    sed 's/^/  program: /' "$dir/out.txt"
    sed 's/^/  stand-in: /' "$dir/standin.log"
    return 1
}

# The wait for a worker stuck in a transfer: 5 s unless a transfer of the run took more than
# half that. A step of the check may take this much longer under a loaded Wine.
HANG_LIMIT_S=5
HANG_CASES=5
HANG_SLACK_S=${QV_STANDIN_HANG_SLACK_S:-10}
# A script's run is timed from its start: Wine's start-up and the drive scan come first.
PROGRAM_START_S=15
SILENCE_S=30
DRIVE_SILENT="The drive does not answer"

seconds_now() {
    date +%s
}

# Starts the program on the hanging stand-in in the background: program_pid, its output in
# DIR/out.txt.
start_program() {
    local dir=$1
    shift
    (cd "$work" && exec wine cmd /c "$program" "$@") >"$dir/out.txt" 2>&1 </dev/null &
    program_pid=$!
}

# Until the stand-in holds a read unanswered (at most 60 s).
wait_for_hang() {
    local dir=$1 i
    for i in $(seq 1 600); do
        grep -q '^hanging at read ' "$dir/standin.log" && return 0
        sleep 0.1
    done
    return 1
}

qvdrive() {
    wine "$build/qvdrive.exe" "$@" 2>/dev/null | tr -d '\r'
}

# One script's run on the hanging drive: its line, status 1, a report of what it received, and
# an end within DEADLINE seconds.
hang_script_case() {
    local name=$1 deadline=$2
    shift 2
    local dir=$work/$name ok=1 status started
    mkdir -p "$dir"
    if ! mount_standin "$dir" $((64 * MiB)) --hang-at 2M; then
        echo "FAIL $name: the stand-in did not mount"
        return 1
    fi
    local target report
    target=$(winpath "$mnt/disk.img")
    report=$(winpath "$dir/report.json")
    started=$(seconds_now)
    start_program "$dir" "$@" /z "$target" /x /j "$report"
    wait_program $((deadline + CASE_LIMIT_S))
    status=$program_status
    local took=$(($(seconds_now) - started))
    if [ "$status" = none ]; then
        echo "  FAIL: the program had not ended after $((deadline + CASE_LIMIT_S)) s; ended it"
        ok=0
    elif [ "$status" != 1 ]; then
        echo "  FAIL: exit status $status, not 1"
        ok=0
    fi
    [ "$took" -le "$deadline" ] || { echo "  FAIL: it took $took s, more than $deadline s"; ok=0; }
    grep -q '^hanging at read ' "$dir/standin.log" || { echo "  FAIL: no read was held"; ok=0; }
    grep -q "^$DRIVE_SILENT" "$dir/out.txt" || { echo "  FAIL: no line says the drive does not answer"; ok=0; }
    kill -0 "$daemon" 2>/dev/null || { echo "  FAIL: the stand-in ended during the run"; ok=0; }
    python3 - "$dir/report.json" <<'PY' || ok=0
import json, sys
try:
    report = json.load(open(sys.argv[1], encoding="utf-8"))
except (OSError, ValueError) as e:
    print(f"  FAIL: no readable JSON report: {e}")
    sys.exit(1)
bad = []
if not any(w.get("code") == "drive_not_answering" for w in report.get("warnings", [])):
    bad.append("no drive_not_answering warning")
if report.get("results", {}).get("latency_us", "absent") is not None:
    bad.append("results.latency_us is not null: the worker never handed it back")
for key in ("map", "capacity"):
    if key in report and report[key] is not None:
        bad.append(f"{key} is not null")
for b in bad:
    print(f"  FAIL: {b}")
sys.exit(1 if bad else 0)
PY
    unmount_standin
    if [ "$ok" = 1 ]; then
        echo "ok   $name (${took} s)"
        return 0
    fi
    echo "FAIL $name"
    sed 's/^/  program: /' "$dir/out.txt"
    sed 's/^/  stand-in: /' "$dir/standin.log"
    return 1
}

# A read test in the window on the hanging drive, ended by the user in one of three ways:
# "stop" (the Stop button: a box says the drive does not answer, Esci then closes), "exit"
# (Esci while it runs) or "close" (the window's close box). Each comes back within the limit.
hang_window_case() {
    local how=$1 name=hang-window-$1
    local dir=$work/$name ok=1 status started took
    mkdir -p "$dir"
    if ! mount_standin "$dir" $((64 * MiB)) --hang-at 2M; then
        echo "FAIL $name: the stand-in did not mount"
        return 1
    fi
    start_program "$dir" /r /z "$(winpath "$mnt/disk.img")"
    if ! wait_for_hang "$dir"; then
        echo "  FAIL: the test never reached the held read"
        ok=0
    fi
    started=$(seconds_now)
    case $how in
    stop)
        qvdrive click 1000 >/dev/null
        local said
        said=$(qvdrive problem $(((HANG_LIMIT_S + HANG_SLACK_S) * 1000)))
        took=$(($(seconds_now) - started))
        if [[ "$said" != "$DRIVE_SILENT"* ]]; then
            echo "  FAIL: after Stop the program said '$said', not that the drive does not answer"
            ok=0
        fi
        qvdrive answer 1 >/dev/null
        qvdrive gone-box 5000 >/dev/null
        # The box has the main window's caption: asked only once it has gone.
        [ "$(qvdrive text 1000)" = Avvia ] || { echo "  FAIL: the button does not read Avvia after the stop"; ok=0; }
        qvdrive click 2 >/dev/null
        ;;
    exit)
        qvdrive click 2 >/dev/null
        ;;
    close)
        qvdrive syscommand 61536 >/dev/null # SC_CLOSE
        ;;
    esac
    if ! qvdrive gone Quorvane $(((HANG_LIMIT_S + HANG_SLACK_S) * 1000)) >/dev/null; then
        echo "  FAIL: the window was still there $((HANG_LIMIT_S + HANG_SLACK_S)) s after it was told to go"
        ok=0
    fi
    [ "$how" = stop ] || took=$(($(seconds_now) - started))
    [ "$took" -le $((HANG_LIMIT_S + HANG_SLACK_S)) ] || { echo "  FAIL: it took $took s"; ok=0; }
    wait_program "$CASE_LIMIT_S"
    status=$program_status
    [ "$status" != none ] || { echo "  FAIL: the program did not end"; ok=0; }
    kill -0 "$daemon" 2>/dev/null || { echo "  FAIL: the stand-in ended during the run"; ok=0; }
    unmount_standin
    if [ "$ok" = 1 ]; then
        echo "ok   $name (${took} s)"
        return 0
    fi
    echo "FAIL $name"
    sed 's/^/  program: /' "$dir/out.txt"
    sed 's/^/  stand-in: /' "$dir/standin.log"
    return 1
}

# Every case on the hanging drive; the number that failed.
run_hang_cases() {
    local failed=0
    # A timed run ends at its duration (and the window's second of grace), then waits the limit.
    hang_script_case hang-timed-read $((PROGRAM_START_S + 2 + 1 + HANG_LIMIT_S + HANG_SLACK_S)) \
        /r /t 2 || failed=$((failed + 1))
    # A map has no duration: it ends once no sample has come for the silence limit.
    hang_script_case hang-map $((PROGRAM_START_S + SILENCE_S + HANG_LIMIT_S + HANG_SLACK_S)) \
        /map || failed=$((failed + 1))
    local how
    for how in stop exit close; do
        hang_window_case "$how" || failed=$((failed + 1))
    done
    return "$failed"
}

# What every run of cases needs first: the program, FUSE that mounts and reads, the stand-in
# built and copied into a work folder of its own (/tmp/PREFIX.XXXXXX), and Wine ready.
# Sets work and program; skips (77) where FUSE cannot be used.
#   prepare_cases BUILD_DIR PREFIX
prepare_cases() {
    local build=$1
    [ -e "$build/quorvane.exe" ] || { echo "no $build/quorvane.exe"; exit 1; }
    [ -c /dev/fuse ] || skip "/dev/fuse is missing: FUSE is not available here"
    command -v fusermount3 >/dev/null || skip "fusermount3 is missing (package fuse3)"
    local s=0
    "$root/tests/standin/build.sh" "$build/standin" || s=$?
    [ "$s" = 77 ] && skip "the stand-in cannot be built here"
    [ "$s" = 0 ] || { echo "building the stand-in failed"; exit 1; }

    work=$(mktemp -d "/tmp/$2.XXXXXX")
    trap cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # The stand-in runs from the work folder, so that a rebuild in the build tree meanwhile
    # does not pull it from under a case.
    mkdir -p "$work/standin"
    cp "$build/standin/qvstandin" "$work/standin/"

    # Whether FUSE mounts here at all (a container may have /dev/fuse and still refuse).
    mkdir -p "$work/probe"
    if ! mount_standin "$work/probe" $MiB 2>"$work/probe/why" ||
        ! dd if="$mnt/disk.img" of=/dev/null bs=4096 count=1 status=none 2>>"$work/probe/why"; then
        skip "a FUSE file system does not mount or read here: $(tr '\n' ' ' <"$work/probe/why")"
    fi
    unmount_standin

    export QV_BUILD=$build
    # shellcheck source=../../scripts/wine-env.sh
    source "$root/scripts/wine-env.sh"
    qv_ensure_display keep
    qv_ensure_prefix
    qv_start_wine_services
    program=$(winpath "$build/quorvane.exe")
}

main() {
    local build=${1:?usage: standin-e2e.sh BUILD_DIR}
    build=$(cd "$build" && pwd) || exit 1
    prepare_cases "$build" qv-standin

    # QV_STANDIN_ONLY=TEXT runs only the cases whose line holds TEXT ("hang": the hanging drive).
    local line failed=0 total=0
    local only=${QV_STANDIN_ONLY:-}
    for line in "${CASES[@]}"; do
        [ -n "$only" ] && [[ "$line" != *"$only"* ]] && continue
        total=$((total + 1))
        local f=()
        IFS='|' read -r -a f <<<"$line"
        run_case "$(trim "${f[0]}")" "$(trim "${f[1]}")" "$(trim "${f[2]}")" \
            "$(trim "${f[3]}")" "$(trim "${f[4]}")" "$(trim "${f[5]}")" || failed=$((failed + 1))
    done
    if [ -z "$only" ] || [[ hang == *"$only"* ]]; then
        total=$((total + HANG_CASES))
        run_hang_cases
        failed=$((failed + $?))
    fi
    if [ "$failed" -ne 0 ]; then
        echo "$failed of $total cases failed"
        exit 1
    fi
    echo "all $total cases passed"
}

# Sourced, the script only defines its functions (so that its checks can be tried alone).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main "$@"
fi
