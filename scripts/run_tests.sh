#!/bin/sh
# Builds and runs every test on a Debian 12 machine, installing what is
# missing first:
#   1. GCC, Release, warnings as errors: all tests (the Wireshark plugin's
#      sharkd exports included); then the Python package
#      (installed into a fresh venv, its pytest suite against the GCC tool)
#   2. Clang with AddressSanitizer and UndefinedBehaviorSanitizer: all tests
#   3. portable kernels: all tests of the GCC build again, held to the
#      portable kernels (ZEEVRC_KERNELS=portable); and a build without the
#      vector forms (-DZEEVRC_SIMD=OFF): the core's digests and kernel tests
#   4. the install check (static and shared, CMake package and pkg-config)
#   5. the extra checks that exist (the installed Wireshark plugin, fuzz
#      smoke run, ThreadSanitizer, complete-codebook build, aarch64 and
#      big-endian s390x cross builds under qemu-user, the WebAssembly build
#      with its npm package and web page)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${ZEEVRC_CI_DIR:-"$ROOT/build-ci"}
JOBS=$(nproc 2>/dev/null || echo 2)

"$ROOT/scripts/install_deps.sh"

START=$(date +%s)
# Each stage's heading carries the minutes and seconds since the start, so a
# slow stage shows in the log.
step() {
    now=$(($(date +%s) - START))
    printf '\n=== %s [%d:%02d] ===\n' "$*" $((now / 60)) $((now % 60))
}

# The Wireshark codec plugin is in the release and asan-ubsan presets; it is
# left out when Wireshark 4.0's development files are not there
# (install_deps.sh installs them where the package sources offer them, as
# Debian 12's do).
WIRESHARK=""
if ! pkg-config --exists 'wireshark >= 4.0' 'wireshark < 4.1'; then
    WIRESHARK="-DZEEVRC_WIRESHARK=OFF"
    echo "run_tests: no Wireshark 4.0 development files: the Wireshark plugin and its tests are left out"
fi

step "GCC Release"
# The configurations are the presets of CMakePresets.json.
cmake -S "$ROOT" --preset release -B "$OUT/gcc" $WIRESHARK
cmake --build "$OUT/gcc" -j "$JOBS"
ctest --test-dir "$OUT/gcc" --output-on-failure -j "$JOBS"

step "Python package"
"$ROOT/scripts/python_check.sh" "$OUT"

step "Clang ASan+UBSan"
cmake -S "$ROOT" --preset asan-ubsan -B "$OUT/asan" $WIRESHARK
cmake --build "$OUT/asan" -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$OUT/asan" --output-on-failure -j "$JOBS"

step "Portable kernels: the GCC build with ZEEVRC_KERNELS=portable, and -DZEEVRC_SIMD=OFF"
# The same programs on the portable path (the tool's tests' zeevrc too):
# every test, no second build of them.
ZEEVRC_KERNELS=portable ctest --test-dir "$OUT/gcc" --output-on-failure -j "$JOBS"
# The vector forms left out at build time: the library and the programs
# holding the digests and the kernels (the cross builds build the same way).
cmake -S "$ROOT" --preset portable -B "$OUT/portable"
PORTABLE_PROGRAMS="test_streams test_kernels_exact test_special test_interface"
# shellcheck disable=SC2086
cmake --build "$OUT/portable" -j "$JOBS" --target zeEVRCDec $PORTABLE_PROGRAMS
for program in $PORTABLE_PROGRAMS; do
    "$OUT/portable/tests/$program" --gtest_brief=1
done

step "Install check"
"$ROOT/scripts/install_check.sh" "$OUT/install"

# The memcheck run and the fuzz smoke run reuse the GCC Release and the
# ASan+UBSan builds (the latter holds the libFuzzer targets) instead of
# building the decoder again; the smoke run gives each target 20 seconds.
export ZEEVRC_VALGRIND_BUILD="$OUT/gcc" ZEEVRC_FUZZ_BUILD="$OUT/asan"
export ZEEVRC_FUZZ_SECONDS="${ZEEVRC_FUZZ_SECONDS:-20}"
for extra in wireshark_check.sh tsan_check.sh valgrind_check.sh fuzz_smoke.sh check_complete_codebooks.sh \
    cross_check.sh web_check.sh; do
    if [ -x "$ROOT/scripts/$extra" ]; then
        step "$extra"
        "$ROOT/scripts/$extra" "$OUT"
    fi
done

step "All checks passed"
