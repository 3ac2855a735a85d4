#!/usr/bin/env bash
# Checks formatting, builds (installing dependencies first when needed) and
# runs the whole test suite. Arguments are passed to ctest. Honours
# QL_BUILD_DIR and QL_SANITIZE.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/check-format.sh
QL_NO_INSTALL=1 scripts/build.sh
BUILD_DIR=${QL_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
