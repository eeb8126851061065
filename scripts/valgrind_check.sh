#!/bin/sh
# Runs a decode of every packet kind under valgrind's memcheck: the fuzz
# corpus through the decoder fuzz target's replay program (every check of
# the interface, every decoding path, several instances), the state-copy
# test and a shortened long-run test. Any memcheck error or leak fails.
# Usage: scripts/valgrind_check.sh [OUT_DIR]; the GCC build goes to
# OUT_DIR/valgrind (default build-ci/valgrind), unless ZEEVRC_VALGRIND_BUILD
# names a GCC build with tests that has them already (CI passes its Release
# build: memcheck needs no debug information to find an error, only to
# show its line).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
BUILD=${ZEEVRC_VALGRIND_BUILD:-"$OUT/valgrind"}

if [ -z "${ZEEVRC_VALGRIND_BUILD:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEEVRC_WERROR=ON \
        -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DZEEVRC_FUZZ=ON -DZEEVRC_BUILD_TOOLS=OFF
fi
cmake --build "$BUILD" --target fuzz_decoder test_state_copy test_long_run

VG="valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
--errors-for-leak-kinds=definite,indirect --track-origins=yes --quiet"
set -x
$VG "$BUILD/fuzz/fuzz_decoder" "$ROOT/fuzz/corpus/decoder"
$VG "$BUILD/tests/test_state_copy"
ZEEVRC_LONG_RUN_PACKETS=${ZEEVRC_VALGRIND_PACKETS:-20000} $VG "$BUILD/tests/test_long_run"
set +x
echo "valgrind: memcheck clean"
