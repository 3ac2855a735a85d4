#!/usr/bin/env bash
# Installs the dependencies, then configures, builds and installs every
# deliverable. Environment:
#   QL_BUILD_DIR   build directory (default: build)
#   QL_PREFIX      install prefix (default: /opt/quellora)
#   QL_SANITIZE    empty, "address" (ASan+UBSan) or "thread"
#   QL_NO_INSTALL  set to skip the install step
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD_DIR=${QL_BUILD_DIR:-build}
PREFIX=${QL_PREFIX:-/opt/quellora}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_INSTALL_PREFIX="$PREFIX" -DQL_SANITIZE="${QL_SANITIZE:-}"
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
if [ -z "${QL_NO_INSTALL:-}" ]; then
  cmake --install "$BUILD_DIR"
fi
