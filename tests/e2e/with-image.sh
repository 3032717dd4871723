#!/bin/bash
# Runs an end-to-end test program under Wine with a fresh 64 MiB disk image of its own mapped
# as drive X: (\\.\X: opens the image). Only the device link exists, so X: is not among the
# listed drives and its size comes from the image itself; tests name it with /d X:. The test
# finds the image through QV_IMAGE (Windows path). A second, smaller image stands in for
# \\.\PHYSICALDRIVE0, the program's default selection, so that no test can reach a real
# disk through it (QV_DISK0).
set -e
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../scripts/wine-env.sh"
qv_ensure_prefix
work=$(mktemp -d /tmp/qv-e2e.XXXXXX)
image="$work/disk.img"
truncate -s 64M "$image"
disk0="$work/disk0.img"
truncate -s 8M "$disk0"
dev="$WINEPREFIX/dosdevices"
ln -sfn "$image" "$dev/x::"
ln -sfn "$disk0" "$dev/physicaldrive0"
cleanup() {
    rm -f "$dev/x::" "$dev/physicaldrive0"
    rm -rf "$work"
}
trap cleanup EXIT
export QV_IMAGE="Z:${image//\//\\}"
export QV_DISK0="Z:${disk0//\//\\}"
export QV_WORK="Z:${work//\//\\}"
status=0
"$here/../../scripts/wine-run.sh" "$@" || status=$?
exit $status
