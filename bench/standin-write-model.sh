#!/bin/bash
# The stand-in's write model (tests/standin: --write-cache, --refill, --noise, --dips) measured
# from Linux, without the program or Wine: a writer with O_DIRECT on the mounted disk, timing
# every 1 MiB write, beside what the options say. It shows that the device the sustained
# write's end-to-end cases run on is the one their checks assume.
# Usage: bench/standin-write-model.sh   (needs FUSE, fusermount3, gcc, libfuse3-dev, python3;
# about a minute)
set -u
# The stand-in's mounting and its clean-up are those of the end-to-end cases.
# shellcheck source=../tests/e2e/standin-e2e.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/standin-e2e.sh"
work=$(mktemp -d /tmp/qv-write-model.XXXXXX)
trap cleanup EXIT
bash "$root/tests/standin/build.sh" "$work/standin" || exit 77

# One measurement: the stand-in with these options; the writer's arguments follow "--".
measure() {
    local opts=()
    while [ "$1" != -- ]; do opts+=("$1"); shift; done
    shift
    mount_standin "$work" 1G --drop-after 0 "${opts[@]}" || return 1
    echo "qvstandin ${opts[*]}"
    python3 - "$mnt/disk.img" "$@" <<'PY'
import mmap, os, statistics, sys, time

path, what = sys.argv[1], sys.argv[2]
M = 1 << 20
block = mmap.mmap(-1, M)
block.write(os.urandom(M))
fd = os.open(path, os.O_WRONLY | os.O_DIRECT)
size = os.fstat(fd).st_size
offset = 0


def write_for(seconds):
    """(end time, bytes) of every write for that long."""
    global offset
    out, total, end = [], 0, time.monotonic() + seconds
    while time.monotonic() < end:
        os.pwritev(fd, [block], offset)
        offset = (offset + M) % size
        total += M
        out.append((time.monotonic(), total))
    return out


def rates(writes):
    """Rates in MiB/s: each write's, from the end of the one before."""
    return [M / (b[0] - a[0]) / M for a, b in zip(writes, writes[1:])]


def first_slow(writes, fast, slow):
    """Bytes written before the first of three writes in a row slower than halfway between the
    two rates (one alone may be the writer's own hiccup)."""
    r = rates(writes)
    for i in range(len(r) - 2):
        if all(x < (fast + slow) / 2 for x in r[i : i + 3]):
            return writes[i][1]
    return None


def slots(writes, t0):
    """MiB/s over half seconds from t0."""
    out, i = [], 0
    while True:
        end = t0 + 0.5 * (len(out) + 1)
        if end > writes[-1][0]:
            return out
        j = i
        while writes[j][0] <= end:
            j += 1
        out.append((writes[j - 1][1] - (writes[i - 1][1] if i else 0)) / 0.5 / M)
        i = j


if what == "steps":
    # Rates and sizes in MiB: A N B [N2 C].
    model = [float(x) for x in sys.argv[3:]]
    steps, sizes = model[0::2], model[1::2]
    bounds = [sum(sizes[: i + 1]) for i in range(len(sizes))]  # where each step ends
    writes = write_for(sum(size / rate for size, rate in zip(sizes, steps)) + 2)
    for i, bound in enumerate(bounds):
        later = [w for w in writes if w[1] > (bounds[i - 1] if i else 0) * M]
        edge = first_slow(later, steps[i], steps[i + 1])
        print(f"  edge {i + 1}: at {edge / M:.0f} MiB, model {bound:.0f} MiB")
    lo = 0
    for i, rate in enumerate(steps):
        hi = bounds[i] if i < len(bounds) else float("inf")
        # The writes wholly inside the step, from the end of the one before each.
        inside = [(b[0] - a[0]) for a, b in zip(writes, writes[1:]) if lo * M + M < b[1] <= hi * M]
        got = len(inside) / sum(inside)
        print(f"  step {i}: {got:.2f} MiB/s over {len(inside)} writes, model {rate:.2f} "
              f"({got / rate - 1:+.2%})")
        lo = hi
elif what == "refill":
    # A N B R PAUSE, in MiB, MiB/s and seconds: fill past the cache, pause, write again.
    a, n, b, refill, pause = (float(x) for x in sys.argv[3:])
    write_for(n / a + 1)
    time.sleep(pause)
    writes = write_for(refill * pause / a + 1.5)
    got = first_slow(writes, a, b)
    print(f"  after {pause:.0f} s idle: {got / M:.0f} MiB at the cache's rate, "
          f"model {refill * pause:.0f} MiB ({got / M / (refill * pause) - 1:+.1%})")
elif what == "noise":
    # RATE PCT SECONDS: slot rates around the rate.
    rate, pct, seconds = (float(x) for x in sys.argv[3:])
    writes = write_for(seconds)
    s = slots(writes, writes[0][0])
    spread = [x / rate - 1 for x in s]
    print(f"  {len(s)} half-second slots: {min(spread):+.1%} to {max(spread):+.1%} of {rate:.0f} MiB/s, "
          f"mean {statistics.mean(spread):+.1%}, sd {statistics.pstdev(spread):.1%} "
          f"(a uniform ±{pct:.0f} % has sd {pct / 3 ** 0.5:.1f} %)")
elif what == "dips":
    # RATE PERIOD_MS LENGTH_MS FACTOR SECONDS
    rate, period, length, factor, seconds = (float(x) for x in sys.argv[3:])
    writes = write_for(seconds)
    mean = (writes[-1][1] - writes[0][1]) / (writes[-1][0] - writes[0][0]) / M
    model = rate * (1 - (1 - factor) * length / period)
    s = slots(writes, writes[0][0])
    print(f"  mean {mean:.2f} MiB/s, model {model:.2f} ({mean / model - 1:+.1%}); slots: "
          + " ".join(f"{x:.0f}" for x in s))
PY
    unmount_standin
}

measure --write-cache 100M:300M:25M -- steps 100 300 25
measure --write-cache 100M:200M:50M:100M:10M -- steps 100 200 50 100 10
measure --write-cache 100M:200M:25M --refill 50M -- refill 100 200 25 50 3
measure --cost 0:50M --noise 5:7 -- noise 50 5 15
measure --write-cache 50M:0:50M --dips 2000:500:0.5 -- dips 50 2000 500 0.5 8
