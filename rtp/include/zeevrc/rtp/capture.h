// The capture reader: UDP (and TCP) payloads out of pcap and pcapng files.
//
//   zeevrc::rtp::CaptureReader reader("call.pcapng");   // throws CaptureError
//   while (auto d = reader.next()) { use(d->src, d->dst, d->payload); }
//
// libpcap reads the file (both formats, either byte order, micro- or
// nanosecond time stamps). The link layers understood are Ethernet (with
// 802.1Q / 802.1ad VLAN tags), Linux cooked capture v1 (SLL) and v2 (SLL2),
// raw IP, and the BSD loopback headers. Above them IPv4 (options skipped)
// and IPv6 (extension headers skipped), then UDP and TCP.
//
// Fragmented IPv4 and IPv6 datagrams are reassembled; datagrams whose
// fragments never all arrive are counted and reported at the end. Records
// cut short by the capture's snap length, broken IP headers and everything
// that is not IP are counted and skipped. A file that ends inside a record
// ends the capture with a warning; everything before it is delivered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "zeevrc/rtp/address.h"

namespace zeevrc::rtp {

// A file that cannot be read as a capture at all.
class CaptureError : public std::runtime_error {
public:
    enum class Kind {
        Unreadable,       // the file cannot be opened or read
        NotCapture,       // neither pcap nor pcapng
        UnsupportedLink,  // a link-layer type without IP over it that this reader knows
    };
    CaptureError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

enum class Transport : std::uint8_t { Udp, Tcp };

// One UDP datagram or TCP segment payload.
struct Datagram {
    std::uint64_t record = 0;  // 1-based number of the capture record (Wireshark's frame number);
                               // for a reassembled datagram, the record of its last fragment
    std::int64_t timeNs = 0;   // capture time, nanoseconds since the epoch
    Transport transport = Transport::Udp;
    Endpoint src;
    Endpoint dst;
    std::span<const std::uint8_t> payload;  // valid until the next call of next()
    bool reassembled = false;               // put together from IP fragments
};

// What the reader met, for `zeevrc info`.
struct CaptureSummary {
    std::string fileFormat;     // "pcap" or "pcapng"
    int linkType = 0;           // the DLT_ value libpcap reports
    std::string linkTypeName;   // "EN10MB", "LINUX_SLL", "LINUX_SLL2", "RAW", ...
    std::uint64_t records = 0;          // capture records read
    std::uint64_t ipv4 = 0;             // IPv4 packets (fragments counted one by one)
    std::uint64_t ipv6 = 0;             // IPv6 packets
    std::uint64_t udp = 0;              // UDP datagrams delivered
    std::uint64_t tcp = 0;              // TCP segments with payload delivered
    std::uint64_t notIp = 0;            // records carrying something other than IP (ARP, ...)
    std::uint64_t otherProtocol = 0;    // IP packets of another protocol (ICMP, ESP, ...)
    std::uint64_t truncated = 0;        // records cut short by the snap length before the payload ended
    std::uint64_t malformed = 0;        // broken link, IP, UDP or TCP headers
    std::uint64_t fragments = 0;        // IP fragments seen
    std::uint64_t reassembled = 0;      // datagrams rebuilt from fragments
    std::uint64_t incompleteFragmented = 0;  // fragmented datagrams given up (fragments missing)
    std::optional<std::string> readError;    // why reading stopped before the end of the file
};

class CaptureReader {
public:
    // Opens a capture file. Throws CaptureError.
    explicit CaptureReader(const std::filesystem::path& path);
    // Reads a capture held in memory; `bytes` must outlive the reader.
    // Throws CaptureError.
    explicit CaptureReader(std::span<const std::uint8_t> bytes);
    ~CaptureReader();
    CaptureReader(CaptureReader&&) noexcept;
    CaptureReader& operator=(CaptureReader&&) noexcept;
    CaptureReader(const CaptureReader&) = delete;
    CaptureReader& operator=(const CaptureReader&) = delete;

    // The next UDP datagram or TCP payload; nullopt at the end (for good).
    // Never throws for damaged content: it is counted in summary().
    std::optional<Datagram> next();

    [[nodiscard]] const CaptureSummary& summary() const noexcept;
    // One line per problem worth telling (the first 100; the counts in
    // summary() are complete).
    [[nodiscard]] const std::vector<std::string>& warnings() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "pcap" or "pcapng" when `head` (a file's first bytes, at least four)
// starts like a capture of that format; empty otherwise.
[[nodiscard]] std::string captureFileFormat(std::span<const std::uint8_t> head);

// Where a capture comes from, so that it can be read twice (discovery, then
// extraction).
class CaptureInput {
public:
    [[nodiscard]] static CaptureInput file(std::filesystem::path path) {
        CaptureInput in;
        in.path_ = std::move(path);
        return in;
    }
    // `bytes` must outlive every reader opened from this input.
    [[nodiscard]] static CaptureInput memory(std::span<const std::uint8_t> bytes) {
        CaptureInput in;
        in.bytes_ = bytes;
        in.inMemory_ = true;
        return in;
    }
    [[nodiscard]] CaptureReader open() const {
        return inMemory_ ? CaptureReader(bytes_) : CaptureReader(path_);
    }
    // The file name, or "<memory>".
    [[nodiscard]] std::string name() const { return inMemory_ ? std::string("<memory>") : path_.string(); }

private:
    std::filesystem::path path_;
    std::span<const std::uint8_t> bytes_;
    bool inMemory_ = false;
};

}  // namespace zeevrc::rtp
