#!/bin/sh
# Short fuzzing run of every fuzz target, as a smoke test: builds the
# libFuzzer binaries (Clang, ASan+UBSan; every fuzz_* target) into
# OUT_DIR/fuzz and runs each fuzz_<target> found there for
# ZEEVRC_FUZZ_SECONDS seconds (default 30) from its seed corpus:
# fuzz/corpus/<target>/ or else <target>/fuzz/corpus/. New inputs go to
# OUT_DIR/fuzz-work/<target>, never into the source tree; a crash leaves its
# reproducer in OUT_DIR/fuzz-artifacts/ and fails the run.
# The targets run ZEEVRC_FUZZ_JOBS at a time (default: the number of cores).
# ZEEVRC_FUZZ_MAX_LEN sets the input size limit of every target; by default
# it is 12288 bytes for the container targets (rfc3558, qcp, raw, iso: files
# whose structure reaches past the readers' 4096-byte window) and 1024 for
# the others (call scripts and captures).
# Usage: scripts/fuzz_smoke.sh [OUT_DIR] (default build-ci).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
# ZEEVRC_FUZZ_BUILD names a build directory that already holds the libFuzzer
# targets (CI passes its ASan+UBSan build, configured with ZEEVRC_FUZZ=ON);
# otherwise the fuzz preset builds them into OUT_DIR/fuzz.
BUILD=${ZEEVRC_FUZZ_BUILD:-"$OUT/fuzz"}
SECONDS_PER_TARGET=${ZEEVRC_FUZZ_SECONDS:-30}

max_len_of() {
    case "$1" in
        rfc3558 | qcp | raw | iso) echo "${ZEEVRC_FUZZ_MAX_LEN:-12288}" ;;
        codebooks) echo "${ZEEVRC_FUZZ_MAX_LEN:-65536}" ;;  # a complete file is about 38 kB
        *) echo "${ZEEVRC_FUZZ_MAX_LEN:-1024}" ;;
    esac
}

[ -n "${ZEEVRC_FUZZ_BUILD:-}" ] || cmake -S "$ROOT" --preset fuzz -B "$BUILD"
# Every fuzz_* target, whether or not its directory added it to zeevrc_fuzzers.
targets=$(ninja -C "$BUILD" -t targets all | sed -n 's/^\(fuzz_[A-Za-z0-9_]*\): phony$/\1/p')
# shellcheck disable=SC2086
cmake --build "$BUILD" --target zeevrc_fuzzers $targets

mkdir -p "$OUT/fuzz-artifacts" "$OUT/fuzz-work"
JOBS=${ZEEVRC_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}

# One target's run; its exit status goes to its .status file.
run_target() {
    bin=$1
    name=$(basename "$bin")
    target=${name#fuzz_}
    seeds="$ROOT/fuzz/corpus/$target"
    [ -d "$seeds" ] || seeds="$ROOT/$target/fuzz/corpus"
    work="$OUT/fuzz-work/$target"
    log="$OUT/fuzz-work/$name.log"
    if [ ! -d "$seeds" ]; then
        echo "$name: no seed corpus (fuzz/corpus/$target/ or $target/fuzz/corpus/)" >"$log"
        echo 1 >"$OUT/fuzz-work/$name.status"
        return
    fi
    mkdir -p "$work"
    status=0
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
        "$bin" -max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len_of "$target")" -timeout=25 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$OUT/fuzz-artifacts/$name-" "$work" "$seeds" >"$log" 2>&1 || status=$?
    echo "$status" >"$OUT/fuzz-work/$name.status"
}

# The targets run JOBS at a time (each is one process on one core).
bins=$(find "$BUILD" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -name 'fuzz_*' -print | sort)
found=0
running=0
for bin in $bins; do
    found=$((found + 1))
    name=$(basename "$bin")
    rm -f "$OUT/fuzz-work/$name.status"
    echo "--- $name: ${SECONDS_PER_TARGET}s, inputs up to $(max_len_of "${name#fuzz_}") bytes"
    run_target "$bin" &
    running=$((running + 1))
    if [ "$running" -ge "$JOBS" ]; then
        wait
        running=0
    fi
done
wait
if [ "$found" -eq 0 ]; then
    echo "no fuzz targets built in $BUILD" >&2
    exit 1
fi
failed=0
for bin in $bins; do
    name=$(basename "$bin")
    log="$OUT/fuzz-work/$name.log"
    if [ "$(cat "$OUT/fuzz-work/$name.status" 2>/dev/null || echo 1)" != 0 ]; then
        tail -n 60 "$log" >&2
        echo "$name: FAILED (reproducer in $OUT/fuzz-artifacts/)" >&2
        failed=1
    else
        echo "--- $name"
        grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added)' "$log" || true
    fi
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzz smoke: $found targets passed"
