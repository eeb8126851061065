// The plugin's codec without Wireshark's programs: the per-stream decoder
// against the C API (each payload format, the size query, lost entries,
// untrusted payloads, ambiguous compact lengths, short buffers), the choice
// of codebooks, and the registration with libwsutil's codec table.
#include <gtest/gtest.h>

#include <wsutil/codecs.h>
#include <wsutil/privileges.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "codebooks.h"
#include "codec_registration.h"
#include "decoding_sink.h"
#include "sip_call.h"
#include "stream_builder.h"
#include "stream_decoder.h"

namespace {

using zeevrc::rtp::PayloadFormat;
using zeevrc::rtp::test::Bytes;
using zeevrc::rtp::test::TypedFrame;
using zeevrc::wireshark::kFrameOutputBytes;
using zeevrc::wireshark::StreamDecoder;
using Pcm = std::vector<std::int16_t>;

struct DecoderDeleter {
    void operator()(StreamDecoder* d) const { delete d; }
};
using DecoderPtr = std::unique_ptr<StreamDecoder, DecoderDeleter>;

DecoderPtr makeDecoder(PayloadFormat format) {
    DecoderPtr d(StreamDecoder::create(format, nullptr));
    EXPECT_NE(d, nullptr);
    return d;
}

const Bytes kBlank = {0};

std::vector<Bytes> frames(std::uint32_t seed, std::size_t count, std::size_t run = 0) {
    return zeevrc::wireshark::test::callFrames(seed, count, run);
}

std::vector<Bytes> payloadsOf(const std::vector<zeevrc::rtp::test::PlannedPacket>& planned) {
    std::vector<Bytes> out;
    for (const auto& p : planned) {
        out.push_back(p.payload);
    }
    return out;
}

void appendSamples(Pcm& pcm, const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) {
        return;  // no buffer to copy from
    }
    const std::size_t at = pcm.size();
    pcm.resize(at + count / 2);
    std::memcpy(pcm.data() + at, bytes, count / 2 * 2);
}

// One payload the way Wireshark 4.0 decodes it: ask the size, allocate
// exactly that, decode. The guard bytes behind the buffer stay untouched.
void wiresharkDecode(StreamDecoder& d, const Bytes& payload, Pcm& pcm) {
    const std::size_t needed = d.decode(payload.data(), payload.size(), nullptr, nullptr);
    ASSERT_EQ(needed % kFrameOutputBytes, 0u);
    std::vector<std::uint8_t> buffer(needed + 16, 0xA5);
    std::size_t size = needed;
    EXPECT_EQ(d.decode(payload.data(), payload.size(), buffer.data(), &size), needed);
    EXPECT_EQ(size, needed);
    for (std::size_t i = needed; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " behind the output";
    }
    appendSamples(pcm, buffer.data(), needed);
}

Pcm wiresharkDecode(StreamDecoder& d, const std::vector<Bytes>& payloads) {
    Pcm pcm;
    for (const Bytes& p : payloads) {
        wiresharkDecode(d, p, pcm);
    }
    return pcm;
}

Pcm reference(const std::vector<Bytes>& packets) { return zeevrc::rtp::test::decodeDirect(packets); }

// ---------------------------------------------------------------------------

TEST(WiresharkCodec, EachFormatDecodesItsFramesLikeTheCApi) {
    const std::vector<Bytes> mixed = frames(11, 61);
    const std::vector<Bytes> runs = frames(12, 60, 4);
    struct Case {
        const char* name;
        PayloadFormat format;
        std::vector<Bytes> payloads;
        const std::vector<Bytes>& frames;
    };
    const Case cases[] = {
        {"bundled, 3 a packet", PayloadFormat::Bundled, payloadsOf(zeevrc::rtp::test::packetizeBundled(mixed, 0, 3)),
         mixed},
        {"bundled, 1 a packet", PayloadFormat::Bundled, payloadsOf(zeevrc::rtp::test::packetizeBundled(mixed, 0, 1)),
         mixed},
        {"header-free", PayloadFormat::HeaderFree, payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(mixed)), mixed},
        {"compact, 4 a packet", PayloadFormat::Compact, payloadsOf(zeevrc::rtp::test::packetizeCompact(runs, 4)), runs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderPtr d = makeDecoder(c.format);
        EXPECT_EQ(wiresharkDecode(*d, c.payloads), reference(c.frames));
    }
}

