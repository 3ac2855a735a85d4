#!/usr/bin/env bash
# Checks that every tracked C and C++ file of the project is formatted as the
# repository's .clang-format says; prints the differences and exits non-zero
# when one is not. Formats nothing: `clang-format-14 -i FILE` does.
# Left out: the compiled inputs of tests (tests/*/corpus, tests/*/fixtures),
# whose bytes and line numbers the tests compare against.
# Environment: CLANG_FORMAT (default clang-format-14).
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check-format: $tool not found (scripts/install-deps.sh installs clang-format-14)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' \
  ':(exclude,glob)tests/*/corpus/**' ':(exclude,glob)tests/*/fixtures/**')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ files tracked" >&2
  exit 2
fi

# --dry-run -Werror reports each difference as an error and fails the file.
if printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" --style=file --dry-run -Werror; then
  echo "check-format: ${#files[@]} files formatted"
else
  echo "check-format: files above differ from .clang-format (clang-format-14 -i FILE mends them)" >&2
  exit 1
fi
