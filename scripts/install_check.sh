#!/bin/sh
# Installs the library (static, then shared) into a scratch prefix, built
# without the tool (-DZEEVRC_BUILD_TOOLS=OFF), and builds against it twice,
# through the CMake package and through pkg-config: a C99 program on the C
# library (tests/c_api_check.c: the five functions and the extensions), and
# a C++ program on the container library zeevrc_io and the C++ API
# zeevrc_cpp (tests/install/cpp_check.cpp). The shared library must export
# exactly the functions of src/zeEVRCDec.map.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=${1:-"$ROOT/build-install-check"}
rm -rf "$WORK"
mkdir -p "$WORK"

for kind in static shared; do
    shared=OFF
    [ "$kind" = shared ] && shared=ON
    prefix="$WORK/prefix-$kind"
    cmake -S "$ROOT" -B "$WORK/lib-$kind" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=$shared -DZEEVRC_WERROR=ON -DZEEVRC_BUILD_TESTS=OFF \
        -DZEEVRC_BUILD_TOOLS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
    cmake --build "$WORK/lib-$kind"
    cmake --install "$WORK/lib-$kind" >/dev/null

    # CMake package
    cmake -S "$ROOT/tests/install" -B "$WORK/cmake-$kind" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$WORK/cmake-$kind"
    LD_LIBRARY_PATH="$prefix/lib" "$WORK/cmake-$kind/install_check"
    LD_LIBRARY_PATH="$prefix/lib" "$WORK/cmake-$kind/install_check_cpp"

    # pkg-config
    libdir=$(find "$prefix" -name zeEVRCDec.pc -printf '%h\n' | head -n1)
    flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags zeEVRCDec)
    if [ "$kind" = static ]; then
        libs=$(PKG_CONFIG_PATH="$libdir" pkg-config --static --libs zeEVRCDec)
    else
        libs=$(PKG_CONFIG_PATH="$libdir" pkg-config --libs zeEVRCDec)
    fi
    # shellcheck disable=SC2086
    cc -std=c99 -Wall -Wextra -Wpedantic -Werror $flags "$ROOT/tests/c_api_check.c" $libs \
        -o "$WORK/pkgconfig-$kind"
    LD_LIBRARY_PATH="$prefix/lib" "$WORK/pkgconfig-$kind"
    if [ "$kind" = static ]; then
        cxxlibs=$(PKG_CONFIG_PATH="$libdir" pkg-config --static --libs zeevrc_cpp zeevrc_io)
    else
        cxxlibs=$(PKG_CONFIG_PATH="$libdir" pkg-config --libs zeevrc_cpp zeevrc_io)
    fi
    cxxflags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags zeevrc_cpp zeevrc_io)
    # shellcheck disable=SC2086
    c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror $cxxflags "$ROOT/tests/install/cpp_check.cpp" $cxxlibs \
        -o "$WORK/pkgconfig-cpp-$kind"
    LD_LIBRARY_PATH="$prefix/lib" "$WORK/pkgconfig-cpp-$kind"

    if [ "$kind" = shared ]; then
        so=$(find "$prefix" -name 'libzeEVRCDec.so.*' -type f | head -n1)
        exported=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort | tr '\n' ' ')
        expected=$(sed -n 's/^ *\(zeEVRCDec[A-Za-z]*\);$/\1/p' "$ROOT/src/zeEVRCDec.map" | sort | tr '\n' ' ')
        # The five functions of the interface and the extensions: the frame
        # report, the compiled-in tables, and codebook sets at run time.
        public="zeEVRCDecCodebooks zeEVRCDecCodebooksFree zeEVRCDecCodebooksParse zeEVRCDecGetFrameReport zeEVRCDecGetParameter \
zeEVRCDecInit zeEVRCDecInitWithCodebooks zeEVRCDecProcess zeEVRCDecSetParameter zeEVRCDecUninit "
        if [ "$expected" != "$public" ]; then
            echo "export map: $expected" >&2
            echo "public:     $public" >&2
            exit 1
        fi
        if [ "$exported" != "$expected" ]; then
            echo "shared library exports: $exported" >&2
            echo "expected:               $expected" >&2
            exit 1
        fi
        echo "shared library exports exactly: $exported"
    fi
done
echo "install check passed"
