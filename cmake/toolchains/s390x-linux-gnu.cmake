# IBM Z, 64-bit big-endian: g++-s390x-linux-gnu, run under qemu-s390x.
set(ZEEVRC_CROSS_TRIPLE s390x-linux-gnu)
set(ZEEVRC_CROSS_PROCESSOR s390x)
set(ZEEVRC_CROSS_QEMU qemu-s390x)
include("${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake")