TEST(WiresharkCodec, SizeQueryNeitherDecodesNorChangesTheStream) {
    const std::vector<Bytes> fs = frames(21, 30);
    const std::vector<Bytes> payloads = payloadsOf(zeevrc::rtp::test::packetizeBundled(fs, 0, 3));
    DecoderPtr asked = makeDecoder(PayloadFormat::Bundled);
    DecoderPtr direct = makeDecoder(PayloadFormat::Bundled);
    Pcm a;
    Pcm b;
    for (const Bytes& p : payloads) {
        for (int i = 0; i < 3; ++i) {  // asked again and again: still one decode
            EXPECT_EQ(asked->decode(p.data(), p.size(), nullptr, nullptr), 3 * kFrameOutputBytes);
            std::size_t size = 3 * kFrameOutputBytes;
            EXPECT_EQ(asked->decode(p.data(), p.size(), nullptr, &size), 3 * kFrameOutputBytes);
            std::uint8_t unused = 0;
            EXPECT_EQ(asked->decode(p.data(), p.size(), &unused, nullptr), 3 * kFrameOutputBytes);
        }
        wiresharkDecode(*asked, p, a);
        // Without asking first, into a buffer larger than needed.
        std::vector<std::uint8_t> big(4 * kFrameOutputBytes);
        std::size_t size = big.size();
        EXPECT_EQ(direct->decode(p.data(), p.size(), big.data(), &size), 3 * kFrameOutputBytes);
        EXPECT_EQ(size, 3 * kFrameOutputBytes);
        appendSamples(b, big.data(), size);
    }
    EXPECT_EQ(a, reference(fs));
    EXPECT_EQ(b, a);
}

TEST(WiresharkCodec, BlankErasureAndQuarterRateEntriesAreConcealed) {
    const std::vector<Bytes> fs = frames(31, 4);
    const Bytes quarterBits(5, 0x5A);
    const std::vector<TypedFrame> carried = {zeevrc::rtp::test::typed(fs[0]), TypedFrame{0, {}}, TypedFrame{5, {}},
                                             TypedFrame{2, quarterBits}, zeevrc::rtp::test::typed(fs[1])};
    DecoderPtr bundled = makeDecoder(PayloadFormat::Bundled);
    EXPECT_EQ(wiresharkDecode(*bundled, {zeevrc::rtp::test::bundledPayload(0, 0, carried)}),
              reference({fs[0], kBlank, kBlank, kBlank, fs[1]}));

    // Header-free: a 5-byte payload is a quarter-rate frame.
    DecoderPtr headerFree = makeDecoder(PayloadFormat::HeaderFree);
    const Bytes p2(fs[2].begin() + 1, fs[2].end());
    const Bytes p3(fs[3].begin() + 1, fs[3].end());
    EXPECT_EQ(wiresharkDecode(*headerFree, {p2, quarterBits, p3}), reference({fs[2], kBlank, fs[3]}));
}

TEST(WiresharkCodec, InterleavedBundlesDecodeInArrivalOrder) {
    const std::vector<Bytes> fs = frames(41, 36);
    const auto planned = zeevrc::rtp::test::packetizeBundled(fs, 2, 3);
    std::vector<Bytes> arrival;  // packet n of a group holds frames n, n + 3, n + 6
    for (std::size_t g = 0; g < fs.size(); g += 9) {
        for (std::size_t n = 0; n < 3; ++n) {
            for (std::size_t i = 0; i < 3; ++i) {
                arrival.push_back(fs[g + n + 3 * i]);
            }
        }
    }
    DecoderPtr d = makeDecoder(PayloadFormat::Bundled);
    EXPECT_EQ(wiresharkDecode(*d, payloadsOf(planned)), reference(arrival));
}

