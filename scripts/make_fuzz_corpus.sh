#!/bin/sh
# Regenerates the seed corpus of the fuzz targets in fuzz/corpus/ with the
# project's own generators: fuzz/make_corpus.cpp writes decoder/, and
# fuzz/make_container_corpus.cpp (with the container library, hence the
# tools' dependencies) writes rfc3558/, qcp/, raw/ and iso/, and the
# complete-file synthesizer (tools/codebook_gen/tests/codebook_synth) the
# valid file of codebooks/, beside a few broken ones made from it. The files
# are small (the valid codebook file is about 38 kB) and committed; rerun this
# after changing a generator, the script format (fuzz/decoder_script.h) or
# the container writers.
# Usage: scripts/make_fuzz_corpus.sh [BUILD_DIR]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-"$ROOT/build-corpus"}

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEEVRC_FUZZ=ON \
    -DZEEVRC_BUILD_TOOLS=ON >/dev/null
cmake --build "$BUILD" --target zeevrc_make_fuzz_corpus zeevrc_make_container_corpus codebook_synth
for target in decoder rfc3558 qcp raw iso codebooks; do
    rm -rf "${ROOT:?}/fuzz/corpus/$target"
done
"$BUILD/fuzz/zeevrc_make_fuzz_corpus" "$ROOT/fuzz/corpus"
"$BUILD/fuzz/zeevrc_make_container_corpus" "$ROOT/fuzz/corpus"

CB="$ROOT/fuzz/corpus/codebooks"
mkdir -p "$CB"
"$BUILD/codebook_gen/tests/codebook_synth" "$CB/valid" 5 >/dev/null
printf '[lsp_full]\n465, 635\n[energy_eighth]\n121 127 99\n' >"$CB/counts"
printf '[lsp_full]\n465 635 0x1F\n/* never closed\n' >"$CB/syntax"
printf '[lsp_half ]\n[lsp_half]\n[quarter]\nstatic const short t[2] = {1, 2};\n' >"$CB/headers"
