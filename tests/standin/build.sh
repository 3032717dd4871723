#!/bin/bash
# Builds the misbehaving-disk stand-in (qvstandin) into OUTDIR with the host compiler.
# Exit 77 when libfuse3 is not there, so that a test that needs the stand-in is skipped.
set -e
out=${1:?usage: build.sh OUTDIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if ! command -v pkg-config >/dev/null 2>&1; then
    echo "qvstandin: pkg-config not found; install pkg-config and libfuse3-dev" >&2
    exit 77
fi
if ! pkg-config --exists fuse3; then
    echo "qvstandin: libfuse3 development files not found; install libfuse3-dev" >&2
    exit 77
fi
if ! command -v gcc >/dev/null 2>&1; then
    echo "qvstandin: no host gcc" >&2
    exit 77
fi
mkdir -p "$out"
# Rebuild only when the source is newer, so that a test run does not pay for it each time.
if [ ! -x "$out/qvstandin" ] || [ "$here/qvstandin.c" -nt "$out/qvstandin" ]; then
    # The flags are several words by nature.
    # shellcheck disable=SC2046
    gcc -O2 -Wall -Wextra -o "$out/qvstandin.tmp" "$here/qvstandin.c" $(pkg-config --cflags --libs fuse3)
    mv -f "$out/qvstandin.tmp" "$out/qvstandin"
fi
