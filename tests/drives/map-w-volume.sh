#!/bin/bash
# Maps (or unmaps) the letter W of the test Wine prefix to a disk image the tests own:
# "w::" makes \\.\W: open the image, "w:" makes W appear among the logical drives.
# A W that someone else mapped is left alone; the tests then skip their W cases.
set -e
action=$1 image=$2 bytes=$3
prefix=${WINEPREFIX:-$4}
dev=$prefix/dosdevices
marker=$image.mapped
case $action in
map)
    [ -d "$dev" ] || exit 0
    if [ -e "$dev/w:" ] || [ -L "$dev/w:" ] || [ -e "$dev/w::" ] || [ -L "$dev/w::" ]; then
        [ -f "$marker" ] || exit 0 # not ours
        rm -f "$dev/w:" "$dev/w::"
    fi
    rm -f "$image"
    truncate -s "$bytes" "$image"
    mkdir -p "$image.root"
    ln -s "$image" "$dev/w::"
    ln -s "$image.root" "$dev/w:"
    echo "$dev" >"$marker"
    ;;
unmap)
    [ -f "$marker" ] || exit 0
    dev=$(cat "$marker")
    rm -f "$dev/w:" "$dev/w::" "$marker"
    rm -rf "$image" "$image.root"
    ;;
esac
