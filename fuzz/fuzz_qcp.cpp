// Fuzz target "qcp": any bytes, read as a file by the QCP reader (RIFF QLCM:
// the header chunks, the data chunk, the chunks behind it) and by detection
// by content.
// container_check.h lists what must hold on every input.
#include <cstddef>
#include <cstdint>

#include "container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zeevrc::fuzz::checkContainerInput(zeevrc::io::Container::Qcp, data, size);
    return 0;
}
