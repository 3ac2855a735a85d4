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
  # A first profile, by a program built only against the install: two
  # seconds of a small workload, as its top-down call tree by symbol.
  case "${QL_SANITIZE:-}" in
    address) EXAMPLE_FLAGS="-fsanitize=address,undefined" ;;
    thread) EXAMPLE_FLAGS="-fsanitize=thread" ;;
    *) EXAMPLE_FLAGS="" ;;
  esac
  cmake -S examples -B "$BUILD_DIR/examples" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_CXX_FLAGS="$EXAMPLE_FLAGS" >/dev/null
  cmake --build "$BUILD_DIR/examples"
  "$BUILD_DIR/examples/ql_call_tree_top"
fi
