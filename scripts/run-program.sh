#!/bin/bash
# Runs quorvane.exe under Wine. Without arguments: a 10-second read test on a scratch file,
# printing the average.
set -e
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qv_ensure_display
qv_ensure_prefix
exe="$QV_BUILD/quorvane.exe"
if [ $# -eq 0 ]; then
    scratch="$WINEPREFIX/drive_c/quorvane-scratch.bin"
    [ -f "$scratch" ] || head -c $((256 * 1024 * 1024)) /dev/zero >"$scratch"
    set -- /r /z 'C:\quorvane-scratch.bin' /t 10 /x
    echo "read test, 10 s, on $scratch"
fi
out=$(mktemp)
status=0
wine cmd /c "$(winepath -w "$exe")" "$@" ">" "$(winepath -w "$out")" || status=$?
cat "$out"
rm -f "$out"
exit $status
