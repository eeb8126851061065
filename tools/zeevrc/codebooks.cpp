// zeevrc codebooks: check a codebook file without building anything, and
// write out the tables this build was compiled with in the same format.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sstream>

#include "codebook_file.h"
#include "commands.h"
#include "compiled_tables.h"
#include "output_file.h"

namespace zeevrc::tool {

namespace cf = codebook_file;

// The whole content of `path` ("-": standard input).
std::string readAll(const std::string& path) {
    const bool stdinput = path == "-";
    const int fd = stdinput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error(std::strerror(errno));
    }
    std::string text;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const int err = errno;
        if (!stdinput) {
            ::close(fd);
        }
        if (n < 0) {
            throw std::runtime_error(std::strerror(err));
        }
        return text;
    }
}

namespace {

std::string compiledDescription() {
    return Decoder::completeCodebooks() ? "complete (compiled in)" : "provisional (compiled in)";
}

}  // namespace

std::string CodebookChoice::description() const {
    return set ? "complete (loaded from " + file + ")" : compiledDescription();
}

std::string codebooksFileNamed(const std::string& option) {
    if (!option.empty()) {
        return option;
    }
    const char* env = std::getenv(kCodebooksEnvironment);
    return env != nullptr ? std::string(env) : std::string();
}

CodebookChoice chooseCodebooks(const std::string& option) {
    CodebookChoice choice;
    choice.file = codebooksFileNamed(option);
    if (choice.file.empty()) {
        return choice;
    }
    choice.fromEnvironment = option.empty();
    const std::string origin = choice.fromEnvironment ? std::string(" (named by ") + kCodebooksEnvironment + ")"
                                                      : std::string();
    const std::string name = choice.file == "-" ? std::string("standard input") : choice.file;
    std::string text;
    try {
        text = readAll(choice.file);
    } catch (const std::exception& e) {
        throw std::runtime_error("zeevrc: " + name + origin + ": " + e.what() + "; nothing decoded");
    }
    try {
        choice.set = std::make_unique<CodebookSet>(text);
    } catch (const CodebookSetError& e) {
        // The library reports "LINE:COLUMN: what" of the first problem.
        const std::string& reason = e.reason();
        const bool placed = !reason.empty() && reason.front() >= '0' && reason.front() <= '9';
        throw std::runtime_error("zeevrc: " + name + (placed ? ":" : ": ") + reason + "\nzeevrc: " + name + origin +
                                 " is not a valid codebook file; nothing decoded ('zeevrc codebooks check " +
                                 name + "' lists every problem)");
    }
    return choice;
}

void showCodebooksError(Console& console, const std::string& message) {
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);) {
        console.error(line);
    }
}

std::string codebooksVersionLine() {
    const std::string compiled =
        Decoder::completeCodebooks()
            ? "codebooks: complete (compiled in from a codebook file)"
            : "codebooks: provisional (published rows exact, every other row a stand-in; audio from "
              "real EVRC streams will be distorted; see README)";
    const char* env = std::getenv(kCodebooksEnvironment);
    if (env == nullptr || *env == '\0') {
        return compiled;
    }
    try {
        const CodebookChoice choice = chooseCodebooks({});
        return "codebooks: complete (loaded from " + choice.file + ", named by " + kCodebooksEnvironment +
               ")\ncompiled-in " + compiled;
    } catch (const std::exception& e) {
        std::string why = e.what();
        why = why.substr(0, why.find('\n'));
        if (why.rfind("zeevrc: ", 0) == 0) {
            why = why.substr(8);
        }
        return std::string("codebooks: ") + kCodebooksEnvironment + " names no valid codebook file (" + why +
               "); decode stops\ncompiled-in " + compiled;
    }
}

int runCodebooksCheck(const CodebooksCheckOptions& o, Console& console) {
    const std::string name = o.file == "-" ? std::string("standard input") : o.file;
    std::string text;
    try {
        text = readAll(o.file);
    } catch (const std::exception& e) {
        console.error(fileMessage(name, e.what()));
        return kExitError;
    }
    const cf::CodebookFileResult result = cf::parseCodebookText(text);
    if (!result.ok()) {
        // "zeevrc: FILE:LINE:COLUMN: rule", the place left out where the
        // error concerns a whole line or the whole file.
        for (const cf::CodebookError& e : result.errors) {
            console.error("zeevrc: " + cf::formatError(name, e));
        }
        return kExitError;
    }
    console.output(name + ": valid codebook file\n", false);
    return kExitOk;
}

int runCodebooksWrite(const CodebooksWriteOptions& o, Console& console) {
    const bool toStdout = o.output == "-";
    const std::string outName = toStdout ? std::string("standard output") : o.output;
    std::ostringstream text;
    cf::writeCodebookFile(text, cf::compiledCodebookTables());
    const std::string bytes = text.str();
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    if (!toStdout && !o.overwrite && needsOverwrite(o.output)) {
        console.error(fileMessage(outName, "already exists (use -y to overwrite)"));
        return kExitError;
    }
    try {
        if (toStdout) {
            FdWriter out(STDOUT_FILENO);
            out.write(data);
            out.flush();
        } else {
            TempOutput temp(o.output);
            FdWriter out(temp.fd());
            out.write(data);
            out.flush();
            if (interrupted()) {
                console.error(fileMessage(outName, "interrupted; not written"));
                return kExitInterrupted;
            }
            temp.commit(o.overwrite);
        }
    } catch (const std::exception& e) {
        console.error(fileMessage(outName, e.what()));
        return kExitError;
    }
    if (!Decoder::completeCodebooks()) {
        // Falling short of the ranges' ends, these tables fail the check by
        // design: they can never pass for complete ones.
        console.warning(
            "zeevrc: warning: these are the provisional codebooks (published rows exact, every other "
            "row a stand-in); they do not pass 'zeevrc codebooks check'");
    }
    return kExitOk;
}

}  // namespace zeevrc::tool
