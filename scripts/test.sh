#!/usr/bin/env bash
# Installs the dependencies when some are missing, checks formatting, builds
# and runs the whole test suite. Arguments are passed to ctest. Honours
# QL_BUILD_DIR and QL_SANITIZE.
set -euo pipefail
cd "$(dirname "$0")/.."

# The formatter check runs clang-format-14, one of the dependencies: install
# whatever is missing first (the build would, but only after the check).
scripts/install-deps.sh
scripts/check-format.sh
QL_NO_INSTALL=1 scripts/build.sh
BUILD_DIR=${QL_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)" "$@"
