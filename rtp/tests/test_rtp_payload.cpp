// Depacketisation of the three EVRC payload formats, the RTP header and the
// SDP bindings.
#include <gtest/gtest.h>

#include <random>

#include "capture_writer.h"
#include "zeevrc/io/packet.h"
#include "zeevrc/rtp/payload_format.h"
#include "zeevrc/rtp/rtp_header.h"
#include "zeevrc/rtp/sdp.h"

namespace zeevrc::rtp {
namespace {

using test::Bytes;
using test::TypedFrame;

// Frame bits of a type's size, filled with a recognisable pattern.
TypedFrame frameOf(std::uint8_t type, std::uint8_t fill) {
    TypedFrame f{type, Bytes(io::framePayloadSize(type).value_or(0))};
    for (std::size_t i = 0; i < f.bits.size(); ++i) {
        f.bits[i] = static_cast<std::uint8_t>(fill + i);
    }
    return f;
}

// Every interleave length and index, bundles of 1 to 32 frames of mixed
// types: types, bits and slots come back as packed.
TEST(Bundled, InterleaveLengthsIndicesAndCountsRoundTrip) {
    const std::uint32_t seed = 8;
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    constexpr std::uint8_t kTypes[6] = {0, 1, 2, 3, 4, 5};
    for (std::uint8_t L = 0; L <= kMaxInterleave; ++L) {
        for (std::uint8_t n = 0; n <= L; ++n) {
            for (std::size_t count : {1u, 2u, 3u, 5u, 10u, 31u, 32u}) {
                std::vector<TypedFrame> frames;
                for (std::size_t i = 0; i < count; ++i) {
                    frames.push_back(frameOf(kTypes[rng() % 6], static_cast<std::uint8_t>(rng())));
                }
                const Bytes payload = test::bundledPayload(L, n, frames, 5);
                const Depacketized d = depacketize(payload, PayloadFormat::Bundled);
                ASSERT_TRUE(d.ok()) << payloadProblemText(d.problem) << " L=" << int{L} << " count=" << count;
                EXPECT_EQ(d.interleaveLength, L);
                EXPECT_EQ(d.interleaveIndex, n);
                EXPECT_EQ(d.modeRequest, 5);
                ASSERT_EQ(d.frameCount, count);
                bool quarter = false;
                for (std::size_t i = 0; i < count; ++i) {
                    EXPECT_EQ(d.frames[i].frameType, frames[i].type);
                    EXPECT_EQ(d.frames[i].slot, i * (L + 1u));
                    EXPECT_EQ(Bytes(d.frames[i].bits.begin(), d.frames[i].bits.end()), frames[i].bits);
                    quarter |= frames[i].type == 2;
                }
                EXPECT_EQ(d.span(), (count - 1) * (L + 1u) + 1);
                EXPECT_EQ(d.warnings, quarter ? kWarnQuarterRate : 0);
            }
        }
    }
}

// Payloads that cannot be trusted give no frames, each with its reason.
TEST(Bundled, MalformedPayloadsAreRejected) {
    const TypedFrame full = frameOf(4, 1);
    const TypedFrame half = frameOf(3, 2);
    Bytes twoFrames = test::bundledPayload(0, 0, {full, half});
    Bytes shortByOne(twoFrames.begin(), twoFrames.end() - 1);
    Bytes oneExtra = twoFrames;
    oneExtra.push_back(0);
    Bytes countBeyond = test::bundledPayload(0, 0, {half});  // 13 bytes
    countBeyond[1] = 0x1F;  // 32 frames announced: 16 ToC bytes needed
    Bytes tocOnly = {0x00, 0x01};  // two frames, no table at all
    struct Case {
        const char* name;
        Bytes payload;
        PayloadProblem problem;
    } cases[] = {
        {"empty", {}, PayloadProblem::Empty},
        {"one octet", {0x00}, PayloadProblem::HeaderTruncated},
        {"table missing", tocOnly, PayloadProblem::HeaderTruncated},
        {"count beyond the payload", countBeyond, PayloadProblem::HeaderTruncated},
        {"index above length", test::bundledPayload(2, 3, {full}), PayloadProblem::InterleaveIndex},
        {"frames one byte short", shortByOne, PayloadProblem::FramesBeyondPayload},
        {"one byte left over", oneExtra, PayloadProblem::TrailingBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Depacketized d = depacketize(c.payload, PayloadFormat::Bundled);
        EXPECT_EQ(d.problem, c.problem) << payloadProblemText(d.problem);
        EXPECT_EQ(d.frameCount, 0u);
    }
    for (std::uint8_t type = 6; type < 16; ++type) {
        SCOPED_TRACE("undefined type " + std::to_string(type));
        // Placed second, after a valid frame: the whole payload goes.
        Bytes p = test::bundledPayload(0, 0, {half, TypedFrame{type, {}}});
        EXPECT_EQ(depacketize(p, PayloadFormat::Bundled).problem, PayloadProblem::UndefinedFrameType);
    }
}

TEST(Bundled, HarmlessVariantsAreAcceptedWithWarnings) {
    const TypedFrame half = frameOf(3, 7);
    const Depacketized reserved = depacketize(test::bundledPayload(0, 0, {half}, 0, 2), PayloadFormat::Bundled);
    ASSERT_TRUE(reserved.ok());
    EXPECT_EQ(reserved.warnings, kWarnReservedBits);
    const Depacketized pad = depacketize(test::bundledPayload(0, 0, {half}, 0, 0, 9), PayloadFormat::Bundled);
    ASSERT_TRUE(pad.ok());
    EXPECT_EQ(pad.warnings, kWarnPadNibble);
    EXPECT_EQ(pad.frames[0].frameType, 3);
}

TEST(HeaderFree, LengthGivesTheFrameType) {
    struct Case {
        std::size_t length;
        PayloadProblem problem;
        std::uint8_t type;
    } cases[] = {
        {0, PayloadProblem::Empty, 0},         {1, PayloadProblem::NoFrameLength, 0},
        {2, PayloadProblem::None, 1},          {3, PayloadProblem::NoFrameLength, 0},
        {5, PayloadProblem::None, 2},          {10, PayloadProblem::None, 3},
        {11, PayloadProblem::NoFrameLength, 0}, {21, PayloadProblem::NoFrameLength, 0},
        {22, PayloadProblem::None, 4},         {23, PayloadProblem::NoFrameLength, 0},
        {44, PayloadProblem::NoFrameLength, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes payload(c.length, 0x5A);
        const Depacketized d = depacketize(payload, PayloadFormat::HeaderFree);
        EXPECT_EQ(d.problem, c.problem);
        if (c.problem == PayloadProblem::None) {
            ASSERT_EQ(d.frameCount, 1u);
            EXPECT_EQ(d.frames[0].frameType, c.type);
            EXPECT_EQ(d.frames[0].bits.size(), c.length);
            EXPECT_EQ(d.warnings, c.type == 2 ? kWarnQuarterRate : 0);
        }
    }
}

// Lengths several rates divide are settled by the stream's frames per
// packet, else the largest rate wins.
TEST(Compact, RateFromLengthAndFramesPerPacket) {
    struct Case {
        std::size_t length;
        std::uint32_t hint;
        PayloadProblem problem;
        std::uint8_t type;
        std::size_t count;
    } cases[] = {
        {22, 0, PayloadProblem::None, 4, 1},   {22, 1, PayloadProblem::None, 4, 1},
        {22, 11, PayloadProblem::None, 1, 11}, {10, 0, PayloadProblem::None, 3, 1},
        {10, 5, PayloadProblem::None, 1, 5},   {110, 5, PayloadProblem::None, 4, 5},
        {110, 11, PayloadProblem::None, 3, 11}, {110, 0, PayloadProblem::None, 4, 5},
        {110, 3, PayloadProblem::None, 4, 5},  {6, 3, PayloadProblem::None, 1, 3},
        {40, 4, PayloadProblem::None, 3, 4},   {66, 3, PayloadProblem::None, 4, 3},
        {0, 0, PayloadProblem::Empty, 0, 0},   {7, 0, PayloadProblem::NoRateFits, 0, 0},
        {66, 0, PayloadProblem::None, 4, 3},   {2 * 33, 33, PayloadProblem::None, 4, 3},
        {22 * 33, 33, PayloadProblem::NoRateFits, 0, 0},  // 33 frames: more than a packet holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes, hint " + std::to_string(c.hint));
        Bytes payload(c.length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<std::uint8_t>(i);
        }
        const Depacketized d = depacketize(payload, PayloadFormat::Compact, c.hint);
        EXPECT_EQ(d.problem, c.problem);
        ASSERT_EQ(d.frameCount, c.count);
        for (std::size_t i = 0; i < d.frameCount; ++i) {
            EXPECT_EQ(d.frames[i].frameType, c.type);
            EXPECT_EQ(d.frames[i].slot, i);
            EXPECT_EQ(d.frames[i].bits.data(), payload.data() + i * (c.length / c.count));
        }
    }
}

TEST(DecoderPacket, FrameTypesBecomeRateBytes) {
    const Bytes bits(22, 0xAB);
    struct Case {
        std::uint8_t type;
        std::size_t bytes;
        std::uint8_t rate;
        std::size_t size;
    } cases[] = {{0, 0, 0, 1}, {1, 2, 1, 3}, {2, 5, 0, 1}, {3, 10, 3, 11}, {4, 22, 4, 23}, {5, 0, 0, 1}};
    for (const Case& c : cases) {
        const PayloadFrame f{c.type, 0, std::span<const std::uint8_t>(bits.data(), c.bytes)};
        const io::Packet p = toDecoderPacket(f, 77);
        EXPECT_EQ(p.rateByte(), c.rate);
        EXPECT_EQ(p.size, c.size);
        EXPECT_EQ(p.frameType, c.type);
        EXPECT_EQ(p.offset, 77u);
        for (std::size_t i = 1; i < p.size; ++i) {
            EXPECT_EQ(p.bytes[i], 0xAB);
        }
    }
    EXPECT_EQ(blankPacket(3).size, 1u);
    EXPECT_EQ(blankPacket(3).rateByte(), 0);
}

TEST(PayloadFormat, KeysAndEncodingNames) {
    EXPECT_EQ(formatFromKey("bundled"), PayloadFormat::Bundled);
    EXPECT_EQ(formatFromKey("Interleaved"), PayloadFormat::Bundled);
    EXPECT_EQ(formatFromKey("header-free"), PayloadFormat::HeaderFree);
    EXPECT_EQ(formatFromKey("COMPACT"), PayloadFormat::Compact);
    EXPECT_EQ(formatFromKey("evrc1"), PayloadFormat::Compact);
    EXPECT_EQ(formatFromKey("amr"), std::nullopt);
    for (const char* other : {"EVRCB", "EVRCB0", "EVRCWB", "EVRCNW", "EVRC2", "SMV", ""}) {
        EXPECT_EQ(formatFromEncodingName(other), std::nullopt) << other;
    }
    for (PayloadFormat f : {PayloadFormat::Bundled, PayloadFormat::HeaderFree, PayloadFormat::Compact}) {
        EXPECT_EQ(formatFromKey(formatKey(f)), f);
        EXPECT_EQ(formatFromEncodingName(formatMediaType(f)), f);
    }
}

// ---------------------------------------------------------------------------

TEST(RtpHeader, CsrcsExtensionAndPaddingAreSkipped) {
    const Bytes payload = {1, 2, 3, 4, 5};
    auto with = [](auto set) {
        test::RtpFields f;
        set(f);
        return f;
    };
    struct Case {
        const char* name;
        test::RtpFields f;
    } cases[] = {
        {"plain", {}},
        {"two CSRCs", with([](auto& f) { f.csrcs = {7, 8}; })},
        {"fifteen CSRCs", with([](auto& f) { f.csrcs = std::vector<std::uint32_t>(15, 9); })},
        {"extension", with([](auto& f) { f.extension = Bytes(8, 0xEE); })},
        {"empty extension", with([](auto& f) { f.extension = Bytes{}; })},
        {"padding", with([](auto& f) { f.padding = 3; })},
        {"padding of one", with([](auto& f) { f.padding = 1; })},
        {"all of them", with([](auto& f) {
             f.marker = true;
             f.csrcs = {1};
             f.extension = Bytes(4, 0);
             f.padding = 4;
         })},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.f.payloadType = 98;
        c.f.sequence = 65535;
        c.f.timestamp = 0xFFFFFF60;
        c.f.ssrc = 0xCAFEF00D;
        const Bytes packet = test::rtpPacket(c.f, payload);
        const RtpParse r = parseRtp(packet);
        ASSERT_EQ(r.problem, RtpProblem::None);
        EXPECT_EQ(Bytes(r.packet.payload.begin(), r.packet.payload.end()), payload);
        EXPECT_EQ(r.packet.payloadType, 98);
        EXPECT_EQ(r.packet.marker, c.f.marker);
        EXPECT_EQ(r.packet.sequence, 65535);
        EXPECT_EQ(r.packet.timestamp, 0xFFFFFF60u);
        EXPECT_EQ(r.packet.ssrc, 0xCAFEF00Du);
        EXPECT_EQ(r.packet.csrcCount, c.f.csrcs.size());
        EXPECT_EQ(r.packet.paddingBytes, c.f.padding);
    }
}

TEST(RtpHeader, BrokenHeadersAreTold) {
    const Bytes payload = {1, 2, 3};
    const Bytes good = test::rtpPacket({}, payload);
    Bytes v1 = good;
    v1[0] = static_cast<std::uint8_t>((v1[0] & 0x3F) | 0x40);
    Bytes rtcp = good;
    rtcp[1] = 200;
    Bytes csrcs = test::rtpPacket({}, {});
    csrcs[0] |= 0x02;  // two CSRCs announced, none there
    test::RtpFields withExt;
    withExt.extension = Bytes(8, 0);
    Bytes ext = test::rtpPacket(withExt, {});
    ext.resize(ext.size() - 1);
    test::RtpFields padded;
    padded.padding = 2;
    Bytes padZero = test::rtpPacket(padded, payload);
    padZero.back() = 0;
    Bytes padBeyond = test::rtpPacket(padded, payload);
    padBeyond.back() = 6;  // more than the 3 + 2 bytes after the header
    struct Case {
        const char* name;
        Bytes packet;
        RtpProblem problem;
    } cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 11), RtpProblem::NotRtp},
        {"version 1", v1, RtpProblem::NotRtp},
        {"RTCP sender report", rtcp, RtpProblem::Rtcp},
        {"CSRCs beyond", csrcs, RtpProblem::CsrcBeyondPacket},
        {"extension beyond", ext, RtpProblem::ExtensionBeyondPacket},
        {"padding zero", padZero, RtpProblem::PaddingInvalid},
        {"padding beyond", padBeyond, RtpProblem::PaddingInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RtpParse r = parseRtp(c.packet);
        EXPECT_EQ(r.problem, c.problem) << rtpProblemText(r.problem);
        if (c.problem != RtpProblem::NotRtp && c.problem != RtpProblem::Rtcp) {
            EXPECT_EQ(r.packet.ssrc, 0x11223344u);  // the fixed header still names the stream
        }
    }
    // Padding that takes the whole payload is valid (an empty payload).
    padded.padding = 5;
    Bytes allPad = test::rtpPacket(padded, {});
    EXPECT_EQ(parseRtp(allPad).problem, RtpProblem::None);
    EXPECT_TRUE(parseRtp(allPad).packet.payload.empty());
}

// ---------------------------------------------------------------------------

TEST(Sdp, BindingsCarryTheirMediaAddress) {
    const std::string invite =
        "INVITE sip:bob@example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.1:5060\r\n"
        "Content-Type: application/sdp\r\n"
        "\r\n"
        "v=0\r\n"
        "o=alice 1 1 IN IP4 192.0.2.1\r\n"
        "c=IN IP4 192.0.2.1\r\n"
        "t=0 0\r\n"
        "m=audio 49170 RTP/AVP 97 98 101 0\r\n"
        "a=rtpmap:97 EVRC/8000\r\n"
        "a=rtpmap:98 evrc0/8000/1\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n"
        "a=fmtp:101 0-15\r\n"
        "m=audio 49180 RTP/AVP 99 100\r\n"
        "a=rtpmap:99 EVRC1/8000\r\n"
        "a=rtpmap:100 EVRCB/8000\r\n"
        "c=IN IP6 2001:db8::7\r\n"  // a media-level address after the rtpmap lines
        "m=video 0 RTP/AVP 96\n"
        "a=rtpmap:96 H264/90000\n";
    const std::vector<SdpBinding> b = parseSdp(invite, 4);
    ASSERT_EQ(b.size(), 6u);
    struct Expect {
        std::uint8_t pt;
        std::optional<PayloadFormat> format;
        std::uint16_t port;
        const char* address;
    } expect[] = {
        {97, PayloadFormat::Bundled, 49170, "192.0.2.1"},   {98, PayloadFormat::HeaderFree, 49170, "192.0.2.1"},
        {101, std::nullopt, 49170, "192.0.2.1"},            {99, PayloadFormat::Compact, 49180, "2001:db8::7"},
        {100, std::nullopt, 49180, "2001:db8::7"},          {96, std::nullopt, 0, "192.0.2.1"},
    };
    for (std::size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[i].payloadType, expect[i].pt);
        EXPECT_EQ(b[i].format, expect[i].format);
        EXPECT_EQ(b[i].port, expect[i].port);
        ASSERT_TRUE(b[i].address.has_value());
        EXPECT_EQ(b[i].address->toString(), expect[i].address);
        EXPECT_EQ(b[i].record, 4u);
    }
    EXPECT_EQ(b[1].encoding, "evrc0/8000/1");

