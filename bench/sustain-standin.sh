#!/bin/bash
# The sustained write on the stand-in's write cache, with the flat drive (no cache, slot rates
# ±5 %) in ten seeded runs, none of which may show an edge, beside the other cases of
# tests/e2e/sustain-standin.sh (CI runs one seed). Builds nothing of the program (make build
# first). About ten minutes.
# Usage: QV_BUILD=<build folder> bench/sustain-standin.sh [seeds="1 2 3 4 5 6 7 8 9 10"]
# QV_SUSTAIN_ONLY=flat runs only the flat drive's runs.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QV_SUSTAIN_SEEDS=${1:-1 2 3 4 5 6 7 8 9 10} \
    exec bash "$root/tests/e2e/sustain-standin.sh" "${QV_BUILD:?set QV_BUILD to the build folder}"
