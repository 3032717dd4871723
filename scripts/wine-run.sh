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
cat "$out"
rm -f "$out"
exit $status
