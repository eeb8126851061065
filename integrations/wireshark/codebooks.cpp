#include "codebooks.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace zeevrc::wireshark {

void CodebookChoice::Free::operator()(zeEVRCCodebookSet* s) const noexcept { zeEVRCDecCodebooksFree(s); }

namespace {

std::string compiledTables() {
    return zeEVRCDecCodebooks() == 1 ? "the compiled-in complete tables" : "the compiled-in provisional tables";
}

}  // namespace

CodebookChoice chooseCodebooks(const char* path) {
    CodebookChoice c;
    if (path == nullptr || *path == '\0') {
        if (zeEVRCDecCodebooks() != 1) {
            c.warning = true;
            c.note =
                "provisional codebooks: audio from real EVRC streams will be distorted; "
                "set ZEEVRC_CODEBOOKS to a codebook file with the complete tables";
        }
        return c;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> text;
    if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in && !in.eof()) {
        const int err = errno;
        c.warning = true;
        c.note = std::string("cannot read the codebook file ") + path +
                 " (ZEEVRC_CODEBOOKS): " + (err != 0 ? std::strerror(err) : "read error") + "; decoding with " +
                 compiledTables();
        return c;
    }
    if (text.size() > UINT32_MAX) {  // no codebook file is anywhere near this
        c.warning = true;
        c.note = std::string("the codebook file ") + path + " (ZEEVRC_CODEBOOKS) is too large; decoding with " +
                 compiledTables();
        return c;
    }
    zeEVRCCodebookSet* set = nullptr;
    char message[256] = {};
    const zeEVRCResult parsed =
        zeEVRCDecCodebooksParse(text.data(), static_cast<std::uint32_t>(text.size()), &set, message, sizeof message);
    if (parsed != ZE_ERR_NONE || set == nullptr) {
        c.warning = true;
        // "FILE:LINE:COLUMN: what", as zeevrc reports it.
        c.note = std::string(path) + ":" + message + "; the file ZEEVRC_CODEBOOKS names is no " +
                 "valid codebook file, decoding with " + compiledTables();
        return c;
    }
    c.set.reset(set);
    c.note = std::string("complete codebooks from ") + path;
    return c;
}

const CodebookChoice& processCodebooks() {
    static const CodebookChoice* const choice = new CodebookChoice(chooseCodebooks(std::getenv("ZEEVRC_CODEBOOKS")));
    return *choice;
}

}  // namespace zeevrc::wireshark
