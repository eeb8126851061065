// Fuzz target "codebooks": any bytes as the text of a codebook file, through
// zeEVRCDecCodebooksParse. The target aborts as soon as one of these does
// not hold:
//  - the result is ZE_ERR_NONE or ZE_ERR_EVRC_INVALID_CODEBOOKS;
//  - the message is terminated inside its capacity (a short buffer, so that
//    long messages are cut) and no byte beyond the capacity is written;
//  - a failure leaves *setOut untouched, and its message is the first error
//    that `zeevrc codebooks check` lists (the tools' collector over the same
//    parser), cut to the capacity; a success has an empty message and a
//    valid file by the collector too;
//  - a set decodes: an instance made with it reports ZE_PID_EVRC_CODEBOOKS
//    2 and decodes a packet of every rate (taken from the input's first
//    bytes), reading nothing outside the set (AddressSanitizer).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "codebook_file.h"
#include "zeEVRCDec.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_codebooks: %s\n", what);
        std::abort();
    }
}

constexpr std::uint32_t kCapacity = 48;
constexpr char kFill = '\x5a';

// What the message buffer holds for `error` (file name left out).
std::string placed(const zeevrc::codebook_file::CodebookError& error) {
    std::string s;
    if (error.line > 0) {
        s = std::to_string(error.line) + ":";
        if (error.column > 0) {
            s += std::to_string(error.column) + ":";
        }
        s += " ";
    }
    return s + error.message;
}

void decodeWith(const zeEVRCCodebookSet* set, const std::uint8_t* data, std::size_t size) {
    DecoderHandle* dec = nullptr;
    check(zeEVRCDecInitWithCodebooks(&dec, set) == ZE_ERR_NONE, "an instance is made with the set");
    std::int32_t tables = -1;
    check(zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &tables) == ZE_ERR_NONE && tables == 2,
          "ZE_PID_EVRC_CODEBOOKS reads 2");
    static constexpr std::array<std::uint8_t, 3> kRates = {4, 3, 1};
    static constexpr std::array<std::size_t, 3> kLengths = {23, 11, 3};
    for (std::size_t i = 0; i < kRates.size(); ++i) {
        std::array<std::uint8_t, 23> packet{};
        packet[0] = kRates[i];
        std::copy_n(data, std::min(size, kLengths[i] - 1), packet.begin() + 1);
        std::array<std::uint8_t, 320> pcm{};
        CodecBuffer in{packet.data(), static_cast<std::uint32_t>(kLengths[i])};
        CodecBuffer out{pcm.data(), static_cast<std::uint32_t>(pcm.size())};
        check(zeEVRCDecProcess(dec, &in, &out, nullptr) == ZE_ERR_NONE, "a packet decodes with the set");
    }
    zeEVRCDecUninit(dec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    std::array<char, kCapacity + 8> message{};
    message.fill(kFill);
    auto* const untouched = reinterpret_cast<zeEVRCCodebookSet*>(std::uintptr_t{0x10});
    zeEVRCCodebookSet* set = untouched;
    const zeEVRCResult r = zeEVRCDecCodebooksParse(size > 0 ? data : nullptr, static_cast<std::uint32_t>(size),
                                                   &set, message.data(), kCapacity);
    check(r == ZE_ERR_NONE || r == ZE_ERR_EVRC_INVALID_CODEBOOKS, "the result is success or an invalid file");
    const char* end = std::find(message.begin(), message.begin() + kCapacity, '\0');
    check(end != message.begin() + kCapacity, "the message is terminated inside its capacity");
    check(std::all_of(message.begin() + kCapacity, message.end(), [](char c) { return c == kFill; }),
          "nothing is written beyond the capacity");
    const std::string_view got(message.data(), static_cast<std::size_t>(end - message.data()));

    const auto all = zeevrc::codebook_file::parseCodebookText(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (r == ZE_ERR_NONE) {
        check(set != untouched && set != nullptr, "a set is stored");
        check(got.empty(), "success leaves an empty message");
        check(all.ok(), "the collector finds the file valid too");
        decodeWith(set, data, size);
        zeEVRCDecCodebooksFree(set);
    } else {
        check(set == untouched, "a failure leaves *setOut untouched");
        check(!all.ok(), "the collector finds an error too");
        check(got == std::string_view(placed(all.errors.front())).substr(0, kCapacity - 1),
              "the message is the collector's first error");
    }
    return 0;
}
