// QCP files: the fields of the "fmt " chunk and the codecs known by GUID.
//
// A QCP file is a RIFF form "QLCM", little-endian, every chunk padded to an
// even length: "fmt " (codec description), "vrat" (variable-rate flag and
// packet count), optional "labl", "offs", then "data" (the packets), and
// optional "cnfg", "text". A packet in "data" is a rate octet followed by
// the payload size that the rate map gives for that rate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeevrc/io/packet.h"

namespace zeevrc::io {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    friend bool operator==(const Guid&, const Guid&) = default;
};

// "{E689D48D-9076-46B5-91EF-736A5100CEB4}".
[[nodiscard]] std::string guidText(const Guid& g);

inline constexpr Guid kGuidEvrc{0xE689D48Du, 0x9076u, 0x46B5u,
                                {0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4}};
inline constexpr Guid kGuidQcelp13kA{0x5E7F6D41u, 0xB115u, 0x11D0u,
                                     {0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E}};
inline constexpr Guid kGuidQcelp13kB{0x5E7F6D42u, 0xB115u, 0x11D0u,
                                     {0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E}};
inline constexpr Guid kGuidSmv{0x8D7C2B75u, 0xA797u, 0xED49u,
                               {0x98, 0x5E, 0xD5, 0x3C, 0x8C, 0xC7, 0x5F, 0x84}};

inline constexpr std::size_t kQcpFmtSize = 150;   // body of the "fmt " chunk
inline constexpr std::size_t kQcpRateMapEntries = 8;
inline constexpr std::size_t kQcpCodecNameSize = 80;

// The "fmt " chunk's fields and what else the header chunks said.
struct QcpInfo {
    std::uint8_t majorVersion = 1;
    std::uint8_t minorVersion = 0;
    Guid codecGuid = kGuidEvrc;
    std::uint16_t codecVersion = 1;
    std::string codecName;           // the name field up to its first zero byte
    std::uint16_t averageBitsPerSecond = 0;
    std::uint16_t bytesPerPacket = kMaxPacketSize;  // largest packet, rate byte included
    std::uint16_t samplesPerBlock = 160;
    std::uint16_t samplesPerSecond = 8000;
    std::uint16_t bitsPerSample = 16;
    std::uint32_t numRates = 0;
    // (rate, payload bytes after the rate octet), the first numRates entries.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> rateMap;

    bool haveVrat = false;
    bool variableRate = true;
    std::uint32_t vratPackets = 0;   // the vrat chunk's "size in packets"
    std::string label;               // the "labl" chunk's text, if any
    std::uint64_t dataOffset = 0;    // offset of the data chunk's body
    std::uint64_t dataSize = 0;      // the data chunk's size field
    std::vector<std::string> chunks; // chunk IDs in file order ("fmt ", "vrat", ...)
};

// True if the rate map gives EVRC's sizes: full 22, half 10, eighth 2 (and
// nothing else for those rates).
[[nodiscard]] bool rateMapIsEvrc(const QcpInfo& info) noexcept;

}  // namespace zeevrc::io
