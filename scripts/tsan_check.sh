#!/bin/sh
# ThreadSanitizer build of the concurrency test: many threads decoding the
# same streams on their own instances must show no data race and match the
# sequential output. Usage: scripts/tsan_check.sh [OUT_DIR]; the build goes
# to OUT_DIR/tsan (default build-ci/tsan).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
BUILD="$OUT/tsan"

cmake -S "$ROOT" --preset tsan -B "$BUILD"
cmake --build "$BUILD" --target test_concurrency
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$BUILD/tests/test_concurrency"
