// zeevrc_codebook_gen: validates a codebook file and turns it into the
// tables of a complete build.
//
//   zeevrc_codebook_gen --check FILE           validate only
//   zeevrc_codebook_gen --header OUT FILE      validate, then write the C++ header
//   zeevrc_codebook_gen --normalize OUT FILE   validate, then rewrite FILE in the
//                                              canonical layout
//
// Exit status 0 when FILE obeys every rule, 1 when it does not (the errors go
// to standard error, one per line, FILE:LINE:COLUMN first), 2 on a usage or
// output error. OUT is written only for a valid FILE, and a stale OUT is
// removed otherwise, so a failed build can never compile old tables.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "codebook_file.h"

namespace {

namespace cf = zeevrc::codebook_file;

int usage() {
    std::cerr << "usage: zeevrc_codebook_gen --check FILE\n"
                 "       zeevrc_codebook_gen --header OUT FILE\n"
                 "       zeevrc_codebook_gen --normalize OUT FILE\n";
    return 2;
}

// Writes `text` to `path` through a temporary file, so that OUT is either the
// old or the new content, never a half-written one.
bool writeFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::cerr << "zeevrc_codebook_gen: cannot write " << tmp << '\n';
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::cerr << "zeevrc_codebook_gen: cannot rename " << tmp << " to " << path << '\n';
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string_view mode = argv[1];
    std::string out;
    std::string file;
    if (mode == "--check" && argc == 3) {
        file = argv[2];
    } else if ((mode == "--header" || mode == "--normalize") && argc == 4) {
        out = argv[2];
        file = argv[3];
    } else {
        return usage();
    }

    const cf::CodebookFileResult result = cf::validateCodebookFile(file);
    if (!result.ok()) {
        if (!out.empty()) {
            std::remove(out.c_str());
        }
        std::cerr << "codebook file " << file
                  << " breaks the rules of a codebook file (docs/codebooks.md):\n";
        for (const cf::CodebookError& e : result.errors) {
            std::cerr << cf::formatError(file, e) << '\n';
        }
        return 1;
    }
    if (mode == "--check") {
        std::cout << file << ": a valid codebook file\n";
        return 0;
    }
    std::ostringstream text;
    if (mode == "--header") {
        cf::writeGeneratedHeader(text, result.tables, file);
    } else {
        cf::writeCodebookFile(text, result.tables);
    }
    return writeFile(out, text.str()) ? 0 : 2;
}