TEST(WiresharkCodec, UntrustedPayloadsAreConcealedAsTheFramesTheyHeld) {
    const std::vector<Bytes> fs = frames(51, 12, 4);
    const auto compact = payloadsOf(zeevrc::rtp::test::packetizeCompact(fs, 4));
    const auto headerFree = payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(fs));
    Bytes truncated = zeevrc::rtp::test::bundledPayload(
        0, 0, {zeevrc::rtp::test::typed(fs[0]), zeevrc::rtp::test::typed(fs[1]), zeevrc::rtp::test::typed(fs[2])});
    truncated.pop_back();
    const Bytes undefinedType = {0x00, 0x01, 0x4C, 1, 2, 3};  // count 2, types 4 and 12
    const Bytes badIndex = {0x0A, 0x03, 0x00, 0x00};          // L 1, n 2; count 4
    // 7 bytes of 9: no frame length, and no padding either (9 octets of
    // padding would be more than the payload).
    struct Case {
        const char* name;
        PayloadFormat format;
        std::vector<Bytes> before;  // good payloads first
        Bytes bad;
        std::size_t blanks;
    };
    const Case cases[] = {
        {"bundled, frames beyond the payload", PayloadFormat::Bundled, {}, truncated, 3},
        {"bundled, undefined frame type", PayloadFormat::Bundled, {}, undefinedType, 2},
        {"bundled, interleave index above the length", PayloadFormat::Bundled, {}, badIndex, 4},
        {"bundled, one byte", PayloadFormat::Bundled, {}, Bytes{0x00}, 1},
        {"header-free, no frame's length", PayloadFormat::HeaderFree, {headerFree[0]}, Bytes(7, 9), 1},
        {"compact, after 4-frame packets", PayloadFormat::Compact, {compact[0], compact[1]}, Bytes(7, 9), 4},
        {"compact, first payload", PayloadFormat::Compact, {}, Bytes(7, 9), 1},
        {"bundled, empty", PayloadFormat::Bundled, {}, Bytes{}, 0},
        {"header-free, empty", PayloadFormat::HeaderFree, {headerFree[0]}, Bytes{}, 0},
        {"compact, empty", PayloadFormat::Compact, {compact[0]}, Bytes{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good payload after the bad one shows that the stream stayed in step.
        const Bytes after = c.format == PayloadFormat::Compact ? compact[2] : headerFree[8];
        const Bytes afterBundled = zeevrc::rtp::test::bundledPayload(0, 0, {zeevrc::rtp::test::typed(fs[8])});
        const std::vector<Bytes> rest = {c.bad, c.format == PayloadFormat::Bundled ? afterBundled : after};

        std::vector<Bytes> expected;
        const std::size_t framesBefore = c.format == PayloadFormat::Compact ? 4 * c.before.size() : c.before.size();
        expected.insert(expected.end(), fs.begin(), fs.begin() + static_cast<std::ptrdiff_t>(framesBefore));
        expected.insert(expected.end(), c.blanks, kBlank);
        if (c.format == PayloadFormat::Compact) {
            expected.insert(expected.end(), fs.begin() + 8, fs.begin() + 12);
        } else {
            expected.push_back(fs[8]);
        }
        DecoderPtr d = makeDecoder(c.format);
        Pcm pcm = wiresharkDecode(*d, c.before);
        EXPECT_EQ(d->decode(c.bad.data(), c.bad.size(), nullptr, nullptr), c.blanks * kFrameOutputBytes);
        const Pcm more = wiresharkDecode(*d, rest);
        pcm.insert(pcm.end(), more.begin(), more.end());
        EXPECT_EQ(pcm, reference(expected));
    }
}

// The RTP padding that Wireshark leaves on: 1 to 4 octets here, the last
// one counting them.
Bytes padded(Bytes payload) {
    const std::size_t pad = 4 - payload.size() % 4;
    payload.insert(payload.end(), pad - 1, 0);
    payload.push_back(static_cast<std::uint8_t>(pad));
    return payload;
}

TEST(WiresharkCodec, RtpPaddingLeftOnThePayloadIsDropped) {
    zeevrc::test::StreamBuilder sb(101);
    std::vector<Bytes> runs;  // compact bundles of 4: full, half, eighth, full
    for (int rate : {4, 3, 1, 4}) {
        for (int i = 0; i < 4; ++i) {
            runs.push_back(rate == 4 ? sb.full(40) : rate == 3 ? sb.half(40) : sb.eighth());
        }
    }
    struct Case {
        const char* name;
        PayloadFormat format;
        std::vector<Bytes> payloads;
    };
    std::vector<Case> cases = {
        {"bundled", PayloadFormat::Bundled, payloadsOf(zeevrc::rtp::test::packetizeBundled(runs, 0, 3))},
        {"header-free", PayloadFormat::HeaderFree, payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(runs))},
        // 44 bytes (4 half-rate frames padded) would be 2 full-rate frames,
        // 12 (4 eighth-rate frames padded) 6 eighth-rate frames.
        {"compact", PayloadFormat::Compact, payloadsOf(zeevrc::rtp::test::packetizeCompact(runs, 4))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (Bytes& p : c.payloads) {
            p = padded(p);
        }
        DecoderPtr d = makeDecoder(c.format);
        EXPECT_EQ(wiresharkDecode(*d, c.payloads), reference(runs));
    }
}

TEST(WiresharkCodec, NoInputIsNoAudio) {
    DecoderPtr d = makeDecoder(PayloadFormat::HeaderFree);
    std::uint8_t out[kFrameOutputBytes];
    std::size_t size = sizeof out;
    EXPECT_EQ(d->decode(nullptr, 22, nullptr, nullptr), 0u);
    EXPECT_EQ(d->decode(nullptr, 22, out, &size), 0u);
    EXPECT_EQ(size, 0u);
}

// Compact bundles of five frames: every length is ambiguous (110 bytes:
// 5 full or 11 half; 50: 5 half or 25 eighth; 10: 5 eighth or 1 half).
TEST(WiresharkCodec, CompactLengthsSeveralRatesDivideFollowTheUsualFrameCount) {
    zeevrc::test::StreamBuilder sb(61);
    std::vector<Bytes> fs;
    for (std::size_t i = 0; i < 5; ++i) {
        fs.push_back(sb.full(40));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        fs.push_back(sb.eighth());
    }
    for (std::size_t i = 0; i < 5; ++i) {
        fs.push_back(sb.half(40));
    }
    for (std::size_t i = 0; i < 5; ++i) {
        fs.push_back(sb.eighth());
    }
    const auto payloads = payloadsOf(zeevrc::rtp::test::packetizeCompact(fs, 5));
    ASSERT_EQ(payloads[1].size(), 10u);
    DecoderPtr d = makeDecoder(PayloadFormat::Compact);
    EXPECT_EQ(wiresharkDecode(*d, payloads), reference(fs));

    // Before any frame count is known the largest rate that fits wins: five
    // eighth-rate frames opening a stream are taken as one half-rate frame.
    DecoderPtr fresh = makeDecoder(PayloadFormat::Compact);
    EXPECT_EQ(fresh->decode(payloads[1].data(), payloads[1].size(), nullptr, nullptr), kFrameOutputBytes);
}

TEST(WiresharkCodec, ShortBufferGetsWholeFramesAndTheStreamStaysInStep) {
    const std::vector<Bytes> fs = frames(71, 6);
    const auto payloads = payloadsOf(zeevrc::rtp::test::packetizeBundled(fs, 0, 3));
    DecoderPtr d = makeDecoder(PayloadFormat::Bundled);
    std::vector<std::uint8_t> buffer(2 * kFrameOutputBytes + 100, 0xA5);
    std::size_t size = buffer.size();
    EXPECT_EQ(d->decode(payloads[0].data(), payloads[0].size(), buffer.data(), &size), 2 * kFrameOutputBytes);
    EXPECT_EQ(size, 2 * kFrameOutputBytes);
    for (std::size_t i = 2 * kFrameOutputBytes; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], 0xA5);
    }
    Pcm pcm;
    appendSamples(pcm, buffer.data(), size);
    wiresharkDecode(*d, payloads[1], pcm);
    Pcm expected = reference(fs);
    expected.erase(expected.begin() + 2 * 160, expected.begin() + 3 * 160);  // the frame with no room
    EXPECT_EQ(pcm, expected);
}

