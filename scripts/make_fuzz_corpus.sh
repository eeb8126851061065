#!/bin/sh
# Regenerates the seed corpus of the fuzz targets in fuzz/corpus/ with the
# project's own generator (fuzz/make_corpus.cpp). The files are small and
# committed; rerun this after changing the generator or the script format
# (fuzz/decoder_script.h). Usage: scripts/make_fuzz_corpus.sh [BUILD_DIR]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-"$ROOT/build-corpus"}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEEVRC_FUZZ=ON \
    -DZEEVRC_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" --target zeevrc_make_fuzz_corpus
rm -rf "$ROOT/fuzz/corpus/decoder"
"$BUILD/fuzz/zeevrc_make_fuzz_corpus" "$ROOT/fuzz/corpus"
