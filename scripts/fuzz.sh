#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for SECONDS under ASan and
# UBSan, starting from a scratch copy of its seed corpus fuzz/corpus/NAME (the
# repository's corpus is left as it is). Exits non-zero when the target finds
# a crash, a leak, undefined behaviour or a slow input; the input is kept in
# the build directory under fuzz-artifacts/NAME/.
#   scripts/fuzz.sh NAME SECONDS
# NAME is any target fuzz/NAME_fuzzer.cpp with its corpus fuzz/corpus/NAME;
# the usage message lists them all.
# Environment: QL_FUZZ_BUILD_DIR (default build-fuzz), QL_FUZZ_JOBS (build
# jobs, default 4), QL_FUZZ_TIMEOUT (seconds one input may take, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 NAME SECONDS" >&2
  echo "NAME, one of:" >&2
  for source in fuzz/*_fuzzer.cpp; do
    target=${source#fuzz/}
    echo "  ${target%_fuzzer.cpp}"
  done | fmt -w 78 >&2
  exit 2
}
[ $# -eq 2 ] || usage
name=$1
duration=$2
[[ $name =~ ^[a-z0-9_]+$ ]] || usage
[[ $duration =~ ^[0-9]+$ ]] && [ "$duration" -gt 0 ] || usage
if [ ! -f "fuzz/${name}_fuzzer.cpp" ] || [ ! -d "fuzz/corpus/$name" ]; then
  echo "fuzz.sh: no fuzz target '$name' (fuzz/${name}_fuzzer.cpp and fuzz/corpus/$name)" >&2
  exit 2
fi

# The package manager runs only when something is missing, so fuzz runs can
# go side by side.
if ! scripts/install-deps.sh --check >/dev/null 2>&1; then
  scripts/install-deps.sh
fi

build=${QL_FUZZ_BUILD_DIR:-build-fuzz}
# Runs side by side share the build directory: they configure and build in
# turns, then fuzz at once.
mkdir -p "$build"
exec 9>"$build/.fuzz-build.lock"
flock 9
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_FUZZ=ON -DQL_BUILD_TESTS=OFF -DQL_BUILD_BENCH=OFF -DQL_SANITIZE= >/dev/null
cmake --build "$build" --target "${name}_fuzzer" --parallel "${QL_FUZZ_JOBS:-4}"
flock -u 9

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "fuzz/corpus/$name" "$scratch/corpus"
artifacts="$build/fuzz-artifacts/$name"
mkdir -p "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
"$build/fuzz/${name}_fuzzer" -max_total_time="$duration" -timeout="${QL_FUZZ_TIMEOUT:-10}" \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch/corpus"
