#include "zeevrc/rtp/capture.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "byte_order.h"
#include "ip_reassembly.h"

namespace zeevrc::rtp {

namespace {

// Link-layer types read (the DLT_ values libpcap reports). DLT_RAW is 12 on
// most systems and 14 on OpenBSD; libpcap maps the file's LINKTYPE_RAW
// (101) to it.
constexpr int kDltNull = 0;
constexpr int kDltEthernet = 1;
constexpr int kDltRaw = 12;
constexpr int kDltRawOpenBsd = 14;
constexpr int kDltLoop = 108;
constexpr int kDltLinuxSll = 113;
constexpr int kDltIpv4 = 228;
constexpr int kDltIpv6 = 229;
constexpr int kDltLinuxSll2 = 276;

constexpr std::uint16_t kEtherIpv4 = 0x0800;
constexpr std::uint16_t kEtherIpv6 = 0x86DD;
constexpr std::uint16_t kEtherVlan = 0x8100;
constexpr std::uint16_t kEtherQinQ = 0x88A8;
constexpr std::uint16_t kEtherQinQOld = 0x9100;

constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kProtoUdp = 17;

constexpr std::size_t kMaxWarnings = 100;

// Capture times are kept within +-4e18 ns (about 127 years around the
// epoch), so that differences of two of them cannot overflow.
constexpr std::int64_t kTimeLimitNs = 4'000'000'000'000'000'000;

bool supportedLink(int dlt) {
    switch (dlt) {
        case kDltNull: case kDltEthernet: case kDltRaw: case kDltRawOpenBsd: case kDltLoop:
        case kDltLinuxSll: case kDltIpv4: case kDltIpv6: case kDltLinuxSll2:
            return true;
        default:
            return false;
    }
}

// "pcap", "pcapng", or empty for neither, from the first four bytes.
std::string fileFormatOf(const std::uint8_t* magic, std::size_t n) {
    if (n < 4) {
        return {};
    }
    const std::uint32_t m = le32(magic);
    switch (m) {
        case 0xA1B2C3D4u: case 0xD4C3B2A1u:  // microseconds, either byte order
        case 0xA1B23C4Du: case 0x4D3CB2A1u:  // nanoseconds
        case 0xA1B2CD34u: case 0x34CDB2A1u:  // the modified (Kuznetzov) format
            return "pcap";
        case 0x0A0D0D0Au:
            return "pcapng";
        default:
            return {};
    }
}

}  // namespace

struct CaptureReader::Impl {
    pcap_t* pcap = nullptr;
    int dlt = 0;
    CaptureSummary summary;
    std::vector<std::string> warnings;
    IpReassembler reassembler;
    std::vector<std::uint8_t> reassembled;
    bool ended = false;

    // The record being decoded.
    std::uint64_t record = 0;
    std::int64_t timeNs = 0;
    bool recordTruncated = false;

    ~Impl() {
        if (pcap != nullptr) {
            pcap_close(pcap);
        }
    }

    void warn(std::string message) {
        if (warnings.size() < kMaxWarnings) {
            warnings.push_back(std::move(message));
        }
    }
    void takeReassemblyMessages() {
        for (std::string& m : reassembler.takeMessages()) {
            warn(std::move(m));
        }
        summary.incompleteFragmented = reassembler.givenUp();
    }
    void malformed(const char* what) {
        ++summary.malformed;
        warn("record " + std::to_string(record) + ": " + what);
    }
    // A header or payload that reaches past the captured bytes: cut by the
    // snap length if the record is short, broken otherwise.
    void cutShort(const char* what) {
        if (recordTruncated) {
            ++summary.truncated;
        } else {
            malformed(what);
        }
    }

    void finishOpen(const std::string& format) {
        dlt = pcap_datalink(pcap);
        summary.fileFormat = format;
        summary.linkType = dlt;
        const char* name = pcap_datalink_val_to_name(dlt);
        summary.linkTypeName = name != nullptr ? name : "DLT " + std::to_string(dlt);
        if (!supportedLink(dlt)) {
            throw CaptureError(CaptureError::Kind::UnsupportedLink,
                               "unsupported link-layer type " + summary.linkTypeName +
                                   " (read: Ethernet, Linux cooked SLL and SLL2, raw IP, BSD loopback)");
        }
    }

