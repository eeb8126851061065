// The compiled-in codebook set, and sets made from codebook file text.
#include "codebooks/codebook_set.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <new>
#include <string_view>
#include <type_traits>

#include "codebooks/codebook_parser.h"
#include "codebooks/codebooks.h"
#include "zeEVRCDec.h"

namespace zeevrc::codebooks {

const zeEVRCCodebookSet kCompiledCodebookSet = {
    &kLspFullRate, &kLspHalfRate, &kLspEighthRate, kEighthEnergyCodebook.data(),
    kCodebooksComplete ? kOriginCompiledComplete : kOriginProvisional};

namespace {

// One heap block: the set, its descriptors and its tables. The set comes
// first, so the pointer handed out is the block's.
struct LoadedCodebookSet {
    zeEVRCCodebookSet set;
    LspDescriptor full;
    LspDescriptor half;
    LspDescriptor eighth;
    CodebookTables tables;
};

static_assert(std::is_standard_layout_v<LoadedCodebookSet>);

// The caller's message buffer: "LINE:COLUMN: what" of the first error.
struct FirstError {
    char* message;
    std::uint32_t capacity;

    void write(std::string_view place, std::string_view what) const noexcept {
        if (capacity == 0) {
            return;
        }
        const std::size_t room = capacity - 1;
        std::size_t n = std::min(place.size(), room);
        std::copy_n(place.data(), n, message);
        const std::size_t m = std::min(what.size(), room - n);
        std::copy_n(what.data(), m, message + n);
        message[n + m] = '\0';
    }
};

bool keepFirst(void* context, int line, int column, std::string_view what) noexcept {
    std::array<char, 32> place{};
    std::size_t n = 0;
    auto put = [&](int v, char after) {
        const auto r = std::to_chars(place.data() + n, place.data() + place.size() - 2, v);
        n = static_cast<std::size_t>(r.ptr - place.data());
        place[n++] = after;
    };
    if (line > 0) {
        put(line, ':');
        if (column > 0) {
            put(column, ':');
        }
        place[n++] = ' ';
    }
    static_cast<const FirstError*>(context)->write(std::string_view(place.data(), n), what);
    return false;  // the first error is all the caller gets
}

}  // namespace

}  // namespace zeevrc::codebooks

extern "C" {

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecCodebooksParse(const uint8_t* text, uint32_t length,
                                                      zeEVRCCodebookSet** setOut, char* message,
                                                      uint32_t messageCapacity) {
    using namespace zeevrc::codebooks;
    if (setOut == nullptr || (text == nullptr && length > 0) || (message == nullptr && messageCapacity > 0)) {
        return ZE_ERR_INVALID_ARG;
    }
    FirstError first{message, messageCapacity};
    first.write({}, {});
    const std::string_view source(reinterpret_cast<const char*>(text), length);

    // Checked before anything is allocated; read again into the set.
    if (!parseCodebookText(source, nullptr, keepFirst, &first).valid) {
        return ZE_ERR_EVRC_INVALID_CODEBOOKS;
    }
    auto* block = static_cast<LoadedCodebookSet*>(std::calloc(1, sizeof(LoadedCodebookSet)));
    if (block == nullptr) {
        first.write({}, "out of memory");
        return ZE_ERR_OUT_OF_MEMORY;
    }
    ::new (block) LoadedCodebookSet{};
    (void)parseCodebookText(source, &block->tables, nullptr, nullptr);

    using zeevrc::LspDescriptor;
    const auto shape = [](const LspDescriptor& d, const zeevrc::Word16* book) {
        LspDescriptor copy = d;
        copy.codebook = book;
        return copy;
    };
    block->full = shape(zeevrc::kLspFullRate, block->tables.lspFull.data());
    block->half = shape(zeevrc::kLspHalfRate, block->tables.lspHalf.data());
    block->eighth = shape(zeevrc::kLspEighthRate, block->tables.lspEighth.data());
    block->set = {&block->full, &block->half, &block->eighth, block->tables.energy.data(), kOriginLoaded};
    *setOut = &block->set;
    return ZE_ERR_NONE;
}

ZEEVRCDEC_EXPORT void zeEVRCDecCodebooksFree(zeEVRCCodebookSet* set) {
    // The set is the first member of its block (standard layout).
    std::free(reinterpret_cast<zeevrc::codebooks::LoadedCodebookSet*>(set));
}

}  // extern "C"
