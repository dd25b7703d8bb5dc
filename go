#!/usr/bin/env bash
# One script for set-up and runs: ./go build | demo | test | test-cpu [N] | bench | fuzz SECONDS | build-win | win
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# Debian packages each command needs.
pkgs_build="cmake ninja-build g++ nasm help2man binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 libncurses-dev zlib1g-dev"
pkgs_test="$pkgs_build gdb man-db libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev tmux mtools dosfstools fdisk qemu-utils clang libclang-rt-14-dev g++-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool imagemagick strace"
pkgs_bench="$pkgs_test xdelta3 hyperfine jq"
pkgs_win="$pkgs_build g++-mingw-w64-x86-64 wine wine64 fonts-wine xvfb xdotool imagemagick"

need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

configure() {  # preset [extra cmake args...]
  local preset=$1; shift
  cmake --preset "$preset" -DKESTREL_PAYLOAD="${KESTREL_PAYLOAD:-}" \
    -DKESTREL_PAYLOAD_DATE="${KESTREL_PAYLOAD_DATE:-}" -DKESTREL_PAYLOAD_TIME="${KESTREL_PAYLOAD_TIME:-}" \
    "$@" >/dev/null
  cmake --build --preset "$preset"
}

cmd=${1:-help}
shift || true
case "$cmd" in
  build)
    need $pkgs_build
    configure host -DKESTREL_TESTS=OFF
    ;;
  demo)
    need $pkgs_build
    configure host -DKESTREL_TESTS=OFF
    exec tools/demo/run-demo "$top/build/host" "$@"
    ;;
  test)
    need $pkgs_test
    configure fuzz
    configure asan -DKESTREL_FUZZ_DIR="$top/build/fuzz"
    ctest --preset asan "$@"
    # The interpreter's differential run against Unicorn, and its opcode sweep.
    grep -h "^differential:\|^blocks:\|^opcode sweep:" build/asan/Testing/Temporary/LastTest.log || true
    ;;
  test-cpu)
    # The differential run on the optimised host build: N random programs
    # (1,000,000 unless given), then the opcode sweep.
    need $pkgs_test
    cmake --preset host -DKESTREL_TESTS=ON >/dev/null
    cmake --build --preset host --target cpu_differential_test
    KESTREL_DIFFERENTIAL_PROGRAMS="${1:-1000000}" exec build/host/tests/cpu/cpu_differential_test
    ;;
  bench)
    need $pkgs_bench
    configure host -DKESTREL_TESTS=ON
    exec "$top/tests/bench/run-bench" "$top/build/host" "$@"
    ;;
  fuzz)
    [[ "${1:-60}" =~ ^[1-9][0-9]*$ ]] || { echo "./go fuzz: SECONDS must be a whole number of seconds, not '${1}'" >&2; exit 2; }
    need $pkgs_test
    configure fuzz
    exec "$top/tests/fuzz/run-fuzz" "${1:-60}" "$top/build/fuzz"
    ;;
  build-win)
    need $pkgs_win
    configure host -DKESTREL_TESTS=OFF
    configure win32 -DKESTREL_TOOL_DIR="$top/build/host"
    ;;
  win)
    need $pkgs_win
    configure host -DKESTREL_TESTS=OFF
    configure win32 -DKESTREL_TOOL_DIR="$top/build/host"
    cmake --build --preset host --target kestrel_demo_files
    exec platform/win32/run-wine "$top/build/win32" "$top/build/host/demo"
    ;;
  *)
    echo "usage: ./go build | demo | test | test-cpu [N] | bench | fuzz SECONDS | build-win | win" >&2
    exit 2
    ;;
esac
