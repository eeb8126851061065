// Opening an input file for the readers, with the system's reason on failure.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>

namespace zeevrc::io {

// Throws FormatError(Unreadable) for a directory or a file that cannot be opened.
[[nodiscard]] std::unique_ptr<std::ifstream> openInputFile(const std::filesystem::path& path);

}  // namespace zeevrc::io
