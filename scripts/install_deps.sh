#!/bin/sh
# Installs the Debian 12 packages the build, the tools and the tests need.
# Idempotent: only missing packages are installed.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
googletest libgtest-dev libgmock-dev libbenchmark-dev \
libcli11-dev libsndfile1-dev nlohmann-json3-dev libpcap-dev valgrind \
libopencore-amrnb-dev \
g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user \
emscripten chromium \
python3-dev python3-venv python3-numpy python3-pytest python3-pybind11 pybind11-dev \
python3-dask python3-distributed python3-setuptools python3-wheel \
libwireshark-dev libwsutil-dev libglib2.0-dev wireshark-common tshark"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    echo "installing:$missing"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    # shellcheck disable=SC2086
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi
