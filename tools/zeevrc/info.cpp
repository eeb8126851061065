// zeevrc info: what a file is, without decoding it; for a packet capture,
// its RTP streams (capture.cpp).
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "commands.h"
#include "input_reader.h"

namespace zeevrc::tool {

namespace {

std::string rateMapText(const io::QcpInfo& q) {
    std::string s;
    for (const auto& [rate, size] : q.rateMap) {
        s += (s.empty() ? "" : ", ") + std::string("rate ") + std::to_string(rate) + ": " +
             std::to_string(size) + " bytes";
    }
    return s.empty() ? "empty" : s;
}

std::string chunkList(const io::QcpInfo& q) {
    std::string s;
    for (const std::string& c : q.chunks) {
        s += (s.empty() ? "'" : ", '") + printable(c) + "'";
    }
    return s;
}

// Reads every packet (of an io::PacketReader or an InputReader); false
// (with the error shown) on a read error.
template <typename Reader>
bool countAll(const std::string& in, Reader& reader, FrameCounts& counts, Console& console) {
    try {
        while (const auto p = reader.next()) {
            counts.addPacket(*p);
        }
    } catch (const io::FormatError& e) {
        console.error(fileMessage(in, e.what()));
        return false;
    }
    return true;
}

// Frames, rates and damage of one stream, indented; whether audio was lost.
bool streamText(std::ostringstream& s, const std::string& indent, const FrameCounts& counts,
                const std::vector<io::Damage>& damage) {
    s << indent << "frames       " << counts.frames << " (" << durationText(counts.seconds()) << ")\n";
    s << indent << "rates        " << rateHistogram(counts) << "\n";
    bool lost = false;
    if (damage.empty()) {
        s << indent << "damage       none\n";
    } else {
        s << indent << "damage       " << damage.size() << " problem" << (damage.size() == 1 ? "" : "s") << ":\n";
        for (const io::Damage& d : damage) {
            s << indent << "  " << damageText(d) << (d.lostAudio ? "" : " (no audio lost)") << "\n";
            lost = lost || d.lostAudio;
        }
    }
    return lost;
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) {
        s += (s.empty() ? "'" : ", '") + printable(i) + "'";
    }
    return s;
}

std::string trackLine(const io::IsoTrack& t) {
    std::ostringstream s;
    s << (t.handler.empty() ? std::string("no handler") : printable(t.handler)) << ", " << printable(t.codec);
    if (!t.sampleEntry.empty()) {
        s << " ('" << printable(t.sampleEntry) << "'";
        if (!t.vendor.empty()) {
            s << ", vendor \"" << printable(t.vendor) << "\", decoder version " << int(t.decoderVersion) << ", "
              << int(t.framesPerSample) << " frame" << (t.framesPerSample == 1 ? "" : "s") << " per sample";
        }
        if (t.objectType != 0) {
            s << ", object type 0x" << std::hex << std::uppercase << int(t.objectType) << std::dec;
        }
        s << ")";
    }
    if (t.audio) {
        s << ", " << t.channels << " channel" << (t.channels == 1 ? "" : "s") << ", " << t.sampleRate << " Hz";
    }
    if (t.timescale != 0) {
        s << ", " << durationText(static_cast<double>(t.duration) / t.timescale);
    }
    s << ", " << t.samples << " sample" << (t.samples == 1 ? "" : "s") << " in " << t.chunks << " chunk"
      << (t.chunks == 1 ? "" : "s") << ", " << t.sampleBytes << " bytes";
    if (t.trackId != 0) {
        s << ", track ID " << t.trackId;
    }
    if (t.editList) {
        s << ", edit list (not applied)";
    }
    return s.str();
}

// A 3GPP2/MP4 file: its boxes and every track; the EVRC tracks read one
// by one (`reader` reads the default one). Without an EVRC track, `reader`
// is null and the listing is followed by the error.
int infoIso(const std::string& in, const io::IsoStructure& file, InputReader* reader, Console& console) {
    const io::IsoInfo& iso = reader != nullptr ? *reader->iso() : file.info;
    std::ostringstream s;
    s << printable(inputName(in)) << ":\n";
    s << "  container    " << io::containerName(io::Container::Iso) << ": " << iso.kind();
    if (!iso.majorBrand.empty()) {
        s << ", brand '" << printable(iso.majorBrand) << "' version " << iso.minorVersion << ", compatible "
          << (iso.compatibleBrands.empty() ? "none" : quotedList(iso.compatibleBrands));
    }
    s << "\n";
    s << "  boxes        " << quotedList(iso.boxes) << (iso.moovAfterMdat ? " (moov after the media data)" : "")
      << "\n";
    int status = kExitOk;
    for (std::size_t i = 0; i < iso.tracks.size(); ++i) {
        const io::IsoTrack& t = iso.tracks[i];
        const bool selected = reader != nullptr && i == iso.selected;
        s << "  track " << (i + 1) << (i + 1 < 10 ? "      " : "     ") << trackLine(t)
          << (selected ? "; EVRC, decoded by default" : t.evrc ? "; EVRC (--track " + std::to_string(i + 1) + ")" : "")
          << "\n";
        if (!t.evrc) {
            for (const io::Damage& d : t.damage) {
                s << "    damage     " << damageText(d) << "\n";
            }
            continue;
        }
        FrameCounts counts;
        std::vector<io::Damage> damage;
        if (selected) {
            if (!countAll(in, *reader, counts, console)) {
                return kExitError;
            }
            damage = reader->damage();
        } else {
            std::unique_ptr<io::PacketReader> other;
            try {
                other = io::openFile(in, io::Container::Iso, static_cast<std::uint32_t>(i + 1));
            } catch (const io::FormatError& e) {
                s << "    error      " << printable(e.what()) << "\n";
                status = worseStatus(status, kExitError);
                continue;
            }
            if (!countAll(in, *other, counts, console)) {
                return kExitError;
            }
            damage = other->damage();
        }
        const bool lost = streamText(s, "    ", counts, damage);
        if (counts.frames == 0 && selected) {
            status = worseStatus(status, kExitError);
        } else if (lost) {
            status = worseStatus(status, kExitDamaged);
        }
    }
    if (reader == nullptr) {
        for (const io::Damage& d : file.damage) {
            s << "  damage       " << damageText(d) << "\n";
        }
    }
    console.output(s.str(), false);
    return status;
}

bool isIsoFile(const std::string& in, std::optional<io::Container> forced) {
    if (forced) {
        return *forced == io::Container::Iso;
    }
    std::ifstream f(in, std::ios::binary);
    std::array<char, io::ByteSource::kWindow> head{};
    f.read(head.data(), head.size());
    try {
        return io::detectContainer(std::span(reinterpret_cast<const std::uint8_t*>(head.data()),
                                             static_cast<std::size_t>(f.gcount()))) == io::Container::Iso;
    } catch (const io::FormatError&) {
        return false;
    }
}

int infoOne(const std::string& in, std::optional<io::Container> forced, Console& console) {
    std::unique_ptr<InputReader> reader;
    try {
        reader = std::make_unique<InputReader>(in, forced);
    } catch (const io::FormatError& e) {
        // A 3GPP2/MP4 file without EVRC: its tracks are still described.
        if (e.kind() == io::FormatError::Kind::NotEvrc && isIsoFile(in, forced)) {
            try {
                (void)infoIso(in, io::describeIsoFile(in), nullptr, console);
            } catch (const io::FormatError&) {
            }
        }
        console.error(fileMessage(in, formatErrorText(e, forced.has_value())));
        return kExitError;
    }
    if (reader->iso()) {
        const int status = infoIso(in, {}, reader.get(), console);
        if (status == kExitError) {
            console.error(fileMessage(in, "no frame could be read"));
        }
        return status;
    }
    FrameCounts counts;
    if (!countAll(in, *reader, counts, console)) {
        return kExitError;
    }

    std::ostringstream s;
    s << printable(inputName(in)) << ":\n";
    s << "  container    " << io::containerName(reader->container()) << "\n";
    if (const auto& q = reader->qcp()) {
        s << "  codec        " << (q->codecGuid == io::kGuidEvrc ? "EVRC" : "unknown (read as EVRC)") << ", GUID "
          << io::guidText(q->codecGuid) << ", \"" << printable(q->codecName) << "\", codec version " << q->codecVersion
          << "\n";
        s << "  format       version " << int(q->majorVersion) << "." << int(q->minorVersion) << ", "
          << q->samplesPerSecond << " Hz, " << q->samplesPerBlock << " samples per packet, " << q->bitsPerSample
          << " bits per sample, " << q->bytesPerPacket << " bytes per packet at most, "
          << q->averageBitsPerSecond << " bit/s on average\n";
        s << "  rate map     " << rateMapText(*q) << "\n";
        s << "  packets      " << (q->variableRate ? "variable rate" : "fixed rate");
        if (q->haveVrat) {
            s << ", " << q->vratPackets << " by the vrat chunk";
        } else {
            s << " (no vrat chunk)";
        }
        s << "\n";
        if (!q->label.empty()) {
            s << "  label        \"" << printable(q->label) << "\"\n";
        }
        s << "  chunks       " << chunkList(*q) << "\n";
        s << "  data         " << q->dataSize << " bytes at offset " << q->dataOffset << "\n";
    } else {
        s << "  codec        EVRC\n";
    }
    if (reader->parts() > 1) {
        s << "  joined       " << reader->parts() << " files end to end, read as one stream\n";
    }
    const auto& damage = reader->damage();
    const bool lost = streamText(s, "  ", counts, damage);
    console.output(s.str(), false);
    if (counts.frames == 0) {
        console.error(fileMessage(in, damage.empty() ? "no frames" : "no frame could be read"));
        return kExitError;
    }
    return lost ? kExitDamaged : kExitOk;
}

}  // namespace

int runInfo(const InfoOptions& o, Console& console) {
    const std::optional<io::Container> forced = inputFormat(o.inputFormat);
    const rtp::AnalyzeOptions analyze = analyzeOptions(o.rtp);
    if (codebooksFileNamed(o.codebooks) == "-" && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end()) {
        throw UsageError("standard input cannot be both an input and the codebook file");
    }
    // Info decodes nothing, but checks the tables a decode would use and
    // names them first, so that a bad file shows before any decode.
    try {
        const CodebookChoice codebooks = chooseCodebooks(o.codebooks);
        if (codebooks.loaded() != nullptr) {
            console.output("codebooks: " + codebooks.description() + "\n", false);
        }
    } catch (const std::runtime_error& e) {
        showCodebooksError(console, e.what());
        return kExitError;
    }
    int status = kExitOk;
    for (std::string in : o.inputs) {
        if (in == "-") {
            in = spoolStandardInput();
        }
        const int one = readAsCapture(in, o.inputFormat) ? infoCapture(in, analyze, o.stats, console)
                                                         : infoOne(in, forced, console);
        status = worseStatus(status, one);
        if (interrupted()) {
            return kExitInterrupted;
        }
    }
    return status;
}

}  // namespace zeevrc::tool
