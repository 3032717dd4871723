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
# Scratch files stand in for the first serial and parallel ports, so that a test can see that
# no spelling of a device name ever writes to one (QV_COM1, QV_LPT1).
com1="$work/com1.bin"
lpt1="$work/lpt1.bin"
head -c 65536 /dev/zero | tr '\0' 'C' > "$com1"
head -c 65536 /dev/zero | tr '\0' 'L' > "$lpt1"
dev="$WINEPREFIX/dosdevices"
com1_before=$(readlink "$dev/com1" || true)
ln -sfn "$image" "$dev/x::"
ln -sfn "$disk0" "$dev/physicaldrive0"
ln -sfn "$com1" "$dev/com1"
ln -sfn "$lpt1" "$dev/lpt1"
cleanup() {
    rm -f "$dev/x::" "$dev/physicaldrive0" "$dev/com1" "$dev/lpt1"
    if [ -n "$com1_before" ]; then ln -sfn "$com1_before" "$dev/com1"; fi
    rm -rf "$work"
}
trap cleanup EXIT
export QV_IMAGE="Z:${image//\//\\}"
export QV_DISK0="Z:${disk0//\//\\}"
export QV_WORK="Z:${work//\//\\}"
export QV_COM1="Z:${com1//\//\\}"
export QV_LPT1="Z:${lpt1//\//\\}"
status=0
"$here/../../scripts/wine-run.sh" "$@" || status=$?
exit $status
