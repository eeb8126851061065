#!/bin/sh
# The WebAssembly, npm and browser checks (run_tests.sh runs them after the
# GCC stage, whose zeevrc tool is the native reference):
#   1. build the module, the npm tarball and the page once (build_web.sh);
#   2. Node.js: the samples and the mixed stream (every rate and concealment
#      case) decode bit for bit as the native library, per-frame reports
#      included, with the compiled-in tables and with a synthetic codebook
#      file's, and the API keeps its contract (js/test/wasm_test.mjs);
#   3. the tarball installs offline in an empty folder, with an empty npm
#      cache, and works there (js/test/installed_check.mjs); its type
#      declarations compile there (js/test/types_check.ts, tsc --strict);
#   4. the page in Debian's chromium, headless (web/test/page_test.mjs),
#      served from 127.0.0.1 (loading the codebook file too) and opened
#      from disk; its screenshot is kept as OUT/web/page.png.
#
#   scripts/web_check.sh [OUT]     (OUT: the CI folder, default build-ci/)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
GCC="$OUT/gcc"
WEB="$OUT/web"
mkdir -p "$WEB"

for tool in node npm; do
    command -v "$tool" >/dev/null 2>&1 || { echo "web_check.sh: $tool not found (Node.js 20 with npm)" >&2; exit 1; }
done
CHROMIUM=${CHROMIUM:-/usr/bin/chromium}
[ -x "$CHROMIUM" ] || { echo "web_check.sh: no chromium at $CHROMIUM (Debian package chromium)" >&2; exit 1; }
export CHROMIUM

# The native reference: the GCC build's tool, the mixed-stream writer and
# the synthetic codebook file's writer.
if [ ! -f "$GCC/build.ninja" ]; then
    cmake -S "$ROOT" --preset release -B "$GCC" >/dev/null
fi
cmake --build "$GCC" --target zeevrc write_mixed_stream codebook_synth >/dev/null

"$ROOT/scripts/build_web.sh" --out "$WEB" --werror >"$WEB/build.out" 2>"$WEB/build.log" ||
    { cat "$WEB/build.log" >&2; exit 1; }
TARBALL=$(tail -n 2 "$WEB/build.out" | head -n 1)
SITE=$(tail -n 1 "$WEB/build.out")
"$GCC/tests/write_mixed_stream" "$WEB/mixed.raw"
CODEBOOKS="$WEB/synthetic-codebooks.txt"
"$GCC/codebook_gen/tests/codebook_synth" "$CODEBOOKS" >/dev/null

echo "--- WebAssembly against the native library (Node.js)"
ZEEVRC_PACKAGE="$WEB/package" ZEEVRC_TOOL="$GCC/zeevrc" ZEEVRC_MIXED="$WEB/mixed.raw" \
    ZEEVRC_SAMPLES="$ROOT/samples" ZEEVRC_CODEBOOK_FILE="$CODEBOOKS" node --test "$ROOT/js/test/wasm_test.mjs"

# The test tools (web/test/package-lock.json): playwright-core, typescript.
(cd "$ROOT/web/test" && npm ci --no-audit --no-fund >/dev/null)

echo "--- npm tarball, installed offline in an empty folder"
FRESH="$WEB/fresh"
rm -rf "$FRESH"
mkdir -p "$FRESH/app"
"$GCC/zeevrc" decode -q -y "$ROOT/samples/sample.qcp" -o "$FRESH/native.wav"
cp "$ROOT/js/test/installed_check.mjs" "$FRESH/app/"
(
    cd "$FRESH/app"
    printf '{"name":"fresh","private":true,"type":"module"}\n' >package.json
    npm install --offline --no-audit --no-fund --cache "$FRESH/npm-cache" "$TARBALL" >/dev/null
    node installed_check.mjs "$ROOT/samples/sample.qcp" "$FRESH/native.wav"
    cp "$ROOT/js/test/types_check.ts" .
    "$ROOT/web/test/node_modules/.bin/tsc" --noEmit --strict --module nodenext --moduleResolution nodenext \
        --target es2022 types_check.ts 2>&1 || { echo "type declarations: FAIL" >&2; exit 1; }
    echo "ok  type declarations compile (tsc --strict)"
)

echo "--- the page in chromium"
node "$ROOT/web/test/page_test.mjs" "$SITE" "$GCC/zeevrc" "$ROOT/samples/sample.qcp" "$WEB" "$WEB/package" "$CODEBOOKS"
