// The codebook tables the plugin's decoders use: those of the codebook file
// that the environment variable ZEEVRC_CODEBOOKS names, read once per
// process, or, without it (or when the file cannot be used), the tables
// compiled into the library.
#pragma once

#include <memory>
#include <string>

#include "zeEVRCDec.h"

namespace zeevrc::wireshark {

struct CodebookChoice {
    struct Free {
        void operator()(zeEVRCCodebookSet* s) const noexcept;
    };
    std::unique_ptr<zeEVRCCodebookSet, Free> set;  // null: the compiled-in tables
    bool warning = false;                          // whether `note` is a warning
    std::string note;                              // one line for the log (its domain names the plugin); may be empty
};

// The choice for a value of ZEEVRC_CODEBOOKS (null or empty: unset).
[[nodiscard]] CodebookChoice chooseCodebooks(const char* path);

// chooseCodebooks(getenv("ZEEVRC_CODEBOOKS")), made on the first call;
// later calls return the same choice. Thread-safe. The choice lives as long
// as the process (a set must outlive the decoders made with it, and the
// host does not tell the plugin when the last one is gone).
[[nodiscard]] const CodebookChoice& processCodebooks();

}  // namespace zeevrc::wireshark