// Wireshark keeps one context per stream and may decode several streams in
// turn (both directions of a call). Each context keeps its own decoder
// history and its own usual frame count: here stream A's five-frame
// bundles settle its 10-byte payloads as five eighth-rate frames, while
// stream B's 10-byte payloads in the same calls stay one half-rate frame.
TEST(WiresharkCodec, ContextsOfTwoStreamsInTurnStayApart) {
    zeevrc::test::StreamBuilder sb(111);
    std::vector<Bytes> a;
    for (int rate : {4, 1, 3, 1}) {
        for (int i = 0; i < 5; ++i) {
            a.push_back(rate == 4 ? sb.full(40) : rate == 3 ? sb.half(40) : sb.eighth());
        }
    }
    std::vector<Bytes> b;
    for (int i = 0; i < 4; ++i) {
        b.push_back(sb.half(30 + sb.bits(4)));
    }
    const auto payloadsA = payloadsOf(zeevrc::rtp::test::packetizeCompact(a, 5));
    const auto payloadsB = payloadsOf(zeevrc::rtp::test::packetizeCompact(b, 1));
    ASSERT_EQ(payloadsA.size(), payloadsB.size());
    ASSERT_EQ(payloadsA[1].size(), 10u);
    ASSERT_EQ(payloadsB[1].size(), 10u);

    DecoderPtr da = makeDecoder(PayloadFormat::Compact);
    DecoderPtr db = makeDecoder(PayloadFormat::Compact);
    Pcm pcmA;
    Pcm pcmB;
    for (std::size_t k = 0; k < payloadsA.size(); ++k) {
        // Both sizes asked before either payload is decoded.
        const std::size_t needA = da->decode(payloadsA[k].data(), payloadsA[k].size(), nullptr, nullptr);
        const std::size_t needB = db->decode(payloadsB[k].data(), payloadsB[k].size(), nullptr, nullptr);
        EXPECT_EQ(needA, 5 * kFrameOutputBytes) << "payload " << k;
        EXPECT_EQ(needB, kFrameOutputBytes) << "payload " << k;
        std::vector<std::uint8_t> outA(needA);
        std::vector<std::uint8_t> outB(needB);
        std::size_t sizeA = needA;
        std::size_t sizeB = needB;
        da->decode(payloadsA[k].data(), payloadsA[k].size(), outA.data(), &sizeA);
        db->decode(payloadsB[k].data(), payloadsB[k].size(), outB.data(), &sizeB);
        appendSamples(pcmA, outA.data(), sizeA);
        appendSamples(pcmB, outB.data(), sizeB);
    }
    EXPECT_EQ(pcmA, reference(a));
    EXPECT_EQ(pcmB, reference(b));
}

