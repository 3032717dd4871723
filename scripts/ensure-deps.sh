#!/bin/bash
# Installs the build and test packages that are missing (apt-get, only when something is absent),
# and the packages named as arguments (the bench adds Linux's fio, a peer it measures against).
set -e
packages="cmake make g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64
    xvfb xauth x11-utils imagemagick googletest python3 file binutils-mingw-w64-x86-64 strace
    gcc pkg-config fuse3 libfuse3-dev $*"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
fi
