#!/bin/bash
# Runs a Windows program under Wine in the project's prefix (used by CTest as the emulator).
# Wine's own helper processes outlive the program and inherit its output, so the output goes
# through a file: whoever reads our pipe then sees its end when the program ends.
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qv_ensure_display keep
qv_ensure_prefix
qv_start_wine_services
out=$(mktemp)
status=0
wine "$@" >"$out" 2>&1 </dev/null || status=$?
# Every program run here is a test that prints, unbuffered, before it does anything else. A
# failure with no output at all is Wine failing to start the process, which a loaded machine
# sees now and then: start it once more, and say so.
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
    echo "wine-run: $1 ended with status $status before printing anything; starting it again" >&2
    status=0
    wine "$@" >"$out" 2>&1 </dev/null || status=$?
fi
cat "$out"
rm -f "$out"
exit $status
