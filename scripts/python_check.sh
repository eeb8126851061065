#!/bin/sh
# The Python package: installs python/ into a fresh virtual environment made
# from Debian's Python (offline, no build isolation), as docs/python.md
# tells users to, and runs its pytest suite. The module is built in the GCC
# Release build, on the libraries built there; the suite compares with that
# build's zeevrc tool and starts 2-worker Dask clusters on 127.0.0.1.
#
#   scripts/python_check.sh OUT     (OUT: the CI directory; OUT/gcc holds the tool)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-"$ROOT/build-ci"}
PY=/usr/bin/python3
VENV="$OUT/python/venv"
TOOL=${ZEEVRC_TOOL:-"$OUT/gcc/zeevrc"}

if [ ! -x "$TOOL" ]; then
    echo "python_check: the zeevrc tool is missing at $TOOL (build the GCC Release configuration first)" >&2
    exit 1
fi

rm -rf "$VENV"
"$PY" -m venv --system-site-packages "$VENV"
# The module is a target of the GCC build (its preset turns the Python
# module on), so the install links the libraries built there already.
ZEEVRC_PYTHON_BUILD_DIR="$OUT/gcc" \
    "$VENV/bin/pip" install --quiet --no-build-isolation --no-index "$ROOT/python"

# The installed package, not the source folder, is what the tests import.
cd "$OUT/python"
"$VENV/bin/python" -c "import zeevrc, sys; sys.exit(zeevrc.decode_file('$ROOT/samples/sample.qcp')[0].shape != (24000,))"
ZEEVRC_TOOL="$TOOL" "$VENV/bin/python" -m pytest -q -p no:cacheprovider "$ROOT/python/tests"
