// The WebAssembly face of the decoder and the container readers: plain C
// functions on numbers and pointers into the module's memory, wrapped for
// JavaScript users by js/src/api.mjs.
//
// Three kinds of object cross the boundary, all created here and released
// by the matching *_free:
// - a codebook set (zw_codebooks_*): complete tables parsed from the text of
//   a codebook file, shared by the decoders made with it, which it must
//   outlive (js/src/api.mjs keeps count);
// - a packet decoder (zw_dec_*): one zeevrc::Decoder, fed one packet or a
//   run of back-to-back packets at a time;
// - a file job (zw_job_*): a whole file read by the container readers, its
//   description as JSON, then decoded in steps (so a caller can report
//   progress) into one sample buffer and one four-byte report per frame.
//
// No C++ exception leaves this file: failures become result codes or an
// error text.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "zeEVRCDec.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/reader.h"

namespace {

using zeevrc::io::Container;
using zeevrc::io::Damage;
using zeevrc::io::Packet;

// The per-frame report, four bytes: the frame type as stored, the rate the
// frame was decoded or concealed with, the outcome (zeevrc::Outcome) and
// the eighth-rate LSP fallback flag.
constexpr std::size_t kReportBytes = 4;

void writeReport(std::uint8_t* report, std::uint8_t frameType, const zeevrc::FrameInfo& info) {
    report[0] = frameType;
    report[1] = static_cast<std::uint8_t>(info.rate);
    report[2] = static_cast<std::uint8_t>(info.outcome);
    report[3] = info.eighthRateLspFallback ? 1 : 0;
}

// A read-only stream over bytes that stay owned by the caller.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const std::uint8_t* data, std::size_t size) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

class MemoryStream : public std::istream {
public:
    MemoryStream(const std::uint8_t* data, std::size_t size) : std::istream(nullptr), buffer_(data, size) {
        rdbuf(&buffer_);
    }

private:
    MemoryBuffer buffer_;
};

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendField(std::string& out, const char* name, std::string_view value) {
    out += '"';
    out += name;
    out += "\":";
    appendJsonString(out, value);
    out += ',';
}

void appendField(std::string& out, const char* name, std::uint64_t value) {
    out += '"';
    out += name;
    out += "\":";
    out += std::to_string(value);
    out += ',';
}

void appendField(std::string& out, const char* name, const char* value) = delete;

void appendField(std::string& out, const char* name, bool value) {
    out += '"';
    out += name;
    out += "\":";
    out += value ? "true" : "false";
    out += ',';
}

void closeObject(std::string& out) {
    if (!out.empty() && out.back() == ',') {
        out.back() = '}';
    } else {
        out += '}';
    }
}

const char* damageKindKey(zeevrc::io::DamageKind kind) {
    using zeevrc::io::DamageKind;
    switch (kind) {
        case DamageKind::TruncatedFrame: return "truncated-frame";
        case DamageKind::UndefinedFrameType: return "undefined-frame-type";
        case DamageKind::QuarterRateFrame: return "quarter-rate-frame";
        case DamageKind::ChunkPastEnd: return "chunk-past-end";
        case DamageKind::TypeUpperBits: return "type-upper-bits";
        case DamageKind::UnknownCodec: return "unknown-codec";
        case DamageKind::RateMap: return "rate-map";
        case DamageKind::PacketCount: return "packet-count";
        case DamageKind::MissingPadByte: return "missing-pad-byte";
        case DamageKind::TrailingData: return "trailing-data";
        case DamageKind::RiffSize: return "riff-size";
    }
    return "unknown";
}

const char* formatErrorKey(zeevrc::io::FormatError::Kind kind) {
    using Kind = zeevrc::io::FormatError::Kind;
    switch (kind) {
        case Kind::Unreadable: return "unreadable";
        case Kind::Empty: return "empty";
        case Kind::NotEvrc: return "not-evrc";
        case Kind::Unrecognized: return "unrecognized";
        case Kind::Malformed: return "malformed";
    }
    return "unknown";
}

// The description of a read file, as the JSON object the JavaScript layer
// hands out from info(): container, QCP header fields, frames by stored
// type, damage.
std::string describe(const zeevrc::io::PacketReader& reader, const std::vector<Packet>& packets) {
    std::uint64_t byType[6] = {};
    for (const Packet& p : packets) {
        ++byType[p.frameType < 6 ? p.frameType : 0];
    }
    std::string j = "{";
    appendField(j, "container", zeevrc::io::containerKey(reader.container()));
    appendField(j, "containerName", zeevrc::io::containerName(reader.container()));
    appendField(j, "frames", static_cast<std::uint64_t>(packets.size()));
    appendField(j, "samples", static_cast<std::uint64_t>(packets.size() * zeevrc::kSamplesPerFrame));
    appendField(j, "bytesRead", reader.bytesRead());
    j += "\"rates\":{";
    appendField(j, "blank", byType[zeevrc::io::kFrameBlank]);
    appendField(j, "eighth", byType[zeevrc::io::kFrameEighth]);
    appendField(j, "quarter", byType[zeevrc::io::kFrameQuarter]);
    appendField(j, "half", byType[zeevrc::io::kFrameHalf]);
    appendField(j, "full", byType[zeevrc::io::kFrameFull]);
    appendField(j, "erasure", byType[zeevrc::io::kFrameErasure]);
    closeObject(j);
    j += ',';
    if (const auto& q = reader.qcp()) {
        j += "\"qcp\":{";
        appendField(j, "codecGuid", zeevrc::io::guidText(q->codecGuid));
        appendField(j, "codecIsEvrc", q->codecGuid == zeevrc::io::kGuidEvrc);
        appendField(j, "codecName", q->codecName);
        appendField(j, "codecVersion", std::uint64_t{q->codecVersion});
        appendField(j, "version", std::to_string(q->majorVersion) + "." + std::to_string(q->minorVersion));
        appendField(j, "averageBitsPerSecond", std::uint64_t{q->averageBitsPerSecond});
        appendField(j, "bytesPerPacket", std::uint64_t{q->bytesPerPacket});
        appendField(j, "variableRate", q->variableRate);
        appendField(j, "haveVrat", q->haveVrat);
        appendField(j, "vratPackets", std::uint64_t{q->vratPackets});
        appendField(j, "label", q->label);
        appendField(j, "dataOffset", q->dataOffset);
        appendField(j, "dataSize", q->dataSize);
        j += "\"chunks\":[";
        for (const std::string& c : q->chunks) {
            appendJsonString(j, c);
            j += ',';
        }
        if (j.back() == ',') {
            j.back() = ']';
        } else {
            j += ']';
        }
        j += ',';
        closeObject(j);
        j += ',';
    }
    j += "\"damage\":[";
    for (const Damage& d : reader.damage()) {
        j += '{';
        appendField(j, "offset", d.offset);
        appendField(j, "kind", std::string_view(damageKindKey(d.kind)));
        appendField(j, "message", d.message);
        appendField(j, "lostAudio", d.lostAudio);
        closeObject(j);
        j += ',';
    }
    if (j.back() == ',') {
        j.back() = ']';
    } else {
        j += ']';
    }
    j += '}';
    return j;
}

struct FileJob {
    std::string error;  // JSON {"kind","message"} when the file cannot be read
    std::string info;   // JSON, see describe()
    std::vector<Packet> packets;
    std::vector<std::int16_t> pcm;
    std::vector<std::uint8_t> report;
    std::optional<zeevrc::Decoder> decoder;
    std::size_t decoded = 0;
};

std::string errorJson(const char* kind, std::string_view message) {
    std::string j = "{";
    appendField(j, "kind", std::string_view(kind));
    appendField(j, "message", message);
    closeObject(j);
    return j;
}

std::optional<Container> forcedContainer(std::int32_t code) {
    switch (code) {
        case 1: return Container::Rfc3558;
        case 2: return Container::Qcp;
        case 3: return Container::Raw;
        default: return std::nullopt;
    }
}

// A decoder with the tables of `set`, or the compiled-in ones for null.
zeevrc::Decoder makeDecoder(const zeevrc::CodebookSet* set) {
    return set != nullptr ? zeevrc::Decoder(*set) : zeevrc::Decoder();
}

// The reason into the caller's buffer, truncated and always terminated.
void copyMessage(std::string_view text, char* message, std::uint32_t capacity) {
    if (capacity == 0) {
        return;
    }
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Codebook sets.

// Parses the text of a codebook file (`length` bytes) into a set. Returns
// null when the text is not valid, with the library's reason in `message`
// ("LINE:COLUMN: what", at most capacity - 1 characters, terminated), or
// when memory ran out ("out of memory").
EMSCRIPTEN_KEEPALIVE zeevrc::CodebookSet* zw_codebooks_parse(const char* text, std::uint32_t length, char* message,
                                                             std::uint32_t capacity) {
    try {
        auto* set = new zeevrc::CodebookSet(std::string_view(text, length));
        copyMessage("", message, capacity);
        return set;
    } catch (const zeevrc::CodebookSetError& e) {
        copyMessage(e.reason(), message, capacity);
    } catch (const zeevrc::Error& e) {
        copyMessage(e.what(), message, capacity);
    } catch (const std::bad_alloc&) {
        copyMessage("out of memory", message, capacity);
    }
    return nullptr;
}

EMSCRIPTEN_KEEPALIVE void zw_codebooks_free(zeevrc::CodebookSet* set) { delete set; }

// ---------------------------------------------------------------------------
// Packet decoder.

// A new decoder with the tables of `set` (null: the compiled-in ones), or
// null when memory ran out.
EMSCRIPTEN_KEEPALIVE zeevrc::Decoder* zw_dec_new(const zeevrc::CodebookSet* set) {
    try {
        return new zeevrc::Decoder(makeDecoder(set));
    } catch (...) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void zw_dec_free(zeevrc::Decoder* dec) { delete dec; }

// The tables it decodes with: 0 provisional, 1 complete (compiled in),
// 2 loaded from a codebook set.
EMSCRIPTEN_KEEPALIVE std::int32_t zw_dec_codebooks(const zeevrc::Decoder* dec) {
    try {
        return static_cast<std::int32_t>(dec->codebooks());
    } catch (const zeevrc::Error&) {
        return -1;
    }
}

EMSCRIPTEN_KEEPALIVE std::int32_t zw_dec_get_postfilter(zeevrc::Decoder* dec) { return dec->postfilter() ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE void zw_dec_set_postfilter(zeevrc::Decoder* dec, std::int32_t on) { dec->setPostfilter(on != 0); }

// Decodes the packet at `packet` (rate byte first, `length` bytes available)
// into 160 samples at `out` and its report at `report` (kReportBytes, the
// first byte is the rate byte). Returns the C result code and, through
// *consumed, the bytes the packet occupied.
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_dec_decode(zeevrc::Decoder* dec, const std::uint8_t* packet, std::uint32_t length,
                                                 std::int16_t* out, std::uint8_t* report, std::uint32_t* consumed) {
    try {
        const zeevrc::FrameInfo info =
            dec->decode(std::span<const std::uint8_t>(packet, length),
                        std::span<std::int16_t, zeevrc::kSamplesPerFrame>(out, zeevrc::kSamplesPerFrame));
        writeReport(report, info.rateByte, info);
        *consumed = static_cast<std::uint32_t>(info.bytesConsumed);
        return ZE_ERR_NONE;
    } catch (const zeevrc::Error& e) {
        return e.code();
    }
}

// Decodes back-to-back packets from `bytes` until `length` bytes are used,
// at most `maxFrames` frames, into `out` (160 samples per frame) and
// `report` (kReportBytes per frame). Stops at the first packet the C layer
// refuses; *status receives its result code (ZE_ERR_NONE when every byte
// was used) and *consumed the bytes used by the frames decoded. Returns the
// number of frames decoded.
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_dec_stream(zeevrc::Decoder* dec, const std::uint8_t* bytes, std::uint32_t length,
                                                 std::uint32_t maxFrames, std::int16_t* out, std::uint8_t* report,
                                                 std::uint32_t* consumed, std::uint32_t* status) {
    std::uint32_t frames = 0;
    std::uint32_t offset = 0;
    *status = ZE_ERR_NONE;
    while (offset < length && frames < maxFrames) {
        std::uint32_t used = 0;
        const std::uint32_t r =
            zw_dec_decode(dec, bytes + offset, length - offset, out + std::size_t{frames} * zeevrc::kSamplesPerFrame,
                          report + std::size_t{frames} * kReportBytes, &used);
        if (r != ZE_ERR_NONE) {
            *status = r;
            break;
        }
        offset += used;
        ++frames;
    }
    *consumed = offset;
    return frames;
}

// ---------------------------------------------------------------------------
// File jobs.

// Reads the file `bytes` (the container detected by content, or forced:
// 1 RFC 3558, 2 QCP, 3 raw). Returns null only when memory ran out; a file
// that cannot be read gives a job whose zw_job_error is not empty.
EMSCRIPTEN_KEEPALIVE FileJob* zw_job_open(const std::uint8_t* bytes, std::uint32_t length, std::int32_t forced) {
    FileJob* job = new (std::nothrow) FileJob();
    if (job == nullptr) {
        return nullptr;
    }
    try {
        auto reader = zeevrc::io::openReader(std::make_unique<MemoryStream>(bytes, length), forcedContainer(forced));
        while (auto p = reader->next()) {
            job->packets.push_back(*p);
        }
        job->info = describe(*reader, job->packets);
        if (job->packets.empty()) {
            job->error = errorJson("empty", reader->damage().empty() ? "no frames" : "no frame could be read");
        }
    } catch (const zeevrc::io::FormatError& e) {
        job->error = errorJson(formatErrorKey(e.kind()), e.what());
    } catch (const std::bad_alloc&) {
        job->error = errorJson("out-of-memory", "out of memory");
    }
    return job;
}

EMSCRIPTEN_KEEPALIVE const char* zw_job_error(const FileJob* job) { return job->error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char* zw_job_info(const FileJob* job) { return job->info.c_str(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_job_frames(const FileJob* job) {
    return static_cast<std::uint32_t>(job->packets.size());
}

// Prepares the decoding: one decoder with the tables of `set` (null: the
// compiled-in ones), the postfilter on or off, room for every sample and
// report. Returns 0 or a C result code.
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_job_start(FileJob* job, std::int32_t postfilter, const zeevrc::CodebookSet* set) {
    try {
        job->decoder.emplace(makeDecoder(set));
        job->decoder->setPostfilter(postfilter != 0);
        job->pcm.assign(job->packets.size() * zeevrc::kSamplesPerFrame, 0);
        job->report.assign(job->packets.size() * kReportBytes, 0);
        job->decoded = 0;
        return ZE_ERR_NONE;
    } catch (const zeevrc::Error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return ZE_ERR_OUT_OF_MEMORY;
    }
}

// Decodes up to `maxFrames` more frames; returns the frames decoded so far.
// The readers deliver only packets the decoder takes, so no frame fails.
EMSCRIPTEN_KEEPALIVE std::uint32_t zw_job_decode(FileJob* job, std::uint32_t maxFrames) {
    if (!job->decoder) {
        return 0;
    }
    const std::size_t end = std::min(job->packets.size(), job->decoded + maxFrames);
    for (; job->decoded < end; ++job->decoded) {
        const Packet& p = job->packets[job->decoded];
        const std::size_t i = job->decoded;
        std::int16_t* out = job->pcm.data() + i * zeevrc::kSamplesPerFrame;
        zeevrc::FrameInfo info;
        try {
            info = job->decoder->decode(
                p.data(), std::span<std::int16_t, zeevrc::kSamplesPerFrame>(out, zeevrc::kSamplesPerFrame));
        } catch (const zeevrc::Error&) {
            break;
        }
        writeReport(job->report.data() + i * kReportBytes, p.frameType, info);
    }
    return static_cast<std::uint32_t>(job->decoded);
}

EMSCRIPTEN_KEEPALIVE const std::int16_t* zw_job_pcm(const FileJob* job) { return job->pcm.data(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* zw_job_report(const FileJob* job) { return job->report.data(); }
// The file offset of frame `index`.
EMSCRIPTEN_KEEPALIVE double zw_job_offset(const FileJob* job, std::uint32_t index) {
    return index < job->packets.size() ? static_cast<double>(job->packets[index].offset) : -1.0;
}

EMSCRIPTEN_KEEPALIVE void zw_job_free(FileJob* job) { delete job; }

// ---------------------------------------------------------------------------
// The library.

EMSCRIPTEN_KEEPALIVE std::int32_t zw_complete_codebooks() { return zeevrc::Decoder::completeCodebooks() ? 1 : 0; }

}  // extern "C"
