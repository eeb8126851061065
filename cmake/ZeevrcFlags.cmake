# Warning, sanitizer, fuzzing and language flags, listed once for every
# target of the project. Nothing else in the tree spells a -fsanitize flag:
# the build directories of CI and of CMakePresets.json select them with the
# options below.
#
#   ZEEVRC_SANITIZE  AddressSanitizer and UndefinedBehaviorSanitizer, nothing
#                    recovers (Clang or GCC)
#   ZEEVRC_TSAN      ThreadSanitizer
#   ZEEVRC_FUZZ      with Clang (and ZEEVRC_FUZZ_LIBFUZZER): libFuzzer
#                    targets under ASan and UBSan, the libraries they drive
#                    instrumented for coverage (fuzz/CMakeLists.txt)

option(ZEEVRC_TSAN "Build with -fsanitize=thread" OFF)
option(ZEEVRC_FUZZ_LIBFUZZER "With ZEEVRC_FUZZ under Clang, link the fuzz targets with libFuzzer" ON)

set(ZEEVRC_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(ZEEVRC_WERROR)
    list(APPEND ZEEVRC_WARNINGS -Werror)
endif()

set(ZEEVRC_ASAN_UBSAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(ZEEVRC_TSAN_FLAGS -fsanitize=thread)
# libFuzzer: the engine for the fuzz targets, coverage feedback for the
# libraries they drive, and the switch that drops comparison tracing.
set(ZEEVRC_FUZZ_ENGINE_FLAGS -fsanitize=fuzzer)
set(ZEEVRC_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
set(ZEEVRC_FUZZ_NO_TRACE_CMP_FLAGS -fno-sanitize-coverage=trace-cmp)

if(ZEEVRC_SANITIZE AND ZEEVRC_TSAN)
    message(FATAL_ERROR "ZEEVRC_SANITIZE and ZEEVRC_TSAN exclude each other")
endif()
set(ZEEVRC_SANITIZER_FLAGS "")
if(ZEEVRC_SANITIZE)
    set(ZEEVRC_SANITIZER_FLAGS ${ZEEVRC_ASAN_UBSAN_FLAGS})
elseif(ZEEVRC_TSAN)
    set(ZEEVRC_SANITIZER_FLAGS ${ZEEVRC_TSAN_FLAGS})
endif()

if(ZEEVRC_FUZZ AND ZEEVRC_FUZZ_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(ZEEVRC_FUZZ_ENGINE ON)
else()
    set(ZEEVRC_FUZZ_ENGINE OFF)
endif()
if(ZEEVRC_FUZZ_ENGINE AND ZEEVRC_TSAN)
    message(FATAL_ERROR "libFuzzer targets run under ASan and UBSan; ZEEVRC_TSAN does not combine with them")
endif()

# Flags of every target of the project (core, tools, tests).
function(zeevrc_target_flags target)
    target_compile_options(${target} PRIVATE ${ZEEVRC_WARNINGS} ${ZEEVRC_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${ZEEVRC_SANITIZER_FLAGS})
endfunction()

# The core: no exceptions, no RTTI.
# Test programs: the flags of every target, compiled with -O1 in the
# optimised configurations. They drive the libraries, which keep their own
# optimisation (the code under test is the code users get); at -O1 a test
# program builds in about half the time, which is most of a CI build.
function(zeevrc_test_flags target)
    zeevrc_target_flags(${target})
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
endfunction()

function(zeevrc_core_flags target)
    zeevrc_target_flags(${target})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# Libraries assembled from the core objects carry the sanitizer runtime to
# whatever links them.
function(zeevrc_link_flags target)
    if(ZEEVRC_SANITIZER_FLAGS)
        target_link_options(${target} INTERFACE ${ZEEVRC_SANITIZER_FLAGS})
        if(BUILD_SHARED_LIBS)
            target_link_options(${target} PRIVATE ${ZEEVRC_SANITIZER_FLAGS})
        endif()
    endif()
endfunction()

# zeevrc_fuzz_instrument(target [NO_TRACE_CMP] [LINKED_BY lib...]): with the
# libFuzzer engine, coverage feedback and the sanitizers inside a library a
# fuzz target drives. NO_TRACE_CMP leaves comparisons untraced. Without
# ZEEVRC_SANITIZE the sanitizer runtime reaches the programs linking the
# library through the LINKED_BY libraries (default: the target itself).
function(zeevrc_fuzz_instrument target)
    if(NOT ZEEVRC_FUZZ_ENGINE)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_TRACE_CMP" "" "LINKED_BY")
    target_compile_options(${target} PRIVATE ${ZEEVRC_FUZZ_COVERAGE_FLAGS} ${ZEEVRC_ASAN_UBSAN_FLAGS})
    if(ARG_NO_TRACE_CMP)
        target_compile_options(${target} PRIVATE ${ZEEVRC_FUZZ_NO_TRACE_CMP_FLAGS})
    endif()
    if(NOT ARG_LINKED_BY)
        set(ARG_LINKED_BY ${target})
    endif()
    if(NOT ZEEVRC_SANITIZE)
        foreach(lib IN LISTS ARG_LINKED_BY)
            target_link_options(${lib} INTERFACE ${ZEEVRC_ASAN_UBSAN_FLAGS})
            get_target_property(type ${lib} TYPE)
            if(type STREQUAL "SHARED_LIBRARY")
                target_link_options(${lib} PRIVATE ${ZEEVRC_ASAN_UBSAN_FLAGS})
            endif()
        endforeach()
    endif()
endfunction()

# zeevrc_fuzz_target(target REPLAY_MAIN file): a fuzz target, linked with
# libFuzzer under the sanitizers, or else with the plain replay main() in
# `file`.
function(zeevrc_fuzz_target target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "REPLAY_MAIN" "")
    if(ZEEVRC_FUZZ_ENGINE)
        target_compile_options(${target} PRIVATE ${ZEEVRC_FUZZ_ENGINE_FLAGS} ${ZEEVRC_ASAN_UBSAN_FLAGS})
        target_link_options(${target} PRIVATE ${ZEEVRC_FUZZ_ENGINE_FLAGS} ${ZEEVRC_ASAN_UBSAN_FLAGS})
    else()
        target_sources(${target} PRIVATE "${ARG_REPLAY_MAIN}")
    endif()
endfunction()
