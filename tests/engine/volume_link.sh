#!/bin/bash
# Maps a disk image of the test's own as drive Q: of the project's Wine prefix (create), and
# removes the mapping and the image again (remove). Only the link q:: is made: \\.\Q: then
# opens the image, and no letter scan sees Q.
set -e
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
link="$WINEPREFIX/dosdevices/q::"
image="$QV_BUILD/engine-volume-q.img"
case "$1" in
create)
    qv_ensure_prefix
    dd if=/dev/zero of="$image" bs=1M count=4 status=none
    ln -sfn "$image" "$link"
    ;;
remove)
    if [ -L "$link" ] && [ "$(readlink "$link")" = "$image" ]; then rm -f "$link"; fi
    rm -f "$image"
    ;;
*)
    echo "usage: $0 create|remove" >&2
    exit 2
    ;;
esac
