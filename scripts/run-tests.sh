#!/bin/bash
# Runs the whole test suite under Wine with one Xvfb and one persistent wine server.
set -e
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qv_ensure_display
qv_ensure_prefix
qv_start_wine_services
cd "$QV_BUILD"
ctest --output-on-failure -j "${JOBS:-2}" "$@"