    std::optional<Datagram> next();
    std::optional<Datagram> decodeLink(const std::uint8_t* p, std::size_t n);
    std::optional<Datagram> decodeIp(const std::uint8_t* p, std::size_t n);
    std::optional<Datagram> decodeIpv4(const std::uint8_t* p, std::size_t n);
    std::optional<Datagram> decodeIpv6(const std::uint8_t* p, std::size_t n);
    std::optional<Datagram> decodeTransport(std::uint8_t protocol, const IpAddress& src, const IpAddress& dst,
                                            std::span<const std::uint8_t> p, bool fromFragments);
};

std::optional<Datagram> CaptureReader::Impl::next() {
    while (!ended) {
        pcap_pkthdr* hdr = nullptr;
        const u_char* data = nullptr;
        const int rc = pcap_next_ex(pcap, &hdr, &data);
        if (rc != 1) {
            ended = true;
            if (rc == PCAP_ERROR) {
                summary.readError = pcap_geterr(pcap);
                warn("reading stopped after record " + std::to_string(summary.records) + ": " + *summary.readError);
            }
            reassembler.expireAll();
            takeReassemblyMessages();
            break;
        }
        ++summary.records;
        record = summary.records;
        // With nanosecond precision requested, tv_usec holds nanoseconds.
        const std::int64_t sec = std::clamp<std::int64_t>(hdr->ts.tv_sec, -4'000'000'000, 4'000'000'000);
        timeNs = std::clamp<std::int64_t>(sec * 1'000'000'000 + hdr->ts.tv_usec, -kTimeLimitNs, kTimeLimitNs);
        recordTruncated = hdr->caplen < hdr->len;
        auto d = decodeLink(data, hdr->caplen);
        takeReassemblyMessages();
        if (d) {
            return d;
        }
    }
    return std::nullopt;
}

std::optional<Datagram> CaptureReader::Impl::decodeLink(const std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    std::uint16_t etherType = 0;
    switch (dlt) {
        case kDltEthernet:
            if (n < 14) {
                cutShort("Ethernet header cut short");
                return std::nullopt;
            }
            etherType = be16(p + 12);
            at = 14;
            break;
        case kDltLinuxSll:
            // Packet type, link-layer address type, length, 8 address
            // bytes, protocol.
            if (n < 16) {
                cutShort("Linux cooked (SLL) header cut short");
                return std::nullopt;
            }
            etherType = be16(p + 14);
            at = 16;
            break;
        case kDltLinuxSll2:
            // Protocol, reserved, interface index, address type, packet
            // type, address length, 8 address bytes.
            if (n < 20) {
                cutShort("Linux cooked (SLL2) header cut short");
                return std::nullopt;
            }
            etherType = be16(p);
            at = 20;
            break;
        case kDltNull:
        case kDltLoop:
            // A 4-byte address family in the writer's byte order: the IP
            // version nibble that follows says more reliably.
            if (n < 4) {
                cutShort("loopback header cut short");
                return std::nullopt;
            }
            return decodeIp(p + 4, n - 4);
        default:  // raw IP
            return decodeIp(p, n);
    }
    // VLAN tags: tag control information, then the next type.
    while (etherType == kEtherVlan || etherType == kEtherQinQ || etherType == kEtherQinQOld) {
        if (n < at + 4) {
            cutShort("VLAN tag cut short");
            return std::nullopt;
        }
        etherType = be16(p + at + 2);
        at += 4;
    }
    if (etherType != kEtherIpv4 && etherType != kEtherIpv6) {
        ++summary.notIp;
        return std::nullopt;
    }
    return decodeIp(p + at, n - at);
}

std::optional<Datagram> CaptureReader::Impl::decodeIp(const std::uint8_t* p, std::size_t n) {
    if (n < 1) {
        cutShort("IP header cut short");
        return std::nullopt;
    }
    switch (p[0] >> 4) {
        case 4: return decodeIpv4(p, n);
        case 6: return decodeIpv6(p, n);
        default:
            ++summary.notIp;
            return std::nullopt;
    }
}

std::optional<Datagram> CaptureReader::Impl::decodeIpv4(const std::uint8_t* p, std::size_t n) {
    ++summary.ipv4;
    if (n < 20) {
        cutShort("IPv4 header cut short");
        return std::nullopt;
    }
    const std::size_t headerLen = std::size_t{p[0] & 0x0Fu} * 4;
    const std::size_t totalLen = be16(p + 2);
    if (headerLen < 20 || totalLen < headerLen) {
        malformed("IPv4 header lengths inconsistent");
        return std::nullopt;
    }
    if (totalLen > n) {
        cutShort("IPv4 datagram longer than the record");
        return std::nullopt;
    }
    IpAddress src;
    IpAddress dst;
    std::copy_n(p + 12, 4, src.bytes.begin());
    std::copy_n(p + 16, 4, dst.bytes.begin());
    const std::uint8_t protocol = p[9];
    const std::uint16_t flagsOffset = be16(p + 6);
    const bool more = (flagsOffset & 0x2000) != 0;
    const std::size_t offset = std::size_t{flagsOffset & 0x1FFFu} * 8;
    // Ethernet padding beyond the total length is left out.
    const std::span<const std::uint8_t> body(p + headerLen, totalLen - headerLen);
    if (!more && offset == 0) {
        return decodeTransport(protocol, src, dst, body, false);
    }
    ++summary.fragments;
    if (protocol != kProtoUdp && protocol != kProtoTcp) {
        ++summary.otherProtocol;
        return std::nullopt;
    }
    const FragmentKey key{src, dst, be16(p + 4), protocol};
    if (reassembler.add(key, offset, more, body, timeNs, reassembled) != IpReassembler::Result::Complete) {
        return std::nullopt;
    }
    ++summary.reassembled;
    return decodeTransport(protocol, src, dst, reassembled, true);
}

std::optional<Datagram> CaptureReader::Impl::decodeIpv6(const std::uint8_t* p, std::size_t n) {
    ++summary.ipv6;
    if (n < 40) {
        cutShort("IPv6 header cut short");
        return std::nullopt;
    }
    const std::size_t payloadLen = be16(p + 4);
    if (payloadLen == 0) {
        malformed("IPv6 jumbogram or empty payload");
        return std::nullopt;
    }
    if (40 + payloadLen > n) {
        cutShort("IPv6 packet longer than the record");
        return std::nullopt;
    }
    IpAddress src;
    IpAddress dst;
    src.v6 = dst.v6 = true;
    std::copy_n(p + 8, 16, src.bytes.begin());
    std::copy_n(p + 24, 16, dst.bytes.begin());

    std::uint8_t next = p[6];
    std::span<const std::uint8_t> rest(p + 40, payloadLen);
    bool fromFragments = false;
    // Extension headers, a bounded number of them.
    for (int hops = 0; hops < 16; ++hops) {
        switch (next) {
            case 0:    // hop-by-hop options
            case 43:   // routing
            case 60: { // destination options
                if (rest.size() < 8) {
                    malformed("IPv6 extension header cut short");
                    return std::nullopt;
                }
                const std::size_t len = (std::size_t{rest[1]} + 1) * 8;
                if (len > rest.size()) {
                    malformed("IPv6 extension header beyond the packet");
                    return std::nullopt;
                }
                next = rest[0];
                rest = rest.subspan(len);
                continue;
            }
            case 51: {  // authentication header: its length counts 4-byte words, minus 2
                if (rest.size() < 8) {
                    malformed("IPv6 authentication header cut short");
                    return std::nullopt;
                }
                const std::size_t len = (std::size_t{rest[1]} + 2) * 4;
                if (len > rest.size()) {
                    malformed("IPv6 authentication header beyond the packet");
                    return std::nullopt;
                }
                next = rest[0];
                rest = rest.subspan(len);
                continue;
            }
            case 44: {  // fragment
                if (rest.size() < 8 || fromFragments) {
                    malformed(fromFragments ? "IPv6 fragment header inside a fragmented datagram"
                                            : "IPv6 fragment header cut short");
                    return std::nullopt;
                }
                const std::uint8_t inner = rest[0];
                const std::uint16_t offField = be16(rest.data() + 2);
                const std::size_t offset = offField & 0xFFF8u;
                const bool more = (offField & 1u) != 0;
                const std::uint32_t id = be32(rest.data() + 4);
                rest = rest.subspan(8);
                next = inner;
                if (offset == 0 && !more) {
                    continue;  // an atomic fragment: the whole datagram
                }
                ++summary.fragments;
                const FragmentKey key{src, dst, id, inner};
                if (reassembler.add(key, offset, more, rest, timeNs, reassembled) !=
                    IpReassembler::Result::Complete) {
                    return std::nullopt;
                }
                ++summary.reassembled;
                rest = reassembled;
                fromFragments = true;
                continue;
            }
            default:
                return decodeTransport(next, src, dst, rest, fromFragments);
        }
    }
    malformed("IPv6 extension header chain too long");
    return std::nullopt;
}

std::optional<Datagram> CaptureReader::Impl::decodeTransport(std::uint8_t protocol, const IpAddress& src,
                                                             const IpAddress& dst, std::span<const std::uint8_t> p,
                                                             bool fromFragments) {
    Datagram d;
    d.record = record;
    d.timeNs = timeNs;
    d.src.address = src;
    d.dst.address = dst;
    d.reassembled = fromFragments;
    if (protocol == kProtoUdp) {
        if (p.size() < 8) {
            malformed("UDP header cut short");
            return std::nullopt;
        }
        const std::size_t len = be16(p.data() + 4);
        if (len < 8 || len > p.size()) {
            malformed("UDP length inconsistent with the IP packet");
            return std::nullopt;
        }
        d.transport = Transport::Udp;
        d.src.port = be16(p.data());
        d.dst.port = be16(p.data() + 2);
        d.payload = p.subspan(8, len - 8);
        ++summary.udp;
        return d;
    }
    if (protocol == kProtoTcp) {
        if (p.size() < 20) {
            malformed("TCP header cut short");
            return std::nullopt;
        }
        const std::size_t headerLen = (std::size_t{p[12]} >> 4) * 4;
        if (headerLen < 20 || headerLen > p.size()) {
            malformed("TCP header length inconsistent");
            return std::nullopt;
        }
        if (headerLen == p.size()) {
            return std::nullopt;  // no payload: nothing to tell
        }
        d.transport = Transport::Tcp;
        d.src.port = be16(p.data());
        d.dst.port = be16(p.data() + 2);
        d.payload = p.subspan(headerLen);
        ++summary.tcp;
        return d;
    }
    ++summary.otherProtocol;
    return std::nullopt;
}

std::string captureFileFormat(std::span<const std::uint8_t> head) { return fileFormatOf(head.data(), head.size()); }

CaptureReader::CaptureReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    std::array<std::uint8_t, 4> magic{};
    std::size_t got = 0;
    {
        std::ifstream f(path, std::ios::binary);
        if (!f) {
            throw CaptureError(CaptureError::Kind::Unreadable,
                               path.string() + ": cannot open: " + std::strerror(errno));
        }
        f.read(reinterpret_cast<char*>(magic.data()), magic.size());
        got = static_cast<std::size_t>(f.gcount());
    }
    const std::string format = fileFormatOf(magic.data(), got);
    if (format.empty()) {
        throw CaptureError(CaptureError::Kind::NotCapture, path.string() + ": not a pcap or pcapng capture");
    }
    char err[PCAP_ERRBUF_SIZE] = {};
    impl_->pcap = pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, err);
    if (impl_->pcap == nullptr) {
        throw CaptureError(CaptureError::Kind::NotCapture, path.string() + ": " + err);
    }
    impl_->finishOpen(format);
}

