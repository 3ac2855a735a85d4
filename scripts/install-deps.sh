#!/usr/bin/env bash
# Installs every build and test dependency of Quellora from Debian's packages.
# Idempotent and non-interactive; run as root (or through sudo). Calls the
# package manager only when a package is missing; "--check" lists the missing
# ones and exits non-zero without installing anything. A package that
# conflicts with one of the list is removed by the install, and named first.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ccache
  # clang and its libFuzzer runtime (which clang only recommends), for fuzz/
  clang-14 libclang-rt-14-dev
  # the formatter scripts/check-format.sh runs
  clang-format-14
  # libraries the deliverables link
  libboost-dev libboost-thread-dev libboost-system-dev libboost-filesystem-dev
  libboost-iostreams-dev libboost-regex-dev libboost-date-time-dev
  libboost-chrono-dev libboost-timer-dev libboost-random-dev libboost-test-dev
  libiberty-dev zlib1g-dev liblzma-dev libzstd-dev libbz2-dev libxml2-dev
  libelf-dev libdwarf-dev libdistorm3-dev libunwind-dev libx11-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # reference tools the tests compare against
  binutils binutils-powerpc-linux-gnu gcc-powerpc-linux-gnu libxml2-utils
  # a second x86 disassembler the decoding benchmark runs beside objdump
  zydis-tools
  # the C library's separate debug files, found by the debug-file tests
  libc6-dbg
  # a debug build of libstdc++ with its line tables, read by the DWARF tests
  libstdc++6-12-dbg
  # the cross compiler proper and its headers (altivec.h), used directly when
  # the gcc-powerpc-linux-gnu driver cannot be installed beside gcc-multilib
  cpp-powerpc-linux-gnu libgcc-12-dev-powerpc-cross
  llvm-14 elfutils gdb strace valgrind linux-perf util-linux procps xvfb xdotool sysstat
  # xhost and xmodmap for the hotkey tests; GTK 2, whose version the core-UI library reports
  x11-xserver-utils libgtk2.0-0
  python3 coreutils iproute2
  # Debian's stripped python3.11, whose frames the stack tests name by its dynamic symbols
  python3.11
  # desktop entry and icons of a real program, found by the process-icon tests
  vim
  # steps the wall clock under the timer test
  libfaketime
  # the LLVM linker (ld.lld), which links the cross-target test images
  lld
  # the compressors of kernel module files, which the kernel-module tests pack
  xz-utils zstd
  # package tools of the Red Hat and SUSE families, run by the package-manager tests
  rpm zypper
  # the generated Java wrappers of libQLDisassemblerX86 and their test
  swig default-jdk-headless
  # reads and sets processor frequency scaling, compared with the frequency pinning
  linux-cpupower
)

# Packages of the list that are not installed.
missing_packages() {
  missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
}

missing_packages
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
if [ "${1:-}" = "--check" ]; then
  echo "install-deps: missing ${missing[*]}" >&2
  exit 1
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Runs of this script at once (two fuzz runs, a build beside a test) take
# turns; the one that waited finds the packages installed. The package
# manager's own lock is waited for too, should another program hold it.
lock=/var/lock/quellora-install-deps.lock
exec 9>"$lock" 2>/dev/null || exec 9>"${TMPDIR:-/tmp}/quellora-install-deps.lock"
flock 9
missing_packages
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
apt_options=(-o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get "${apt_options[@]:0:2}" update -q
# A package of the list may conflict with an installed one (the PowerPC
# cross compiler with gcc-multilib): apt removes that one. Say which before
# anything changes.
removed=$($SUDO apt-get "${apt_options[@]}" -s install "${missing[@]}" | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
if [ -n "$removed" ]; then
  echo "install-deps: installing ${missing[*]} REMOVES the conflicting packages: $removed" >&2
fi
$SUDO apt-get "${apt_options[@]}" install "${missing[@]}"