    const Endpoint alice = test::v4(192, 0, 2, 1, 49170);
    const Endpoint bob = test::v4(198, 51, 100, 7, 5004);
    EXPECT_TRUE(b[0].matches(alice, bob));
    EXPECT_TRUE(b[0].matches(bob, alice));
    EXPECT_FALSE(b[0].matches(test::v4(192, 0, 2, 1, 49172), bob));
    EXPECT_FALSE(b[0].matches(test::v4(192, 0, 2, 9, 49170), bob));
    EXPECT_FALSE(b[5].matches(alice, bob));  // port 0: no media
    EXPECT_TRUE(mayHoldSdp(std::span(reinterpret_cast<const std::uint8_t*>(invite.data()), invite.size())));
}

TEST(Sdp, HeldCallAndBrokenLinesAreHandled) {
    const std::string sdp =
        "v=0\nc=IN IP4 0.0.0.0\nm=audio 7000 RTP/AVP 97\na=rtpmap:97 EVRC/8000\n"
        "a=rtpmap:\na=rtpmap:x EVRC/8000\na=rtpmap:300 EVRC/8000\na=rtpmap:98\nm=audio notaport RTP/AVP 98\n"
        "a=rtpmap:98 EVRC0/8000\n";
    const std::vector<SdpBinding> b = parseSdp(sdp, 1);
    ASSERT_EQ(b.size(), 2u);
    // 0.0.0.0 names no host: any address on the port matches.
    EXPECT_TRUE(b[0].matches(test::v4(10, 0, 0, 1, 7000), test::v4(10, 0, 0, 2, 9000)));
    EXPECT_EQ(b[1].port, 0);
}

}  // namespace
}  // namespace zeevrc::rtp
