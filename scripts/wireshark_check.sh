#!/bin/sh
# The Wireshark plugin as a user installs it. `cmake --install --component
# wireshark` of the GCC build (run_tests.sh, configured with
# -DZEEVRC_WIRESHARK=ON) into a staging root must put the plugin, and
# nothing else, into Wireshark's plugin folder (its codecs/ subfolder);
# then tshark must load that copy and sharkd export EVRC calls through it
# that match `zeevrc decode` sample for sample.
#
#   scripts/wireshark_check.sh [CI_DIR]   (default build-ci; uses CI_DIR/gcc)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
BUILD="$OUT/gcc"
STAGE="$OUT/wireshark-stage"

if ! grep -q '^ZEEVRC_WIRESHARK:[A-Z]*=ON$' "$BUILD/CMakeCache.txt" 2>/dev/null; then
    # run_tests.sh said why (no Wireshark 4.0 development files).
    echo "wireshark_check: $BUILD is built without the Wireshark plugin: skipped"
    exit 0
fi
PLUGINDIR=$(pkg-config --variable=plugindir wireshark)

rm -rf "$STAGE"
DESTDIR="$STAGE" cmake --install "$BUILD" --component wireshark
installed=$(cd "$STAGE" && find . -type f -o -type l)
if [ "$installed" != ".$PLUGINDIR/codecs/zeevrc.so" ]; then
    echo "wireshark_check: expected only $PLUGINDIR/codecs/zeevrc.so, installed:" >&2
    echo "$installed" >&2
    exit 1
fi

ZEEVRC_WS_PLUGIN="$STAGE$PLUGINDIR/codecs/zeevrc.so" \
    "$BUILD/integrations/wireshark/tests/test_wireshark_sharkd" \
    --gtest_filter='SharkdExport.TsharkListsThePlugin:SharkdExport.CleanCallsMatchZeevrcDecode'
echo "wireshark_check: the installed plugin loads and exports EVRC calls"
