#!/bin/bash
# Runs quorvane.exe under Wine. Without arguments: a 10-second read test on a scratch file
# that the program itself makes (/f) the first time, printing the average.
set -e
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qv_ensure_display
qv_ensure_prefix
exe="$QV_BUILD/quorvane.exe"
if [ $# -eq 0 ]; then
    scratch="$WINEPREFIX/drive_c/quorvane-scratch.bin"
    set -- /r /z 'C:\quorvane-scratch.bin' /f 256 /t 10 /x
    echo "read test, 10 s, on $scratch"
fi
out=$(mktemp)
status=0
wine cmd /c "$(winepath -w "$exe")" "$@" ">" "$(winepath -w "$out")" || status=$?
cat "$out"
rm -f "$out"
exit $status
