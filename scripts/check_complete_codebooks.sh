#!/bin/sh
# Checks the complete-codebook build against the default (provisional) one:
#   1. a complete synthetic codebook file (every rule obeyed, published rows
#      included, every other row random) builds a library that reports
#      complete tables, while the default build reports provisional ones;
#   2. a stream reading only published rows decodes identically in both
#      builds, and one reading other rows does not;
#   3. the tables of the complete build, written out, are the file's tables
#      (the file in canonical form, byte for byte), and changing the file
#      regenerates them;
#   4. a broken file stops the build with the validator's message;
#   5. the file loaded at run time as a codebook set decodes a stream that
#      reads every codebook row exactly like the complete build's compiled
#      tables, in the complete build and in the provisional one;
#   6. with ZEEVRC_CHECK_TOOL=1: a provisional zeevrc given the file
#      (--codebooks FILE or ZEEVRC_CODEBOOKS) writes exactly the audio the
#      complete build's zeevrc writes, for the committed samples. Off by
#      default: building the tool in the complete build costs about six
#      minutes on two cores, and CI proves the same in two halves (the tool
#      tests hold --codebooks against the C interface with the same set, and
#      check 5 holds the set against the compiled tables).
#
# usage: [ZEEVRC_CHECK_TOOL=1] scripts/check_complete_codebooks.sh [OUT]
#        (build dirs go to OUT/codebooks)
# The provisional zeevrc is OUT/gcc/zeevrc when run_tests.sh built it there;
# otherwise the provisional build here builds the tool too.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-codebooks-check"}
DIR="$OUT/codebooks"
JOBS=$(nproc 2>/dev/null || echo 2)
TARGETS="zeEVRCDec zeevrc_codebook_gen test_codebook_file codebook_probe codebook_synth"

fail() {
    echo "check_complete_codebooks: FAIL: $*" >&2
    exit 1
}

configure() {  # configure DIR [cmake options...]
    build=$1
    shift
    cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEEVRC_WERROR=ON \
        -DZEEVRC_BUILD_TOOLS=OFF -DZEEVRC_BUILD_BENCH=OFF "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log" >&2; fail "configuring $build"; }
}

build() {  # build DIR targets...
    dir=$1
    shift
    # shellcheck disable=SC2068
    cmake --build "$dir" -j "$JOBS" --target $@
}

mkdir -p "$DIR"
PROV="$DIR/provisional"
COMP="$DIR/complete"
FILE="$DIR/synthetic.txt"
CHECK_TOOL=${ZEEVRC_CHECK_TOOL:-0}
PROV_TOOLS=OFF
COMP_TOOLS=OFF
if [ "$CHECK_TOOL" = 1 ]; then
    COMP_TOOLS=ON
    if [ -x "$OUT/gcc/zeevrc" ]; then
        PROV_ZEEVRC="$OUT/gcc/zeevrc"
    else
        PROV_ZEEVRC="$PROV/zeevrc"
        PROV_TOOLS=ON
    fi
fi

echo "--- provisional build"
configure "$PROV" -DZEEVRC_CODEBOOKS= -DZEEVRC_BUILD_TOOLS=$PROV_TOOLS
build "$PROV" $TARGETS
[ $PROV_TOOLS = OFF ] || build "$PROV" zeevrc
"$PROV/codebook_gen/tests/codebook_synth" "$FILE"

echo "--- complete build from $FILE"
configure "$COMP" -DZEEVRC_CODEBOOKS="$FILE" -DZEEVRC_BUILD_TOOLS=$COMP_TOOLS
build "$COMP" $TARGETS
[ $COMP_TOOLS = OFF ] || build "$COMP" zeevrc

echo "--- unit tests in both builds"
"$PROV/codebook_gen/tests/test_codebook_file" --gtest_brief=1 || fail "test_codebook_file, provisional build"
"$COMP/codebook_gen/tests/test_codebook_file" --gtest_brief=1 || fail "test_codebook_file, complete build"

echo "--- kind of build"
[ "$("$PROV/codebook_gen/tests/codebook_probe" status)" = provisional ] || fail "default build does not report provisional"
[ "$("$COMP/codebook_gen/tests/codebook_probe" status)" = complete ] || fail "complete build does not report complete"

echo "--- decoding"
for b in PROV COMP; do
    eval dir=\$$b
    "$dir/codebook_gen/tests/codebook_probe" decode published "$DIR/$b.published.pcm"
    "$dir/codebook_gen/tests/codebook_probe" decode unpublished "$DIR/$b.unpublished.pcm"
done
cmp -s "$DIR/PROV.published.pcm" "$DIR/COMP.published.pcm" ||
    fail "a stream of published rows decodes differently in the two builds"
if cmp -s "$DIR/PROV.unpublished.pcm" "$DIR/COMP.unpublished.pcm"; then
    fail "a stream reading non-published rows decodes the same in both builds"
fi

