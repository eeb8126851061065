#!/bin/sh
# The main job: installs what is missing, builds the zeevrc tool and decodes
# the bundled synthetic sample to a WAV file (default: sample.wav in the
# current directory).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUTPUT=${1:-sample.wav}
BUILD=${ZEEVRC_BUILD_DIR:-"$ROOT/build-release"}
JOBS=$(nproc 2>/dev/null || echo 2)

"$ROOT/scripts/install_deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEEVRC_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target zeevrc
"$BUILD/zeevrc" decode "$ROOT/samples/sample.evrc" -o "$OUTPUT" --overwrite --stats
echo "wrote $OUTPUT"
