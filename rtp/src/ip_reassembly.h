// Reassembly of fragmented IPv4 and IPv6 datagrams.
//
// Fragments are kept per (source, destination, protocol, identification)
// until every byte up to the last fragment's end has arrived. Overlapping
// fragments overwrite (the later one wins). A datagram is given up, and
// counted, when it would exceed 65535 bytes, when a fragment reaches past
// the end the last fragment set, when its first fragment is older than
// kTimeoutNs in capture time, or when more than kMaxPending datagrams are
// waiting (the oldest goes).
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "zeevrc/rtp/address.h"

namespace zeevrc::rtp {

struct FragmentKey {
    IpAddress src;
    IpAddress dst;
    std::uint32_t id = 0;
    std::uint8_t protocol = 0;

    friend auto operator<=>(const FragmentKey&, const FragmentKey&) = default;
};

class IpReassembler {
public:
    static constexpr std::size_t kMaxDatagram = 65535;
    static constexpr std::size_t kMaxPending = 64;
    static constexpr std::int64_t kTimeoutNs = 30'000'000'000;  // 30 s

    enum class Result { Pending, Complete, Dropped };

    // Adds the fragment holding bytes [offset, offset + data.size()) of the
    // datagram's payload; `more` is the more-fragments flag. On Complete,
    // out holds the whole payload.
    Result add(const FragmentKey& key, std::size_t offset, bool more, std::span<const std::uint8_t> data,
               std::int64_t timeNs, std::vector<std::uint8_t>& out);

    // Gives up the datagrams started before `timeNs - kTimeoutNs`.
    void expire(std::int64_t timeNs);
    // Gives up everything still waiting (end of the capture).
    void expireAll();

    [[nodiscard]] std::uint64_t givenUp() const noexcept { return givenUp_; }
    // The messages of datagrams given up since the last call.
    std::vector<std::string> takeMessages();

private:
    struct Pending {
        std::vector<std::uint8_t> data;
        std::vector<bool> have;
        std::size_t covered = 0;
        std::size_t total = 0;      // set by the last fragment
        bool haveLast = false;
        std::int64_t firstTimeNs = 0;
        std::uint64_t order = 0;
        std::size_t fragments = 0;
    };
    void giveUp(std::map<FragmentKey, Pending>::iterator it, const char* why);

    std::map<FragmentKey, Pending> pending_;
    std::uint64_t order_ = 0;
    std::uint64_t givenUp_ = 0;
    std::vector<std::string> messages_;
};

}  // namespace zeevrc::rtp
