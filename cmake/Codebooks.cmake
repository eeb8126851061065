# Which codebook tables the core is built with.
#
# By default the core compiles the provisional tables of src/codebooks/.
# Configured with -DZEEVRC_CODEBOOKS=FILE, the build validates FILE (a
# codebook file, docs/codebooks.md) with zeevrc_codebook_gen before any core
# source is compiled, fails with the validator's messages if a rule is broken,
# and otherwise generates the tables as constexpr data into the build tree.
# The library still reads no file at run time. The header is regenerated
# whenever FILE or the generator changes.
#
# Every target that compiles core headers gets ZEEVRC_COMPLETE_CODEBOOKS=0 or 1
# (and, for 1, the directory of the generated header) through zeEVRCDec_obj
# and zeEVRCDec_internal. ZEEVRC_CODEBOOKS_COMPLETE tells later CMake code
# which kind of build this is.

if(EXISTS "${PROJECT_SOURCE_DIR}/tools/codebook_gen/CMakeLists.txt")
    add_subdirectory("${PROJECT_SOURCE_DIR}/tools/codebook_gen" "${PROJECT_BINARY_DIR}/codebook_gen")
endif()

set(ZEEVRC_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
set(ZEEVRC_GENERATED_CODEBOOKS "${ZEEVRC_GENERATED_DIR}/zeevrc_generated_codebooks.h")

if(ZEEVRC_CODEBOOKS)
    if(NOT IS_ABSOLUTE "${ZEEVRC_CODEBOOKS}")
        # Reached only when the entry was given a STRING type on the command
        # line: CMake makes an untyped or FILEPATH value absolute, relative
        # to the directory cmake runs in.
        get_filename_component(_zeevrc_cb_file "${ZEEVRC_CODEBOOKS}" ABSOLUTE
            BASE_DIR "${CMAKE_BINARY_DIR}")
    else()
        set(_zeevrc_cb_file "${ZEEVRC_CODEBOOKS}")
    endif()
    if(NOT EXISTS "${_zeevrc_cb_file}" OR IS_DIRECTORY "${_zeevrc_cb_file}")
        message(FATAL_ERROR "ZEEVRC_CODEBOOKS: no codebook file at ${_zeevrc_cb_file}")
    endif()
    message(STATUS "Codebooks: complete, from ${_zeevrc_cb_file}")

    add_custom_command(
        OUTPUT "${ZEEVRC_GENERATED_CODEBOOKS}"
        COMMAND zeevrc_codebook_gen --header "${ZEEVRC_GENERATED_CODEBOOKS}" "${_zeevrc_cb_file}"
        DEPENDS zeevrc_codebook_gen "${_zeevrc_cb_file}"
        COMMENT "Validating the codebook file ${_zeevrc_cb_file}"
        VERBATIM)
    add_custom_target(zeevrc_generated_codebooks DEPENDS "${ZEEVRC_GENERATED_CODEBOOKS}")
    target_sources(zeEVRCDec_obj PRIVATE "${ZEEVRC_GENERATED_CODEBOOKS}")
    add_dependencies(zeEVRCDec_obj zeevrc_generated_codebooks)
    add_dependencies(zeEVRCDec_internal zeevrc_generated_codebooks)
    foreach(_zeevrc_target IN ITEMS zeEVRCDec_obj zeEVRCDec_internal)
        target_compile_definitions(${_zeevrc_target} PUBLIC ZEEVRC_COMPLETE_CODEBOOKS=1)
        target_include_directories(${_zeevrc_target} PUBLIC "${ZEEVRC_GENERATED_DIR}")
    endforeach()
    set(ZEEVRC_CODEBOOKS_COMPLETE ON)
else()
    message(STATUS "Codebooks: provisional (set ZEEVRC_CODEBOOKS to a codebook file for complete ones)")
    foreach(_zeevrc_target IN ITEMS zeEVRCDec_obj zeEVRCDec_internal)
        target_compile_definitions(${_zeevrc_target} PUBLIC ZEEVRC_COMPLETE_CODEBOOKS=0)
    endforeach()
    set(ZEEVRC_CODEBOOKS_COMPLETE OFF)
endif()

if(ZEEVRC_BUILD_TESTS AND EXISTS "${PROJECT_SOURCE_DIR}/tools/codebook_gen/tests/CMakeLists.txt")
    enable_testing()
    add_subdirectory("${PROJECT_SOURCE_DIR}/tools/codebook_gen/tests" "${PROJECT_BINARY_DIR}/codebook_gen/tests")
endif()
