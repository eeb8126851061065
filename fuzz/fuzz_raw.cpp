// Fuzz target "raw": any bytes, read as a file by the raw packet stream
// reader (decoder packets back to back) and by detection by content.
// container_check.h lists what must hold on every input.
#include <cstddef>
#include <cstdint>

#include "container_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zeevrc::fuzz::checkContainerInput(zeevrc::io::Container::Raw, data, size);
    return 0;
}
