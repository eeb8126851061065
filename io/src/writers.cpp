#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "le.h"
#include "zeevrc/io/qcp.h"
#include "zeevrc/io/writer.h"

namespace zeevrc::io {

void PacketWriter::write(std::span<const std::uint8_t> packet) {
    if (packet.empty()) {
        throw std::invalid_argument("empty packet");
    }
    const std::uint8_t rate = packet[0];
    if (rate == kFrameQuarter || rate > kFrameFull) {
        throw std::invalid_argument("rate byte " + std::to_string(rate) + " is not 0, 1, 3 or 4");
    }
    if (packet.size() != *framePayloadSize(rate) + 1) {
        throw std::invalid_argument("a packet of rate " + std::to_string(rate) + " has " +
                                    std::to_string(*framePayloadSize(rate) + 1) + " bytes, not " +
                                    std::to_string(packet.size()));
    }
    writePacket(packet);
    ++packets_;
}

void PacketWriter::put(std::span<const std::uint8_t> bytes) {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) {
        throw std::runtime_error("write failed");
    }
}

void PacketWriter::flushOrThrow() {
    out_.flush();
    if (!out_) {
        throw std::runtime_error("write failed");
    }
}

namespace {

class Rfc3558Writer final : public PacketWriter {
public:
    explicit Rfc3558Writer(std::ostream& out) : PacketWriter(out) {
        static constexpr std::uint8_t kMagic[] = {'#', '!', 'E', 'V', 'R', 'C', '\n'};
        put(kMagic);
    }
    void finish() override { flushOrThrow(); }

private:
    // The frame type octet is the rate byte; the payload follows.
    void writePacket(std::span<const std::uint8_t> packet) override { put(packet); }
};

class RawWriter final : public PacketWriter {
public:
    explicit RawWriter(std::ostream& out) : PacketWriter(out) {}
    void finish() override { flushOrThrow(); }

private:
    void writePacket(std::span<const std::uint8_t> packet) override { put(packet); }
};

// RIFF QLCM with fmt, vrat and data chunks. The sizes, the packet count and
// the average bit rate are written as zero first and filled in by finish().
class QcpWriter final : public PacketWriter {
public:
    QcpWriter(std::ostream& out, const QcpWriterOptions& options)
        : PacketWriter(out), options_(options) {
        start_ = out_.tellp();
        put(header(options, 0, 0, 0));
    }

    void finish() override {
        if (dataBytes_ % 2 != 0) {
            static constexpr std::uint8_t kPad[] = {0};
            put(kPad);
        }
        const std::ostream::pos_type end = out_.tellp();
        if (start_ == std::ostream::pos_type(-1) || end == std::ostream::pos_type(-1)) {
            throw std::runtime_error("a QCP file needs a seekable output");
        }
        // 8 bits per byte, 50 packets per second.
        const std::uint64_t bps = packets_ == 0 ? 0 : dataBytes_ * 8 * 50 / packets_;
        const std::vector<std::uint8_t> h =
            header(options_, static_cast<std::uint32_t>(dataBytes_), static_cast<std::uint32_t>(packets_),
                   static_cast<std::uint16_t>(std::min<std::uint64_t>(bps, 0xFFFF)));
        out_.seekp(start_);
        put(h);
        out_.seekp(end);
        flushOrThrow();
    }

private:
    void writePacket(std::span<const std::uint8_t> packet) override {
        put(packet);
        dataBytes_ += packet.size();
    }

    static std::vector<std::uint8_t> header(const QcpWriterOptions& options, std::uint32_t dataBytes,
                                            std::uint32_t packets, std::uint16_t bps) {
        std::vector<std::uint8_t> h;
        const std::uint32_t padded = dataBytes + (dataBytes % 2);
        // "QLCM" + fmt chunk + vrat chunk + data chunk header, then the data.
        const std::uint32_t riffSize = 4 + (8 + kQcpFmtSize) + (8 + 8) + 8 + padded;
        le::putTag(h, "RIFF");
        le::put32(h, riffSize);
        le::putTag(h, "QLCM");

        le::putTag(h, "fmt ");
        le::put32(h, kQcpFmtSize);
        h.push_back(1);  // major version
        h.push_back(0);  // minor version
        le::put32(h, kGuidEvrc.data1);
        le::put16(h, kGuidEvrc.data2);
        le::put16(h, kGuidEvrc.data3);
        h.insert(h.end(), kGuidEvrc.data4.begin(), kGuidEvrc.data4.end());
        le::put16(h, 1);  // codec version
        std::string name = options.codecName.substr(0, kQcpCodecNameSize - 1);
        name.resize(kQcpCodecNameSize, '\0');
        le::putTag(h, name);
        le::put16(h, bps);
        le::put16(h, static_cast<std::uint16_t>(kMaxPacketSize));  // bytes per packet: the full-rate packet
        le::put16(h, 160);   // samples per block
        le::put16(h, 8000);  // samples per second
        le::put16(h, 16);    // bits per sample
        // Rate map: high byte the rate, low byte its payload size.
        static constexpr std::uint8_t kRates[] = {kFrameFull, kFrameHalf, kFrameEighth, kFrameBlank};
        le::put32(h, 4);
        for (std::size_t i = 0; i < kQcpRateMapEntries; ++i) {
            const std::size_t bytes = i < 4 ? *framePayloadSize(kRates[i]) : 0;
            le::put16(h, i < 4 ? static_cast<std::uint16_t>((kRates[i] << 8) | bytes) : std::uint16_t{0});
        }
        for (int i = 0; i < 5; ++i) {
            le::put32(h, 0);  // reserved
        }

        le::putTag(h, "vrat");
        le::put32(h, 8);
        le::put32(h, 1);  // variable rate
        le::put32(h, packets);

        le::putTag(h, "data");
        le::put32(h, dataBytes);
        return h;
    }

    QcpWriterOptions options_;
    std::ostream::pos_type start_;
    std::uint64_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<PacketWriter> makeRfc3558Writer(std::ostream& out) {
    return std::make_unique<Rfc3558Writer>(out);
}

std::unique_ptr<PacketWriter> makeQcpWriter(std::ostream& out, const QcpWriterOptions& options) {
    return std::make_unique<QcpWriter>(out, options);
}

std::unique_ptr<PacketWriter> makeRawWriter(std::ostream& out) { return std::make_unique<RawWriter>(out); }

std::unique_ptr<PacketWriter> makeWriter(Container c, std::ostream& out) {
    switch (c) {
        case Container::Rfc3558: return makeRfc3558Writer(out);
        case Container::Qcp: return makeQcpWriter(out);
        case Container::Raw: return makeRawWriter(out);
        case Container::Iso: return makeIsoWriter(out);
    }
    throw std::invalid_argument("unknown container");
}

}  // namespace zeevrc::io
