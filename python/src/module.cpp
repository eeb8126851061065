// _zeevrc: the compiled half of the zeevrc Python package.
//
// Files are read through the container library (io/) and the capture
// library (rtp/), packets are decoded through the C interface; this file
// only moves data between them and Python. Every decoding loop runs with
// the GIL released: C++ errors raised there are translated once the GIL is
// held again. The Python half (zeevrc/__init__.py) adds the argument
// handling and the documentation of the public calls.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeEVRCDec.h"
#include "zeevrc/decoder.hpp"
#include "zeevrc/io/reader.h"
#include "zeevrc/rtp/rtp.h"
#include "zeevrc/rtp/silence_budget.h"
#include "input_reader.h"

namespace py = pybind11;

namespace zeevrc::python {

namespace {

using Samples = std::vector<std::int16_t>;

// An error of the operating system (a file that cannot be read): OSError.
class OsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Decoder instances

// "the rate byte is not 0, 1, 3 or 4 (ZE_ERR_EVRC_INVALID_RATE)".
std::string resultText(zeEVRCResult r) { return Error(r).what(); }

// A codebook set loaded at run time. Python objects holding it (the set
// itself, decoders made with it) share it, so it outlives every instance.
class PyCodebookSet {
public:
    explicit PyCodebookSet(std::string_view text) : set_(parse(text)) {}
    [[nodiscard]] const zeEVRCCodebookSet* get() const noexcept { return set_.get(); }

private:
    static CodebookSet parse(std::string_view text) {
        try {
            return CodebookSet(text);
        } catch (const CodebookSetError& e) {
            if (e.code() == ZE_ERR_OUT_OF_MEMORY) {
                throw std::bad_alloc();
            }
            throw py::value_error(e.reason().empty() ? std::string(e.what()) : e.reason());
        }
    }

