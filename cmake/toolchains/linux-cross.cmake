# Shared part of the Linux cross toolchain files: Debian's cross compilers
# (g++-<triple>) and, to run what they build, qemu-user with the target's
# libraries from /usr/<triple>. The including file sets ZEEVRC_CROSS_TRIPLE,
# ZEEVRC_CROSS_PROCESSOR and ZEEVRC_CROSS_QEMU.
#
# Packages and libraries built for the target (GoogleTest, say) are found
# only under /usr/<triple> and the prefixes listed in ZEEVRC_CROSS_PREFIXES,
# never among the host's: scripts/cross_check.sh builds GoogleTest into such
# a prefix.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZEEVRC_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${ZEEVRC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEEVRC_CROSS_TRIPLE}-g++)

set(ZEEVRC_CROSS_PREFIXES "" CACHE STRING "Prefixes holding libraries built for the target")
set(CMAKE_FIND_ROOT_PATH /usr/${ZEEVRC_CROSS_TRIPLE} ${ZEEVRC_CROSS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest, gtest_discover_tests and custom commands run target programs
# through the emulator.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEEVRC_CROSS_QEMU} -L /usr/${ZEEVRC_CROSS_TRIPLE})
