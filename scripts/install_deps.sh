#!/bin/sh
# Installs the Debian 12 packages the build, the tools and the tests need.
# Idempotent: only missing packages are installed.
# The opencore-amrnb, libgsm and libopus packages are only the benchmarks'
# comparison decoders (other codecs); the build leaves each comparison out
# where its library is missing.
#
# The Wireshark packages (the codec plugin and its sharkd tests) are
# installed when the package sources offer Wireshark 4.0, as Debian 12's
# do; elsewhere they are left out and run_tests.sh builds without the plugin.
set -eu

PACKAGES="cmake ninja-build g++ clang libclang-rt-14-dev pkg-config \
googletest libgtest-dev libgmock-dev libbenchmark-dev \
libcli11-dev libsndfile1-dev nlohmann-json3-dev libpcap-dev valgrind \
libopencore-amrnb-dev libgsm1-dev libopus-dev \
g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user \
emscripten chromium \
python3-dev python3-venv python3-numpy python3-pytest python3-pybind11 pybind11-dev \
python3-dask python3-distributed python3-setuptools python3-wheel"
WIRESHARK_PACKAGES="libwireshark-dev libwsutil-dev libglib2.0-dev wireshark-common tshark"

missing_of() {
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            printf ' %s' "$p"
        fi
    done
}
# shellcheck disable=SC2086
missing=$(missing_of $PACKAGES)
# shellcheck disable=SC2086
missing_ws=$(missing_of $WIRESHARK_PACKAGES)

if [ -n "$missing$missing_ws" ]; then
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
    if [ -n "$missing_ws" ]; then
        candidate=$(apt-cache policy libwireshark-dev 2>/dev/null | sed -n 's/^ *Candidate: *//p')
        case "$candidate" in
            4.0.*) missing="$missing$missing_ws" ;;
            *) echo "install_deps: no Wireshark 4.0 packages (candidate: ${candidate:-none}); the plugin is left out" ;;
        esac
    fi
    if [ -n "$missing" ]; then
        echo "installing:$missing"
        # shellcheck disable=SC2086
        $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
    fi
fi
