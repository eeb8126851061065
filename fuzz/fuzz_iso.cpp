// Fuzz target "iso": any bytes, read as a file by the 3GPP2/MP4 reader (the
// top-level boxes, the moov box and its sample tables, the EVRC track's
// samples) and by detection by content.
// container_check.h lists what must hold on every input.
#include <cstddef>
#include <cstdint>

#include "container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zeevrc::fuzz::checkContainerInput(zeevrc::io::Container::Iso, data, size);
    return 0;
}
