#!/usr/bin/env bash
# One script for set-up and runs: ./go build | demo | test | test-cpu [N] | test-race | test-kills | bench | fuzz SECONDS | build-win | win
# (./go --help says what each does)
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

# Debian packages each command needs.
# A name ending in :i386 is of the i386 architecture, which need() adds.
pkgs_build="cmake ninja-build g++ nasm help2man binutils-mingw-w64-x86-64 gcc-mingw-w64-x86-64-win32 libncurses-dev zlib1g-dev pkg-config libnbd-dev"
pkgs_mingw="g++-mingw-w64-x86-64 binutils-mingw-w64-i686 gcc-mingw-w64-i686-win32 g++-mingw-w64-i686"
pkgs_wine="wine wine64 wine32:i386 fonts-wine xvfb xdotool imagemagick"
pkgs_test="$pkgs_build $pkgs_mingw $pkgs_wine gdb man-db libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev tmux mtools dosfstools fdisk qemu-utils qemu-system-x86 libvhdi-utils psmisc clang libclang-rt-14-dev strace"
pkgs_bench="$pkgs_test xdelta3 hyperfine jq"
pkgs_win="$pkgs_build $pkgs_mingw $pkgs_wine"

need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local add_i386=
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386=1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; run:${add_i386:+ sudo dpkg --add-architecture i386 && sudo apt-get update &&}" \
      "sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -n "$add_i386" ]; then
    echo "adding the i386 architecture (for wine32:i386)" >&2
    dpkg --add-architecture i386
  fi
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
}

usage() {
  cat <<'EOF'
usage: ./go COMMAND [ARGS]
  build             the host build in build/host (the updater stripped and stamped, the tools)
  demo [OPTIONS]    build, make a fresh demo machine, open the updater on it in the terminal
  test [CTEST...]   the ASan+UBSan build and the fuzz build, every test (ctest), the release's size
  test-cpu [N]      the interpreter against Unicorn: N random programs (1,000,000), the opcode sweep
  test-race         the race tests whole: 2,000 runs of each attack, 300 rounds of two updaters
  test-kills        the kill sweeps whole: every write of each image, every call on QEMU's formats
  bench             the benchmark table
  fuzz SECONDS      each fuzz target for SECONDS
  build-win         the two PEs: build/win32 (x86-64) and build/win32-i686 (i686)
  win               the PE under Wine on a demo prefix: x86-64, or i686 with WINEARCH=win32
  help, -h, --help  this text
Each command installs the Debian packages it is missing (as root).
EOF
}

# The PE's preset (and build folder) for WINEARCH, win64 unless set.
win_preset() {
  case "${WINEARCH:-win64}" in
    win64) echo win32 ;;
    win32) echo win32-i686 ;;
    *) echo "./go win: WINEARCH must be win64 or win32, not '$WINEARCH'" >&2; exit 2 ;;
  esac
}

configure() {  # preset [extra cmake args...]
  local preset=$1; shift
  cmake --preset "$preset" -DKESTREL_PAYLOAD="${KESTREL_PAYLOAD:-}" \
    -DKESTREL_PAYLOAD_DATE="${KESTREL_PAYLOAD_DATE:-}" -DKESTREL_PAYLOAD_TIME="${KESTREL_PAYLOAD_TIME:-}" \
    "$@" >/dev/null
  cmake --build --preset "$preset"
}

# The stripped, stamped updater is held to 512 KB: fails when it is over.
size_budget=524288
check_size() {  # program
  local size
  size=$(stat -c %s "$1")
  if [ "$size" -gt "$size_budget" ]; then
    echo "size: $1 is $size bytes, $((size - size_budget)) over its budget of $size_budget" >&2
    return 1
  fi
  echo "size: $1 is $size bytes, $((size_budget - size)) under its budget of $size_budget"
}

cmd=${1:-}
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
    # The shipped program as ./go build makes it, held to its size budget.
    configure host -DKESTREL_TESTS=OFF
    check_size build/host/kestrel-updater
    ;;
  test-cpu)
    # The differential run on the optimised host build: N random programs
    # (1,000,000 unless given), then the opcode sweep.
    need $pkgs_test
    cmake --preset host -DKESTREL_TESTS=ON >/dev/null
    cmake --build --preset host --target cpu_differential_test
    KESTREL_DIFFERENTIAL_PROGRAMS="${1:-1000000}" exec build/host/tests/cpu/cpu_differential_test
    ;;
  test-race)
    # The race tests whole, on the test build (./go test runs a sample):
    # 2,000 runs of each kind of attack at random moments, then 300 rounds
    # of two updaters at once on one folder machine.
    need $pkgs_test
    cmake --preset asan -DKESTREL_FUZZ_DIR="$top/build/fuzz" >/dev/null
    cmake --build --preset asan --target update_tests process_tests kestrel-updater
    KESTREL_RACE_RUNS=2000 build/asan/tests/update/update_tests --gtest_filter='Race.*RandomMoments'
    KESTREL_TWO_UPDATER_ROUNDS=300 exec build/asan/tests/process/process_tests --gtest_filter='OtherPrograms.TwoUpdaters*'
    ;;
  test-kills)
    # The kill sweeps whole, on the test build (./go test takes every third
    # point): the updater killed on each write of an image, and after each
    # call of both updates on every kind of hard disk, QEMU's formats too.
    need $pkgs_test
    cmake --preset asan -DKESTREL_FUZZ_DIR="$top/build/fuzz" >/dev/null
    cmake --build --preset asan --target fat_process_tests kestrel-updater
    KESTREL_IMAGE_KILLS=all exec build/asan/tests/fat/fat_process_tests --gtest_filter='*ImageKill*:*HardDiskCrash*'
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
    configure win32-i686 -DKESTREL_TOOL_DIR="$top/build/host"
    ;;
  win)
    preset=$(win_preset)
    need $pkgs_win
    configure host -DKESTREL_TESTS=OFF
    configure "$preset" -DKESTREL_TOOL_DIR="$top/build/host"
    cmake --build --preset host --target kestrel_demo_files
    exec platform/win32/run-wine "$top/build/$preset" "$top/build/host/demo"
    ;;
  help | -h | --help)
    usage
    ;;
  *)
    [ -n "$cmd" ] && echo "./go: unknown command '$cmd'" >&2
    usage >&2
    exit 2
    ;;
esac
