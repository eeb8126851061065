#include <algorithm>
#include <csignal>
#include <cstdio>

#include "commands.h"

namespace zeevrc::tool {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void onInterrupt(int) { gInterrupted = 1; }

int rank(int status) noexcept {
    switch (status) {
        case kExitOk: return 0;
        case kExitDamaged: return 1;
        case kExitError: return 2;
        case kExitUsage: return 3;
        default: return 4;  // interrupted
    }
}

}  // namespace

int worseStatus(int a, int b) noexcept { return rank(a) >= rank(b) ? a : b; }

void installInterruptHandler() {
    struct sigaction sa{};
    // The first signal asks for a clean stop at the next frame; a second
    // one (say, while a pipe stalls) ends the program at once, which can
    // leave only a hidden temporary file, never a partial target.
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool interrupted() noexcept { return gInterrupted != 0; }

bool isCaptureFormat(const std::string& name) noexcept { return name == "pcap" || name == "pcapng"; }

std::optional<io::Container> inputFormat(const std::string& name) {
    if (name == "auto" || isCaptureFormat(name)) {
        return std::nullopt;
    }
    const std::optional<io::Container> c = io::containerFromKey(name);
    if (!c) {
        throw UsageError("unknown input format '" + name + "' (auto, evrc, qcp, raw, 3g2, pcap)");
    }
    return c;
}

std::string formatErrorText(const io::FormatError& e, bool forced) {
    std::string s = e.what();
    if (e.kind() == io::FormatError::Kind::Unrecognized && !forced) {
        s += "; --input-format names the format";
    }
    return s;
}

std::optional<std::string> trackMismatch(const io::PacketReader& reader, std::uint32_t track) {
    if (track == 0 || reader.container() == io::Container::Iso) {
        return std::nullopt;
    }
    return "--track " + std::to_string(track) + ": a " + std::string(io::containerName(reader.container())) +
           " has no tracks (only 3GPP2/MP4 files do)";
}

std::optional<std::string> severalEvrcTracks(const io::PacketReader& reader, std::uint32_t track) {
    const auto& iso = reader.iso();
    if (!iso || track != 0) {
        return std::nullopt;
    }
    const auto evrc =
        std::count_if(iso->tracks.begin(), iso->tracks.end(), [](const io::IsoTrack& t) { return t.evrc; });
    if (evrc < 2) {
        return std::nullopt;
    }
    return std::to_string(evrc) + " EVRC tracks; reading track " + std::to_string(iso->selected + 1) +
           " (--track N picks another)";
}

std::string damageText(const io::Damage& d) {
    return "byte " + std::to_string(d.offset) + ": " + d.message;
}

std::string rateHistogram(const FrameCounts& c) {
    std::string s = "full " + std::to_string(c.byType[4]) + ", half " + std::to_string(c.byType[3]) +
                    ", eighth " + std::to_string(c.byType[1]) + ", blank " + std::to_string(c.byType[0]);
    if (c.byType[5] != 0) {
        s += ", erasure " + std::to_string(c.byType[5]);
    }
    if (c.byType[2] != 0) {
        s += ", quarter-rate " + std::to_string(c.byType[2]);
    }
    return s;
}

std::string durationText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", seconds);
    return buf;
}

}  // namespace zeevrc::tool