    CodebookSet set_;
};

using Books = std::shared_ptr<const PyCodebookSet>;

// One C decoder instance, with the compiled-in tables or a set's.
class Instance {
public:
    explicit Instance(Books books = nullptr) : books_(std::move(books)) {
        const zeEVRCResult r = zeEVRCDecInitWithCodebooks(&handle_, books_ ? books_->get() : nullptr);
        if (r == ZE_ERR_OUT_OF_MEMORY) {
            throw std::bad_alloc();
        }
        if (r != ZE_ERR_NONE) {
            throw std::runtime_error("cannot create a decoder: " + resultText(r));
        }
    }
    ~Instance() {
        if (handle_ != nullptr) {
            zeEVRCDecUninit(handle_);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void setPostfilter(bool on) { check(zeEVRCDecSetParameter(handle_, ZE_PID_EVRC_POSTFILTER, on ? 1 : 0)); }
    [[nodiscard]] bool postfilter() const {
        std::int32_t value = 0;
        check(zeEVRCDecGetParameter(handle_, ZE_PID_EVRC_POSTFILTER, &value));
        return value != 0;
    }
    // "provisional", "complete" (compiled in) or "loaded" (a codebook set).
    [[nodiscard]] std::string codebooks() const {
        std::int32_t value = 0;
        check(zeEVRCDecGetParameter(handle_, ZE_PID_EVRC_CODEBOOKS, &value));
        return value == 0 ? "provisional" : value == 1 ? "complete" : "loaded";
    }

    // Decodes the packet at `data` (`available` bytes from there) into 160
    // samples; returns the C result and stores the bytes the packet took.
    zeEVRCResult decode(const std::uint8_t* data, std::size_t available, std::int16_t* out,
                        std::size_t& consumed) noexcept {
        std::uint8_t none = 0;
        // The C layer takes a mutable pointer but never writes the input.
        CodecBuffer in{available == 0 ? &none : const_cast<std::uint8_t*>(data),
                       static_cast<std::uint32_t>(std::min<std::size_t>(available, 0x7FFFFFFF))};
        CodecBuffer o{reinterpret_cast<std::uint8_t*>(out), static_cast<std::uint32_t>(2 * kSamplesPerFrame)};
        const zeEVRCResult r = zeEVRCDecProcess(handle_, &in, &o, nullptr);
        consumed = r == ZE_ERR_NONE ? in.length : 0;
        return r;
    }

    // The same for a packet handed out by a reader, appended to `pcm`.
    void decodeAppend(const io::Packet& packet, Samples& pcm) {
        const std::size_t at = pcm.size();
        pcm.resize(at + kSamplesPerFrame);
        std::size_t consumed = 0;
        const zeEVRCResult r = decode(packet.bytes.data(), packet.size, pcm.data() + at, consumed);
        if (r != ZE_ERR_NONE) {
            // The readers hand out valid packets only.
            throw std::logic_error("decoder: " + resultText(r));
        }
    }

private:
    static void check(zeEVRCResult r) {
        if (r != ZE_ERR_NONE) {
            throw std::runtime_error("decoder: " + resultText(r));
        }
    }

    // The handle is made after and released before the set it points at.
    Books books_;
    DecoderHandle* handle_ = nullptr;
};

// Moves samples into a NumPy array without copying them.
py::array_t<std::int16_t> toArray(Samples&& samples) {
    auto* owned = new Samples(std::move(samples));
    py::capsule owner(owned, [](void* p) { delete static_cast<Samples*>(p); });
    return py::array_t<std::int16_t>({static_cast<py::ssize_t>(owned->size())},
                                     {static_cast<py::ssize_t>(sizeof(std::int16_t))}, owned->data(), owner);
}

// A contiguous byte view of a bytes-like object; TypeError otherwise.
class ByteView {
public:
    ByteView(const py::handle& obj, const char* what) {
        if (PyUnicode_Check(obj.ptr()) || !PyObject_CheckBuffer(obj.ptr())) {
            throw py::type_error(std::string(what) + " must be bytes-like (bytes, bytearray, memoryview, "
                                 "a uint8 NumPy array), not " + std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
        }
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    [[nodiscard]] const std::uint8_t* data() const noexcept { return static_cast<const std::uint8_t*>(view_.buf); }
    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

// The Python Decoder: one instance, decoding packets handed over one at a
// time or back to back.
class PyDecoder {
public:
    PyDecoder(bool postfilter, Books books) : instance_(std::move(books)) { instance_.setPostfilter(postfilter); }

    py::array_t<std::int16_t> decode(const py::handle& packet) {
        ByteView bytes(packet, "packet");
        checkOne(bytes.data(), bytes.size());
        py::array_t<std::int16_t> out(static_cast<py::ssize_t>(kSamplesPerFrame));
        std::int16_t* pcm = out.mutable_data();
        zeEVRCResult r = ZE_ERR_NONE;
        {
            Busy busy(*this);
            py::gil_scoped_release unlocked;
            std::size_t consumed = 0;
            r = instance_.decode(bytes.data(), bytes.size(), pcm, consumed);
        }
        if (r != ZE_ERR_NONE) {
            throw py::value_error("packet: " + resultText(r));
        }
        return out;
    }

    py::array_t<std::int16_t> decodeStream(const py::handle& data) {
        ByteView bytes(data, "data");
        // Every packet is checked before the first is decoded, so that bad
        // data leaves the decoder as it was.
        std::size_t packets = 0;
        for (std::size_t at = 0; at < bytes.size(); ++packets) {
            const std::uint8_t rate = bytes.data()[at];
            const std::size_t length = packetLength(rate);
            if (length == 0) {
                throw py::value_error("byte " + std::to_string(at) + " (packet " + std::to_string(packets) +
                                      "): rate byte " + std::to_string(rate) + ": " +
                                      resultText(ZE_ERR_EVRC_INVALID_RATE));
            }
            if (bytes.size() - at < length) {
                throw py::value_error("byte " + std::to_string(at) + " (packet " + std::to_string(packets) +
                                      "): " + std::to_string(length) + "-byte packet of rate byte " +
                                      std::to_string(rate) + " cut off after " + std::to_string(bytes.size() - at) +
                                      ": " + resultText(ZE_ERR_INPUT_TOO_SHORT));
            }
            at += length;
        }
        py::array_t<std::int16_t> out(static_cast<py::ssize_t>(packets * kSamplesPerFrame));
        std::int16_t* pcm = out.mutable_data();
        {
            Busy busy(*this);
            py::gil_scoped_release unlocked;
            std::size_t at = 0;
            for (std::size_t i = 0; i < packets; ++i) {
                std::size_t consumed = 0;
                // Checked above: cannot fail.
                (void)instance_.decode(bytes.data() + at, bytes.size() - at, pcm + i * kSamplesPerFrame,
                                       consumed);
                at += consumed;
            }
        }
        return out;
    }

    [[nodiscard]] bool postfilter() const { return instance_.postfilter(); }
    [[nodiscard]] std::string codebooks() const { return instance_.codebooks(); }
    void setPostfilter(bool on) {
        Busy busy(*this);
        instance_.setPostfilter(on);
    }

private:
    // Marks the instance in use; a second thread arriving meanwhile gets an
    // exception instead of a race on the decoder state.
    class Busy {
    public:
        explicit Busy(PyDecoder& d) : d_(d) {
            if (d_.busy_.exchange(true)) {
                throw std::runtime_error(
                    "Decoder used from two threads at once; give each thread its own Decoder or hold a lock");
            }
        }
        ~Busy() { d_.busy_.store(false); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        PyDecoder& d_;
    };

    // One packet, no more: bytes past its length are an error here (they
    // would be the next packet, silently dropped).
    static void checkOne(const std::uint8_t* data, std::size_t size) {
        if (size == 0) {
            throw py::value_error("packet: empty: " + resultText(ZE_ERR_INPUT_TOO_SHORT));
        }
        const std::size_t length = packetLength(data[0]);
        if (length == 0) {
            throw py::value_error("packet: rate byte " + std::to_string(data[0]) + ": " +
                                  resultText(ZE_ERR_EVRC_INVALID_RATE));
        }
        if (size < length) {
            throw py::value_error("packet: " + std::to_string(size) + " bytes, rate byte " +
                                  std::to_string(data[0]) + " needs " + std::to_string(length) + ": " +
                                  resultText(ZE_ERR_INPUT_TOO_SHORT));
        }
        if (size > length) {
            throw py::value_error("packet: " + std::to_string(size) + " bytes, rate byte " +
                                  std::to_string(data[0]) + " takes " + std::to_string(length) +
                                  " (decode_stream() takes packets back to back)");
        }
    }

    Instance instance_;
    std::atomic<bool> busy_{false};
};

// ---------------------------------------------------------------------------
// Container files

// A file error with the file's name in front: OSError when the system could
// not read it, ValueError when it is no EVRC file.
[[noreturn]] void throwFormatError(const std::string& path, const io::FormatError& e) {
    const std::string message = path + ": " + e.what();
    if (e.kind() == io::FormatError::Kind::Unreadable) {
        throw OsError(message);
    }
    throw py::value_error(message);
}

[[noreturn]] void throwCaptureError(const std::string& path, const rtp::CaptureError& e) {
    std::string reason = e.what();
    if (reason.rfind(path + ": ", 0) == 0) {
        reason.erase(0, path.size() + 2);
    }
    const std::string message = path + ": " + reason;
    if (e.kind() == rtp::CaptureError::Kind::Unreadable) {
        throw OsError(message);
    }
    throw py::value_error(message);
}

// Whether the file starts like a pcap or pcapng capture.
bool isCapture(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::array<std::uint8_t, 4> head{};
    f.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto got = static_cast<std::size_t>(f.gcount());
    return !rtp::captureFileFormat(std::span(head.data(), got)).empty();
}

std::string damageKindKey(io::DamageKind k) {
    switch (k) {
        case io::DamageKind::TruncatedFrame: return "truncated_frame";
        case io::DamageKind::UndefinedFrameType: return "undefined_frame_type";
        case io::DamageKind::QuarterRateFrame: return "quarter_rate_frame";
        case io::DamageKind::ChunkPastEnd: return "chunk_past_end";
        case io::DamageKind::TypeUpperBits: return "type_upper_bits";
        case io::DamageKind::UnknownCodec: return "unknown_codec";
        case io::DamageKind::RateMap: return "rate_map";
        case io::DamageKind::PacketCount: return "packet_count";
        case io::DamageKind::MissingPadByte: return "missing_pad_byte";
        case io::DamageKind::TrailingData: return "trailing_data";
        case io::DamageKind::RiffSize: return "riff_size";
        case io::DamageKind::BoxSize: return "box_size";
        case io::DamageKind::SampleTable: return "sample_table";
        case io::DamageKind::SampleSize: return "sample_size";
        case io::DamageKind::AppendedFile: return "appended_file";
        case io::DamageKind::UnfinishedRecording: return "unfinished_recording";
    }
    return "unknown";
}

// Frame types as stored, by the names the tool uses.
constexpr std::array<const char*, 6> kFrameTypeNames = {"blank", "eighth", "quarter", "half", "full", "erasure"};

py::dict rateDict(const std::array<std::uint64_t, 6>& byType) {
    py::dict d;
    for (std::size_t i = 0; i < byType.size(); ++i) {
        d[kFrameTypeNames[i]] = byType[i];
    }
    return d;
}

struct ContainerResult {
    io::Container container = io::Container::Raw;
    std::optional<io::QcpInfo> qcp;
    std::optional<io::IsoInfo> iso;
    std::vector<io::Damage> damage;
    std::array<std::uint64_t, 6> byType{};
    std::uint64_t frames = 0;
    Samples pcm;
};

// Reads (and, with `decode`, decodes) a container file. Runs without the GIL.
// `track`: the track of a 3GPP2/MP4 file (0: its first EVRC track).
ContainerResult readContainer(const std::string& path, bool decode, bool postfilter, const Books& books,
                              std::uint32_t track) {
    ContainerResult result;
    try {
        // As the tool reads it: files joined end to end are read on as one stream.
        auto reader = std::make_unique<tool::InputReader>(path, std::nullopt, track);
        std::unique_ptr<Instance> instance;
        if (decode) {
            instance = std::make_unique<Instance>(books);
            instance->setPostfilter(postfilter);
        }
        while (const auto p = reader->next()) {
            ++result.frames;
            ++result.byType[p->frameType < 6 ? p->frameType : 0];
            if (instance) {
                instance->decodeAppend(*p, result.pcm);
            }
        }
        result.container = reader->container();
        result.qcp = reader->qcp();
        result.iso = reader->iso();
        result.damage = reader->damage();
    } catch (const io::FormatError& e) {
        throwFormatError(path, e);
    }
    if (result.frames == 0) {
        throw py::value_error(path + ": " + (result.damage.empty() ? "no frames" : "no frame could be read"));
    }
    return result;
}

py::list damageList(const std::vector<io::Damage>& damage) {
    py::list out;
    for (const io::Damage& d : damage) {
        py::dict r;
        r["offset"] = d.offset;
        r["kind"] = damageKindKey(d.kind);
        r["message"] = d.message;
        r["lost_audio"] = d.lostAudio;
        out.append(r);
    }
    return out;
}

py::dict qcpDict(const io::QcpInfo& q) {
    py::dict d;
    d["codec_guid"] = io::guidText(q.codecGuid);
    d["codec_is_evrc"] = q.codecGuid == io::kGuidEvrc;
    d["codec_name"] = q.codecName;
    d["codec_version"] = q.codecVersion;
    d["version"] = std::to_string(q.majorVersion) + "." + std::to_string(q.minorVersion);
    d["samples_per_second"] = q.samplesPerSecond;
    d["samples_per_block"] = q.samplesPerBlock;
    d["bits_per_sample"] = q.bitsPerSample;
    d["bytes_per_packet"] = q.bytesPerPacket;
    d["average_bits_per_second"] = q.averageBitsPerSecond;
    py::dict rateMap;
    for (const auto& [rate, size] : q.rateMap) {
        rateMap[py::int_(rate)] = size;
    }
    d["rate_map"] = rateMap;
    d["variable_rate"] = q.variableRate;
    d["vrat_packets"] = q.haveVrat ? py::object(py::int_(q.vratPackets)) : py::object(py::none());
    d["label"] = q.label;
    d["chunks"] = q.chunks;
    d["data_offset"] = q.dataOffset;
    d["data_size"] = q.dataSize;
    return d;
}

py::dict isoDict(const io::IsoInfo& info) {
    py::dict d;
    d["kind"] = info.kind();
    d["major_brand"] = info.majorBrand;
    d["compatible_brands"] = info.compatibleBrands;
    d["boxes"] = info.boxes;
    d["moov_after_mdat"] = info.moovAfterMdat;
    py::list tracks;
    for (std::size_t i = 0; i < info.tracks.size(); ++i) {
        const io::IsoTrack& t = info.tracks[i];
        py::dict r;
        r["number"] = i + 1;
        r["track_id"] = t.trackId;
        r["handler"] = t.handler;
        r["sample_entry"] = t.sampleEntry;
        r["codec"] = t.codec;
        r["evrc"] = t.evrc;
        r["audio"] = t.audio;
        r["timescale"] = t.timescale;
        r["duration"] = t.duration;
        r["samples"] = t.samples;
        r["channels"] = t.channels;
        r["sample_rate"] = t.sampleRate;
        r["selected"] = i == info.selected;
        r["damage"] = damageList(t.damage);
        tracks.append(r);
    }
    d["tracks"] = tracks;
    return d;
}

py::dict containerDict(const std::string& path, ContainerResult&& r, bool withPcm) {
    py::dict d;
    d["path"] = path;
    d["container"] = std::string(io::containerKey(r.container));
    d["description"] = std::string(io::containerName(r.container));
    d["frames"] = r.frames;
    d["duration"] = static_cast<double>(r.frames) / 50.0;
    d["rates"] = rateDict(r.byType);
    d["damage"] = damageList(r.damage);
    bool lost = false;
    for (const io::Damage& x : r.damage) {
        lost = lost || x.lostAudio;
    }
    d["lost_audio"] = lost;
    d["qcp"] = r.qcp ? py::object(qcpDict(*r.qcp)) : py::object(py::none());
    d["iso"] = r.iso ? py::object(isoDict(*r.iso)) : py::object(py::none());
    if (withPcm) {
        d["pcm"] = toArray(std::move(r.pcm));
    }
    return d;
}

// ---------------------------------------------------------------------------
// Packet captures

struct CaptureOptions {
    rtp::AnalyzeOptions analyze;
    bool postfilter = true;
    bool keepSilence = false;
    Books books;
};

CaptureOptions captureOptions(const py::object& payloadType, const py::object& rtpFormat, const py::object& ssrc,
                              bool postfilter) {
    CaptureOptions o;
    o.postfilter = postfilter;
    if (!payloadType.is_none()) {
        const long pt = payloadType.cast<long>();
        if (pt < 0 || pt > 127) {
            throw py::value_error("payload_type takes 0 to 127, not " + std::to_string(pt));
        }
        o.analyze.payloadType = static_cast<std::uint8_t>(pt);
    }
    if (!rtpFormat.is_none()) {
        const std::string key = rtpFormat.cast<std::string>();
        o.analyze.rtpFormat = rtp::formatFromKey(key);
        if (!o.analyze.rtpFormat) {
            throw py::value_error("unknown RTP payload format '" + key +
                                  "' (bundled, header-free, compact; or EVRC, EVRC0, EVRC1)");
        }
    }
    if (!ssrc.is_none()) {
        const long long v = ssrc.cast<long long>();
        if (v < 0 || v > 0xFFFFFFFFll) {
            throw py::value_error("ssrc takes a 32-bit number, not " + std::to_string(v));
        }
        o.analyze.ssrc = static_cast<std::uint32_t>(v);
    }
    return o;
}

std::string hexSsrc(std::uint32_t ssrc) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", ssrc);
    return text;
}

using rtp::SilenceBudget;

// Decodes each chosen stream with its own instance, silence as zeros.
class CollectSink final : public rtp::FrameSink {
public:
    CollectSink(bool decode, bool postfilter, bool keepSilence, Books books)
        : decode_(decode), postfilter_(postfilter), keepSilence_(keepSilence), books_(std::move(books)) {}

    void add(std::size_t stream) {
        Stream& s = streams_[stream];
        s.budget = SilenceBudget(keepSilence_);
        if (decode_) {
            s.instance = std::make_unique<Instance>(books_);
            s.instance->setPostfilter(postfilter_);
        }
    }
    void frame(std::size_t stream, const io::Packet& packet, rtp::FrameOrigin origin) override {
        Stream& s = streams_.at(stream);
        if (origin == rtp::FrameOrigin::Received) {
            s.budget.audio();
        }
        if (s.instance) {
            s.instance->decodeAppend(packet, s.pcm);
        }
    }
    void silence(std::size_t stream, std::uint64_t frames) override {
        Stream& s = streams_.at(stream);
        const std::uint64_t written = s.budget.allow(frames);
        if (s.instance) {
            s.pcm.resize(s.pcm.size() + written * kSamplesPerFrame, 0);
        }
    }
    // `frames` blank packets, which the decoder conceals.
    void conceal(std::size_t stream, std::uint64_t frames) {
        Stream& s = streams_.at(stream);
        io::Packet blank;
        blank.size = 1;  // rate byte 0: a blank packet
        for (std::uint64_t i = 0; s.instance && i < frames; ++i) {
            s.instance->decodeAppend(blank, s.pcm);
        }
    }
    [[nodiscard]] std::uint64_t silenceLeftOut(std::size_t stream) const { return streams_.at(stream).budget.dropped(); }
    Samples take(std::size_t stream) { return std::move(streams_.at(stream).pcm); }

private:
    struct Stream {
        std::unique_ptr<Instance> instance;
        Samples pcm;
        SilenceBudget budget;
    };
    bool decode_;
    bool postfilter_;
    bool keepSilence_;
    Books books_;
    std::map<std::size_t, Stream> streams_;
};

struct CaptureResult {
    rtp::CaptureReport report;
    std::vector<rtp::StreamResult> results;
    std::map<std::size_t, Samples> pcm;
    std::map<std::size_t, std::uint64_t> silenceLeftOut;  // silent frames the bound left out
};

// Finds the capture's streams and puts each EVRC stream's frames back in
// real time, decoding them with `decode`. Runs without the GIL.
CaptureResult readCaptureFile(const std::string& path, const CaptureOptions& options, bool decode) {
    CaptureResult out;
    try {
        const auto input = rtp::CaptureInput::file(path);
        out.report = rtp::analyzeCapture(input, options.analyze);
        CollectSink sink(decode, options.postfilter, options.keepSilence, options.books);
        rtp::ExtractOptions eo;
        for (const rtp::StreamInfo& s : out.report.streams) {
            if (s.decodable()) {
                eo.streams.push_back(s.index);
                sink.add(s.index);
            }
        }
        if (!eo.streams.empty()) {
            out.results = rtp::extractStreams(input, out.report, eo, sink);
        }
        for (const rtp::StreamResult& r : out.results) {
            if (r.stats.outputFrames == 0 && r.stats.evrcPackets != 0) {
                // Only malformed payloads: each is at least one frame,
                // concealed like every frame that never came (as the tool
                // writes such a stream).
                sink.conceal(r.stream, std::max<std::uint64_t>(1, r.stats.malformed));
            }
            out.silenceLeftOut[r.stream] = sink.silenceLeftOut(r.stream);
            if (decode) {
                out.pcm[r.stream] = sink.take(r.stream);
            }
        }
    } catch (const rtp::CaptureError& e) {
        throwCaptureError(path, e);
    }
    return out;
}

// Why no stream of the capture is decoded.
std::string noStreamText(const rtp::CaptureReport& report, const rtp::AnalyzeOptions& ao) {
    if (report.streams.empty()) {
        return ao.ssrc ? "no RTP stream with SSRC " + hexSsrc(*ao.ssrc) : std::string("no RTP stream found");
    }
    if (report.streams.size() == 1) {
        return "the RTP stream is not EVRC: " + report.streams[0].reason +
               " (payload_type= and rtp_format= name the format by hand)";
    }
    return "none of the " + std::to_string(report.streams.size()) +
           " RTP streams is EVRC (info() tells why; payload_type= and rtp_format= name the format by hand)";
}

// Network trouble that cost audio (as the tool counts it).
bool costAudio(const rtp::StreamStats& st) {
    return st.lost + st.late + st.malformed + st.framesByType[io::kFrameQuarter] != 0;
}

py::dict statsDict(const rtp::StreamStats& st) {
    py::dict d;
    d["packets"] = st.packets;
    d["evrc_packets"] = st.evrcPackets;
    d["other_payload_type"] = st.otherPayloadType;
    d["lost"] = st.lost;
    d["late"] = st.late;
    d["duplicates"] = st.duplicates;
    d["reordered"] = st.reordered;
    d["malformed"] = st.malformed;
    d["payload_warnings"] = st.payloadWarnings;
    d["sequence_restarts"] = st.sequenceRestarts;
    d["jumps"] = st.jumps;
    d["restarts"] = st.restarts;
    d["pauses"] = st.pauses;
    std::array<std::uint64_t, 6> byType{};
    std::copy(std::begin(st.framesByType), std::end(st.framesByType), byType.begin());
    d["frames_by_type"] = rateDict(byType);
    d["late_frames"] = st.lateFrames;
    d["duplicate_frames"] = st.duplicateFrames;
    d["missing_frames"] = st.missingFrames;
    d["pause_frames"] = st.pauseFrames;
    d["silence_frames"] = st.silenceFrames;
    d["skipped_frames"] = st.skippedFrames;
    d["output_frames"] = st.outputFrames;
    d["lost_audio"] = costAudio(st);
    d["warnings"] = st.warnings;
    d["warnings_suppressed"] = st.warningsSuppressed;
    return d;
}

py::dict streamDict(const rtp::StreamInfo& s) {
    py::dict d;
    d["index"] = s.index;
    d["ssrc"] = s.ssrc;
    d["source"] = s.src.toString();
    d["destination"] = s.dst.toString();
    d["payload_type"] = s.payloadType;
    d["packets"] = s.packets;
    d["lost"] = s.lost;
    d["duration"] = s.durationSeconds();
    d["evrc"] = s.decodable();
    d["format"] = s.format ? py::object(py::str(std::string(rtp::formatKey(*s.format)))) : py::object(py::none());
    d["format_source"] = std::string(rtp::formatSourceName(s.source));
    d["confidence"] = s.confidence;
    d["reason"] = s.reason;
    return d;
}

// The capture as a list of stream records (EVRC streams only), each with
// its samples when decoded.
py::list streamList(CaptureResult& r) {
    py::list out;
    for (const rtp::StreamResult& res : r.results) {
        py::dict d = streamDict(r.report.streams[res.stream]);
        py::dict stats = statsDict(res.stats);
        stats["silence_left_out_frames"] = r.silenceLeftOut[res.stream];
        d["stats"] = stats;
        d["frames"] = res.stats.outputFrames;
        d["name"] = r.report.streams[res.stream].fileStem();
        auto found = r.pcm.find(res.stream);
        if (found != r.pcm.end()) {
            d["pcm"] = toArray(std::move(found->second));
        }
        out.append(d);
    }
    return out;
}

py::dict captureSummary(const std::string& path, const CaptureResult& r) {
    const rtp::CaptureSummary& c = r.report.capture;
    py::dict d;
    d["path"] = path;
    d["container"] = c.fileFormat;
    d["description"] = c.fileFormat + " packet capture";
    d["link_type"] = c.linkTypeName;
    d["records"] = c.records;
    d["udp"] = c.udp;
    d["tcp"] = c.tcp;
    d["rtcp_packets"] = r.report.rtcpPackets;
    d["sip_messages"] = r.report.sipMessages;
    d["read_error"] = c.readError ? py::object(py::str(*c.readError)) : py::object(py::none());
    d["warnings"] = r.report.warnings;
    return d;
}

// Everything a capture's info() or decode gives: the summary, the EVRC
// streams (with samples when decoded), every RTP stream found.
py::dict captureDict(const std::string& path, CaptureResult&& r, const CaptureOptions& options) {
    py::dict d = captureSummary(path, r);
    py::list all;
    for (const rtp::StreamInfo& s : r.report.streams) {
        all.append(streamDict(s));
    }
    d["rtp_streams"] = all;
    std::array<std::uint64_t, 6> byType{};
    std::uint64_t frames = 0;
    bool lost = r.report.capture.readError.has_value();
    py::list damage;
    for (const rtp::StreamResult& res : r.results) {
        const rtp::StreamInfo& s = r.report.streams[res.stream];
        for (std::size_t i = 0; i < byType.size(); ++i) {
            byType[i] += res.stats.framesByType[i];
        }
        frames += res.stats.outputFrames;
        for (const std::string& w : res.stats.warnings) {
            py::dict x;
            x["stream"] = s.index;
            x["ssrc"] = s.ssrc;
            x["message"] = w;
            damage.append(x);
        }
        lost = lost || costAudio(res.stats);
    }
    d["frames"] = frames;
    d["duration"] = static_cast<double>(frames) / 50.0;
    d["rates"] = rateDict(byType);
    d["damage"] = damage;
    d["lost_audio"] = lost;
    d["no_stream_reason"] =
        r.results.empty() ? py::object(py::str(noStreamText(r.report, options.analyze))) : py::object(py::none());
    d["streams"] = streamList(r);
    return d;
}

// Reads one file of any kind the package knows; with `decode`, decodes it.
py::dict readFile(const std::string& path, bool decode, bool postfilter, const py::object& payloadType,
                  const py::object& rtpFormat, const py::object& ssrc, const Books& books, std::uint32_t track,
                  bool keepSilence) {
    CaptureOptions options = captureOptions(payloadType, rtpFormat, ssrc, postfilter);
    options.books = books;
    options.keepSilence = keepSilence;
    bool capture = false;
    ContainerResult container;
    CaptureResult captured;
    {
        py::gil_scoped_release unlocked;
        capture = isCapture(path);
        if (capture) {
            captured = readCaptureFile(path, options, decode);
        } else {
            container = readContainer(path, decode, postfilter, books, track);
        }
    }
    if (capture) {
        return captureDict(path, std::move(captured), options);
    }
    return containerDict(path, std::move(container), decode);
}

}  // namespace

void bind(py::module_& m) {
    // The docstrings below start with their own signature lines.
    py::options options;
    options.disable_function_signatures();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const OsError& e) {
            PyErr_SetString(PyExc_OSError, e.what());
        }
    });

    py::class_<PyCodebookSet, std::shared_ptr<PyCodebookSet>>(m, "CodebookSet", R"doc(
A complete set of codebook tables, loaded at run time and checked by every
rule a complete build applies (make one with zeevrc.load_codebooks). It is
immutable: any number of decoders, on any threads, share one set; it lives
as long as anything decoding with it.
)doc");
    m.def("parse_codebooks", [](const py::bytes& text) {
              const std::string_view view(text);
              std::shared_ptr<PyCodebookSet> set;
              {
                  py::gil_scoped_release unlocked;
                  set = std::make_shared<PyCodebookSet>(view);
              }
              return set;
          },
          py::arg("text"),
          "parse_codebooks(text) -> CodebookSet\n\n"
          "A CodebookSet from a codebook file's bytes; ValueError with the first problem.");

    m.def("read_file", &readFile, py::arg("path"), py::arg("decode"), py::arg("postfilter"),
          py::arg("payload_type"), py::arg("rtp_format"), py::arg("ssrc"), py::arg("codebooks"), py::arg("track"),
          py::arg("keep_silence"),
          "read_file(path, decode, postfilter, payload_type, rtp_format, ssrc, codebooks, track, keep_silence)"
          " -> dict\n\n"
          "Reads a container file or packet capture into a dict; see zeevrc.info and zeevrc.decode_file.");
    m.def("is_capture", [](const std::string& path) { return isCapture(path); }, py::arg("path"),
          "is_capture(path) -> bool\n\nWhether the file starts like a pcap or pcapng capture.");
    m.def("codebooks_complete", []() { return zeEVRCDecCodebooks() != 0; },
          "codebooks_complete() -> bool\n\nTrue if the library was built with the complete codebook tables.");
    m.attr("SAMPLE_RATE") = kSampleRate;
    m.attr("SAMPLES_PER_FRAME") = kSamplesPerFrame;

    py::class_<PyDecoder>(m, "Decoder", R"doc(
Decoder(postfilter=True, codebooks=None)

One EVRC decoder instance: decodes packets in transmission order and keeps
the decoder state (filter memories, concealment history) from one call to
the next, exactly as one C instance does.

A packet is one rate byte (0 blank/lost, 1 eighth, 3 half, 4 full rate)
followed by its payload: 1, 3, 11 or 23 bytes in all. Every valid packet
gives 160 samples (20 ms at 8000 Hz) as a numpy.int16 array; damaged or
lost frames are concealed, not reported as errors.

codebooks: None for the tables compiled into the library, or a CodebookSet
(zeevrc.Decoder also takes a codebook file's path or text).

A Decoder must not be used from two threads at once: hold a lock, or give
each thread its own Decoder (separate decoders run in parallel, the GIL is
released while decoding). A second thread entering a busy Decoder gets
RuntimeError.
)doc")
        .def(py::init<bool, std::shared_ptr<PyCodebookSet>>(), py::arg("postfilter") = true,
             py::arg("codebooks") = nullptr)
        .def("decode", &PyDecoder::decode, py::arg("packet"), R"doc(
decode(packet) -> numpy.ndarray

Decodes one packet (a bytes-like object: rate byte and payload, nothing
more) into 160 samples, numpy.int16. Raises ValueError with the library's
message for a rate byte other than 0, 1, 3, 4, a packet shorter than its
rate needs, or bytes beyond the packet (use decode_stream for packets back
to back), and TypeError for an object that is not bytes-like (str
included). A failing call leaves the decoder as it was.
)doc")
        .def("decode_stream", &PyDecoder::decodeStream, py::arg("data"), R"doc(
decode_stream(data) -> numpy.ndarray

Decodes packets held back to back (rate byte, payload, rate byte, ...):
160 samples per packet, in one numpy.int16 array. The whole of `data` is
checked before anything is decoded: a bad rate byte or a packet cut off at
the end raises ValueError (naming the byte offset) and leaves the decoder
as it was. Empty data gives an empty array.
)doc")
        .def_property("postfilter", &PyDecoder::postfilter, &PyDecoder::setPostfilter, R"doc(
The adaptive postfilter switch (True after creation unless postfilter=False
was given). A change applies from the next packet.
)doc")
        .def_property_readonly("codebooks", &PyDecoder::codebooks, R"doc(
The tables this decoder decodes with: "provisional" or "complete" (compiled
into the library), or "loaded" (a CodebookSet).
)doc");
}

}  // namespace zeevrc::python

PYBIND11_MODULE(_zeevrc, m) {
    m.doc() = "The compiled part of the zeevrc package; use zeevrc instead.";
    zeevrc::python::bind(m);
}