CaptureReader::CaptureReader(std::span<const std::uint8_t> bytes) : impl_(std::make_unique<Impl>()) {
    const std::string format = fileFormatOf(bytes.data(), bytes.size());
    if (format.empty()) {
        throw CaptureError(CaptureError::Kind::NotCapture, "not a pcap or pcapng capture");
    }
    // A read-only memory stream: fmemopen does not write through "rb".
    std::FILE* f = fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (f == nullptr) {
        throw CaptureError(CaptureError::Kind::Unreadable, std::string("cannot read memory: ") + std::strerror(errno));
    }
    char err[PCAP_ERRBUF_SIZE] = {};
    impl_->pcap = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, err);
    if (impl_->pcap == nullptr) {
        std::fclose(f);  // libpcap closes the stream only once it owns it
        throw CaptureError(CaptureError::Kind::NotCapture, err);
    }
    impl_->finishOpen(format);
}

CaptureReader::~CaptureReader() = default;
CaptureReader::CaptureReader(CaptureReader&&) noexcept = default;
CaptureReader& CaptureReader::operator=(CaptureReader&&) noexcept = default;

std::optional<Datagram> CaptureReader::next() { return impl_->next(); }
const CaptureSummary& CaptureReader::summary() const noexcept { return impl_->summary; }
const std::vector<std::string>& CaptureReader::warnings() const noexcept { return impl_->warnings; }

}  // namespace zeevrc::rtp
