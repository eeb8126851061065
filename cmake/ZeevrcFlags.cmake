# Warning, sanitizer and language flags, listed once for every target.

set(ZEEVRC_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(ZEEVRC_WERROR)
    list(APPEND ZEEVRC_WARNINGS -Werror)
endif()

set(ZEEVRC_SANITIZER_FLAGS "")
if(ZEEVRC_SANITIZE)
    set(ZEEVRC_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
endif()

# Flags of every target of the project (core, tools, tests).
function(zeevrc_target_flags target)
    target_compile_options(${target} PRIVATE ${ZEEVRC_WARNINGS} ${ZEEVRC_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${ZEEVRC_SANITIZER_FLAGS})
endfunction()

# The core: no exceptions, no RTTI.
function(zeevrc_core_flags target)
    zeevrc_target_flags(${target})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
endfunction()

# Libraries assembled from the core objects carry the sanitizer runtime to
# whatever links them.
function(zeevrc_link_flags target)
    if(ZEEVRC_SANITIZE)
        target_link_options(${target} INTERFACE ${ZEEVRC_SANITIZER_FLAGS})
        if(BUILD_SHARED_LIBS)
            target_link_options(${target} PRIVATE ${ZEEVRC_SANITIZER_FLAGS})
        endif()
    endif()
endfunction()
