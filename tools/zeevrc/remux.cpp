// zeevrc remux: the same packets in another container.
#include <algorithm>
#include <fstream>

#include "capture.h"
#include "commands.h"
#include "output_file.h"
#include "zeevrc/io/writer.h"

namespace zeevrc::tool {

int runRemux(const RemuxOptions& o, Console& console) {
    const std::optional<io::Container> forced = inputFormat(o.inputFormat);
    std::string key = o.outputFormat;
    if (key.empty()) {
        key = std::filesystem::path(o.output).extension().string();
        key = key.empty() ? key : key.substr(1);
        if (key.empty() || !io::containerFromKey(key)) {
            throw UsageError("cannot tell the container from the name " + o.output +
                             "; --output-format names it (evrc, qcp, 3g2, raw)");
        }
    }
    const std::optional<io::Container> out = io::containerFromKey(key);
    if (!out) {
        throw UsageError("unknown output format '" + key + "' (evrc, qcp, 3g2, raw)");
    }
    std::error_code ec;
    if (std::filesystem::equivalent(o.input, o.output, ec)) {
        throw UsageError(o.input + ": the output would replace the input");
    }

    if (readAsCapture(o.input, o.inputFormat)) {
        console.error(fileMessage(o.input, "a packet capture: remux copies EVRC files; 'zeevrc decode' writes a "
                                           "capture's streams"));
        return kExitError;
    }
    std::unique_ptr<io::PacketReader> reader;
    try {
        reader = io::openFile(o.input, forced, o.track);
    } catch (const io::FormatError& e) {
        console.error(fileMessage(o.input, formatErrorText(e, forced.has_value())));
        return kExitError;
    }
    if (const auto why = trackMismatch(*reader, o.track)) {
        console.error(fileMessage(o.input, *why));
        return kExitError;
    }
    if (const auto note = severalEvrcTracks(*reader, o.track)) {
        console.warning(fileMessage(o.input, "note: " + *note));
    }
    if (!o.overwrite && pathExists(o.output)) {
        console.error(fileMessage(o.output, "already exists (use -y to overwrite)"));
        return kExitError;
    }
    try {
        TempOutput temp(o.output);
        std::ofstream file(temp.tempPath(), std::ios::binary | std::ios::trunc);
        auto writer = io::makeWriter(*out, file);
        std::size_t shown = 0;
        while (const auto p = reader->next()) {
            if (interrupted()) {
                console.error(fileMessage(o.input, "interrupted; " + o.output + " not written"));
                return kExitInterrupted;
            }
            writer->write(p->data());
            for (; shown < reader->damage().size(); ++shown) {
                console.warning(fileMessage(o.input, "warning: " + damageText(reader->damage()[shown])));
            }
        }
        for (; shown < reader->damage().size(); ++shown) {
            console.warning(fileMessage(o.input, "warning: " + damageText(reader->damage()[shown])));
        }
        if (interrupted()) {
            console.error(fileMessage(o.input, "interrupted; " + o.output + " not written"));
            return kExitInterrupted;
        }
        if (writer->packets() == 0) {
            console.error(fileMessage(o.input, reader->damage().empty() ? "no frames" : "no frame could be read"));
            return kExitError;
        }
        writer->finish();
        file.close();
        if (!file) {
            throw std::runtime_error("write failed");
        }
        temp.commit(o.overwrite);
    } catch (const io::FormatError& e) {
        console.error(fileMessage(o.input, e.what()));
        return kExitError;
    } catch (const std::exception& e) {
        console.error(fileMessage(o.output, e.what()));
        return kExitError;
    }
    const auto& d = reader->damage();
    return std::any_of(d.begin(), d.end(), [](const io::Damage& x) { return x.lostAudio; }) ? kExitDamaged
                                                                                            : kExitOk;
}

}  // namespace zeevrc::tool
