// Fuzz target "rfc3558": any bytes, read as a file by the RFC 3558 storage
// file reader (the #!EVRC header, then frames) and by detection by content.
// container_check.h lists what must hold on every input.
#include <cstddef>
#include <cstdint>

#include "container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zeevrc::fuzz::checkContainerInput(zeevrc::io::Container::Rfc3558, data, size);
    return 0;
}
