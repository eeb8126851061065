#!/bin/sh
# Cross-builds the libraries and their tests for 64-bit ARM (aarch64,
# little-endian) and IBM Z (s390x, big-endian) with Debian's cross compilers
# and runs them under qemu-user: the core tests (digests included), the
# container and C++ API tests, the codebook file tests and the fuzz corpus
# replays. Release, no tool, no benchmarks; one build per target.
#
# GoogleTest is built for each target from Debian's source package
# (/usr/src/googletest, package googletest) into OUT/cross/gtest-<arch>,
# once; later runs reuse it.
#
# Usage: scripts/cross_check.sh [OUT_DIR]   (default build-ci; builds go to
# OUT_DIR/cross). ZEEVRC_CROSS_ARCHES picks the targets (default
# "aarch64 s390x").
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
DIR="$OUT/cross"
JOBS=$(nproc 2>/dev/null || echo 2)
ARCHES=${ZEEVRC_CROSS_ARCHES:-"aarch64 s390x"}
GTEST_SRC=/usr/src/googletest

fail() {
    echo "cross_check: $*" >&2
    exit 1
}

[ -f "$GTEST_SRC/CMakeLists.txt" ] || fail "no GoogleTest sources in $GTEST_SRC (Debian package googletest)"
mkdir -p "$DIR"
for arch in $ARCHES; do
    triple=$arch-linux-gnu
    toolchain="$ROOT/cmake/toolchains/$triple.cmake"
    [ -f "$toolchain" ] || fail "no toolchain file for $arch ($toolchain)"
    command -v "$triple-g++" >/dev/null || fail "$triple-g++ missing (Debian package g++-$triple)"
    command -v "qemu-$arch" >/dev/null || fail "qemu-$arch missing (Debian package qemu-user)"

    gtest="$DIR/gtest-$arch"
    if [ ! -f "$gtest/lib/libgtest.a" ]; then
        echo "--- $arch: GoogleTest"
        cmake -S "$GTEST_SRC" -B "$DIR/gtest-build-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
        cmake --build "$DIR/gtest-build-$arch" -j "$JOBS" >/dev/null
        cmake --install "$DIR/gtest-build-$arch" >/dev/null
    fi

    echo "--- $arch: build"
    build="$DIR/$arch"
    # The preset of the same name, with GoogleTest where this script put it.
    cmake -S "$ROOT" --preset "$arch" -B "$build" -DZEEVRC_CROSS_PREFIXES="$gtest" >/dev/null
    cmake --build "$build" -j "$JOBS"

    echo "--- $arch: tests under qemu-$arch"
    ctest --test-dir "$build" --output-on-failure -j "$JOBS"
done
echo "cross_check: all targets passed"
