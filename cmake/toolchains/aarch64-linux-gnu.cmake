# 64-bit ARM, little-endian: g++-aarch64-linux-gnu, run under qemu-aarch64.
set(ZEEVRC_CROSS_TRIPLE aarch64-linux-gnu)
set(ZEEVRC_CROSS_PROCESSOR aarch64)
set(ZEEVRC_CROSS_QEMU qemu-aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