echo "--- the same tables loaded at run time"
"$COMP/codebook_gen/tests/codebook_probe" decode every-row "$DIR/COMP.every-row.pcm"
"$COMP/codebook_gen/tests/codebook_probe" decode every-row "$DIR/COMP.every-row.set.pcm" "$FILE"
"$PROV/codebook_gen/tests/codebook_probe" decode every-row "$DIR/PROV.every-row.set.pcm" "$FILE"
"$PROV/codebook_gen/tests/codebook_probe" decode every-row "$DIR/PROV.every-row.pcm"
cmp "$DIR/COMP.every-row.pcm" "$DIR/COMP.every-row.set.pcm" ||
    fail "the complete build decodes differently with its tables loaded as a set"
cmp "$DIR/COMP.every-row.pcm" "$DIR/PROV.every-row.set.pcm" ||
    fail "the provisional build with the file loaded decodes differently from the complete build"
if cmp -s "$DIR/PROV.every-row.pcm" "$DIR/PROV.every-row.set.pcm"; then
    fail "the provisional build decodes the same with and without the loaded set"
fi

if [ "$CHECK_TOOL" = 1 ]; then
    echo "--- the tool: a provisional zeevrc given the file writes the complete build's audio"
    "$PROV_ZEEVRC" --version | grep -q "^codebooks: provisional" || fail "$PROV_ZEEVRC is not a provisional build"
    "$COMP/zeevrc" --version | grep -q "^codebooks: complete" || fail "$COMP/zeevrc is not a complete build"
    TOOLDIR="$DIR/tool"
    rm -rf "$TOOLDIR"
    mkdir -p "$TOOLDIR"
    for sample in "$ROOT"/samples/*.evrc "$ROOT"/samples/*.qcp; do
        name=$(basename "$sample")
        "$COMP/zeevrc" decode -q "$sample" -o "$TOOLDIR/$name.complete.wav"
        "$PROV_ZEEVRC" decode -q "$sample" --codebooks "$FILE" -o "$TOOLDIR/$name.option.wav"
        ZEEVRC_CODEBOOKS="$FILE" "$PROV_ZEEVRC" decode -q "$sample" -o "$TOOLDIR/$name.environment.wav"
        "$PROV_ZEEVRC" decode -q "$sample" -o "$TOOLDIR/$name.provisional.wav"
        cmp "$TOOLDIR/$name.complete.wav" "$TOOLDIR/$name.option.wav" ||
            fail "$name: zeevrc --codebooks FILE writes other audio than the complete build"
        cmp "$TOOLDIR/$name.complete.wav" "$TOOLDIR/$name.environment.wav" ||
            fail "$name: zeevrc with ZEEVRC_CODEBOOKS writes other audio than the complete build"
        if cmp -s "$TOOLDIR/$name.complete.wav" "$TOOLDIR/$name.provisional.wav"; then
            fail "$name: the provisional tables decode it like the complete ones (the check proves nothing)"
        fi
    done
fi

echo "--- round trip of the compiled tables"
GEN="$PROV/codebook_gen/zeevrc_codebook_gen"
"$GEN" --normalize "$DIR/synthetic.canonical.txt" "$FILE"
"$COMP/codebook_gen/tests/codebook_probe" dump "$DIR/complete.dump.txt"
cmp "$DIR/synthetic.canonical.txt" "$DIR/complete.dump.txt" ||
    fail "the complete build's tables differ from the codebook file"
"$PROV/codebook_gen/tests/codebook_probe" dump "$DIR/provisional.dump.txt"
if "$GEN" --check "$DIR/provisional.dump.txt" >/dev/null 2>&1; then
    fail "the provisional tables pass for a complete codebook file"
fi

echo "--- a changed file regenerates the tables"
"$PROV/codebook_gen/tests/codebook_synth" "$FILE" 7
build "$COMP" codebook_probe
"$GEN" --normalize "$DIR/synthetic.canonical.txt" "$FILE"
"$COMP/codebook_gen/tests/codebook_probe" dump "$DIR/complete.dump.txt"
cmp "$DIR/synthetic.canonical.txt" "$DIR/complete.dump.txt" ||
    fail "the complete build kept its old tables after the codebook file changed"

echo "--- a broken file stops the build"
BROKEN="$DIR/broken.txt"
sed 's/{ 465, 635 }/{ 466, 635 }/' "$FILE" >"$BROKEN"
configure "$DIR/broken" -DZEEVRC_CODEBOOKS="$BROKEN"
if build "$DIR/broken" zeEVRCDec >"$DIR/broken.log" 2>&1; then
    fail "a codebook file with a wrong published row was built"
fi
grep -q "broken.txt:5:3: lsp_full\[0\] (split 0, row 0, column 0): 466 differs from the published row 465 635" \
    "$DIR/broken.log" || { cat "$DIR/broken.log" >&2; fail "the build failed without the validator's message"; }
[ ! -e "$DIR/broken/generated/zeevrc_generated_codebooks.h" ] || fail "a header was generated from a broken file"

echo "check_complete_codebooks: all checks passed"
