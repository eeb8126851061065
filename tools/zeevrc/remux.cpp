// zeevrc remux: the same packets in another container.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "commands.h"
#include "input_reader.h"
#include "output_file.h"
#include "zeevrc/io/writer.h"

namespace zeevrc::tool {

int runRemux(const RemuxOptions& given, Console& console) {
    RemuxOptions o = given;
    if (o.input == "-") {
        o.input = spoolStandardInput();
    }
    const bool toStdout = o.output == "-";
    const std::string outName = toStdout ? std::string("standard output") : o.output;
    const std::optional<io::Container> forced = inputFormat(o.inputFormat);
    std::string key = o.outputFormat;
    if (key.empty() && toStdout) {
        throw UsageError("remux to standard output needs --output-format (evrc, qcp, 3g2, raw)");
    }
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
    if (toStdout && ::isatty(STDOUT_FILENO) != 0) {
        throw UsageError("standard output is a terminal: packets are not written there (redirect it)");
    }
    if (!toStdout && samePlace(o.input, o.output)) {
        throw UsageError(inputName(o.input) + ": the output would replace the input");
    }

    if (readAsCapture(o.input, o.inputFormat)) {
        console.error(fileMessage(o.input, "a packet capture: remux copies EVRC files; 'zeevrc decode' writes a "
                                           "capture's streams"));
        return kExitError;
    }
    std::unique_ptr<InputReader> reader;
    try {
        reader = std::make_unique<InputReader>(o.input, forced, o.track);
    } catch (const io::FormatError& e) {
        console.error(fileMessage(o.input, formatErrorText(e, forced.has_value())));
        return kExitError;
    }
    if (const auto why = trackMismatch(reader->container(), o.track)) {
        console.error(fileMessage(o.input, *why));
        return kExitError;
    }
    if (const auto note = severalEvrcTracks(reader->iso(), o.track)) {
        console.warning(fileMessage(o.input, "note: " + *note));
    }
    if (!toStdout && !o.overwrite && needsOverwrite(o.output)) {
        console.error(fileMessage(o.output, "already exists (use -y to overwrite)"));
        return kExitError;
    }
    try {
        // A regular file is written through a stream on the temporary file;
        // standard output, a FIFO or a device get the container assembled in
        // memory (QCP needs to go back for its sizes), then written out.
        std::unique_ptr<TempOutput> temp;
        int outFd = STDOUT_FILENO;
        if (!toStdout) {
            temp = std::make_unique<TempOutput>(o.output);
            outFd = temp->fd();
        }
        std::unique_ptr<std::ostream> stream;
        std::ostringstream* memory = nullptr;
        if (temp && !temp->inPlace()) {
            stream = std::make_unique<std::ofstream>(temp->tempPath(), std::ios::binary | std::ios::trunc);
        } else {
            auto m = std::make_unique<std::ostringstream>();
            memory = m.get();
            stream = std::move(m);
        }
        std::ostream& file = *stream;
        if (!file) {
            throw std::runtime_error("cannot write: " + std::string(std::strerror(errno)));
        }
        auto writer = io::makeWriter(*out, file);
        std::size_t shown = 0;
        while (const auto p = reader->next()) {
            if (interrupted()) {
                console.error(fileMessage(o.input, "interrupted; " + outName + " not written"));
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
            console.error(fileMessage(o.input, "interrupted; " + outName + " not written"));
            return kExitInterrupted;
        }
        if (writer->packets() == 0) {
            console.error(fileMessage(o.input, reader->damage().empty() ? "no frames" : "no frame could be read"));
            return kExitError;
        }
        writer->finish();
        file.flush();
        if (!file) {
            throw std::runtime_error("write failed: " + std::string(std::strerror(errno != 0 ? errno : EIO)));
        }
        if (memory != nullptr) {
            const std::string bytes = memory->str();
            FdWriter w(outFd);
            w.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            w.flush();
        } else {
            auto& f = static_cast<std::ofstream&>(file);
            f.close();
            if (!f) {
                throw std::runtime_error("write failed: " + std::string(std::strerror(errno != 0 ? errno : EIO)));
            }
        }
        if (temp) {
            temp->commit(o.overwrite);
        }
    } catch (const io::FormatError& e) {
        console.error(fileMessage(o.input, e.what()));
        return kExitError;
    } catch (const std::exception& e) {
        console.error(fileMessage(outName, e.what()));
        return kExitError;
    }
    const auto& d = reader->damage();
    return std::any_of(d.begin(), d.end(), [](const io::Damage& x) { return x.lostAudio; }) ? kExitDamaged
                                                                                            : kExitOk;
}

}  // namespace zeevrc::tool