// ---------------------------------------------------------------------------

TEST(WiresharkCodebooks, WithoutTheVariableTheCompiledTablesAreUsed) {
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        const zeevrc::wireshark::CodebookChoice c = zeevrc::wireshark::chooseCodebooks(unset);
        EXPECT_EQ(c.set, nullptr);
        // Provisional tables are worth a warning that names the way out.
        EXPECT_EQ(c.warning, zeEVRCDecCodebooks() != 1);
        if (c.warning) {
            EXPECT_NE(c.note.find("ZEEVRC_CODEBOOKS"), std::string::npos) << c.note;
        }
    }
}

TEST(WiresharkCodebooks, AnUnreadableFileFallsBackWithAWarning) {
    const zeevrc::wireshark::CodebookChoice c = zeevrc::wireshark::chooseCodebooks("/nonexistent/evrc_codebooks.txt");
    EXPECT_EQ(c.set, nullptr);
    EXPECT_TRUE(c.warning);
    EXPECT_NE(c.note.find("/nonexistent/evrc_codebooks.txt"), std::string::npos) << c.note;
    EXPECT_NE(c.note.find("compiled-in"), std::string::npos) << c.note;
}

// A complete synthetic codebook file, written by the project's generator.
std::string synthCodebookFile(const std::string& name) {
    const std::string path = ::testing::TempDir() + name;
    const std::string command = std::string(ZEEVRC_CODEBOOK_SYNTH) + " '" + path + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

TEST(WiresharkCodebooks, AFileInUseDecodesLikeAnInstanceMadeWithItsSet) {
    const std::string path = synthCodebookFile("wireshark_codebooks.txt");
    const zeevrc::wireshark::CodebookChoice c = zeevrc::wireshark::chooseCodebooks(path.c_str());
    ASSERT_NE(c.set, nullptr) << c.note;
    EXPECT_FALSE(c.warning);
    EXPECT_NE(c.note.find(path), std::string::npos) << c.note;

    const std::vector<Bytes> fs = frames(91, 40);
    DecoderHandle* h = nullptr;
    ASSERT_EQ(zeEVRCDecInitWithCodebooks(&h, c.set.get()), ZE_ERR_NONE);
    Pcm expected;
    for (Bytes p : fs) {
        std::int16_t pcm[160];
        CodecBuffer in{p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
        ASSERT_EQ(zeEVRCDecProcess(h, &in, &out, nullptr), ZE_ERR_NONE);
        expected.insert(expected.end(), pcm, pcm + 160);
    }
    zeEVRCDecUninit(h);

    DecoderPtr loaded(StreamDecoder::create(PayloadFormat::HeaderFree, c.set.get()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->tables(), 2);
    EXPECT_EQ(makeDecoder(PayloadFormat::HeaderFree)->tables(), zeEVRCDecCodebooks());
    EXPECT_EQ(wiresharkDecode(*loaded, payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(fs))), expected);
    std::remove(path.c_str());
}

TEST(WiresharkCodebooks, ABrokenFileFallsBackWithWhereItIsBroken) {
    const std::string path = ::testing::TempDir() + "wireshark_broken_codebooks.txt";
    zeevrc::rtp::test::writeFile(path, Bytes{'[', 'l', 's', 'p', '_', 'f', 'u', 'l', 'l', ']', '\n', '1', ' ', 'x'});
    const zeevrc::wireshark::CodebookChoice c = zeevrc::wireshark::chooseCodebooks(path.c_str());
    EXPECT_EQ(c.set, nullptr);
    EXPECT_TRUE(c.warning);
    EXPECT_NE(c.note.find(path + ":2:"), std::string::npos) << c.note;  // line 2
    EXPECT_NE(c.note.find("compiled-in"), std::string::npos) << c.note;
    std::remove(path.c_str());
}

// ---------------------------------------------------------------------------

// Through libwsutil's codec table, as Wireshark's RTP code reaches a codec.
TEST(WiresharkRegistration, EachEncodingNameFindsItsFormat) {
    ::unsetenv("ZEEVRC_CODEBOOKS");  // the compiled-in tables, as the reference decodes
    init_process_policies();
    codecs_init();  // also loads the installed codec plugins
    for (const char* name : {"EVRC", "EVRC0", "EVRC1", "evrc", "evrc0", "evrc1"}) {
        deregister_codec(name);  // an installed copy of this plugin
    }
    ASSERT_TRUE(zeevrc::wireshark::registerCodecs());
    EXPECT_FALSE(zeevrc::wireshark::registerCodecs());  // the names are taken now

    const std::vector<Bytes> runs = frames(81, 8, 4);
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
    };
    const Case cases[] = {
        {"EVRC", payloadsOf(zeevrc::rtp::test::packetizeBundled(runs, 0, 2))},
        {"EVRC0", payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(runs))},
        {"EVRC1", payloadsOf(zeevrc::rtp::test::packetizeCompact(runs, 4))},
        {"evrc", payloadsOf(zeevrc::rtp::test::packetizeBundled(runs, 0, 2))},
        {"evrc0", payloadsOf(zeevrc::rtp::test::packetizeHeaderFree(runs))},
        {"evrc1", payloadsOf(zeevrc::rtp::test::packetizeCompact(runs, 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codec_handle_t codec = find_codec(c.name);
        ASSERT_NE(codec, nullptr);
        void* context = codec_init(codec);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(codec_get_channels(codec, context), 1u);
        EXPECT_EQ(codec_get_frequency(codec, context), 8000u);
        Pcm pcm;
        for (const Bytes& p : c.payloads) {
            const std::size_t needed = codec_decode(codec, context, p.data(), p.size(), nullptr, nullptr);
            std::vector<std::uint8_t> buffer(needed);
            std::size_t size = needed;
            EXPECT_EQ(codec_decode(codec, context, p.data(), p.size(), buffer.data(), &size), needed);
            appendSamples(pcm, buffer.data(), size);
        }
        EXPECT_EQ(pcm, reference(runs));
        codec_release(codec, context);
    }
    codecs_cleanup();
}

}  // namespace
