// zeevrc info: what a file is, without decoding it; for a packet capture,
// its RTP streams (capture.cpp).
#include <sstream>

#include "capture.h"
#include "commands.h"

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
        s += (s.empty() ? "'" : ", '") + c + "'";
    }
    return s;
}

int infoOne(const std::string& in, std::optional<io::Container> forced, Console& console) {
    std::unique_ptr<io::PacketReader> reader;
    try {
        reader = io::openFile(in, forced);
    } catch (const io::FormatError& e) {
        console.error(fileMessage(in, formatErrorText(e, forced.has_value())));
        return kExitError;
    }
    FrameCounts counts;
    try {
        while (const auto p = reader->next()) {
            counts.addPacket(*p);
        }
    } catch (const io::FormatError& e) {
        console.error(fileMessage(in, e.what()));
        return kExitError;
    }

    std::ostringstream s;
    s << in << ":\n";
    s << "  container    " << io::containerName(reader->container()) << "\n";
    if (const auto& q = reader->qcp()) {
        s << "  codec        " << (q->codecGuid == io::kGuidEvrc ? "EVRC" : "unknown (read as EVRC)") << ", GUID "
          << io::guidText(q->codecGuid) << ", \"" << q->codecName << "\", codec version " << q->codecVersion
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
            s << "  label        \"" << q->label << "\"\n";
        }
        s << "  chunks       " << chunkList(*q) << "\n";
        s << "  data         " << q->dataSize << " bytes at offset " << q->dataOffset << "\n";
    } else {
        s << "  codec        EVRC\n";
    }
    s << "  frames       " << counts.frames << " (" << durationText(counts.seconds()) << ")\n";
    s << "  rates        " << rateHistogram(counts) << "\n";
    const auto& damage = reader->damage();
    bool lost = false;
    if (damage.empty()) {
        s << "  damage       none\n";
    } else {
        s << "  damage       " << damage.size() << " problem" << (damage.size() == 1 ? "" : "s") << ":\n";
        for (const io::Damage& d : damage) {
            s << "    " << damageText(d) << (d.lostAudio ? "" : " (no audio lost)") << "\n";
            lost = lost || d.lostAudio;
        }
    }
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
    // Info decodes nothing, but checks the tables a decode would use and
    // names them first, so that a bad file shows before any decode.
    try {
        const CodebookChoice codebooks = chooseCodebooks(o.codebooks);
        if (codebooks.loaded() != nullptr) {
            console.output("codebooks: " + codebooks.description() + "\n", false);
        }
    } catch (const std::runtime_error& e) {
        console.error(e.what());
        return kExitError;
    }
    int status = kExitOk;
    for (const std::string& in : o.inputs) {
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
