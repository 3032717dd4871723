#!/bin/bash
# Runs a Windows program under Wine in the project's prefix (used by CTest as the emulator).
source "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"
qv_ensure_display
qv_ensure_prefix
exec wine "$@"
