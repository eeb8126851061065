// codebook_probe: what the complete-build check asks of one build.
//
//   codebook_probe status          prints "complete" or "provisional", from
//                                  zeEVRCDecCodebooks()
//   codebook_probe dump OUT        writes the compiled tables as a codebook file
//   codebook_probe decode published|unpublished|every-row OUT [SETFILE]
//                                  decodes a fixed stream, writes its samples;
//                                  with SETFILE through a codebook set parsed
//                                  from that file instead of the compiled tables
//
// The "published" stream reads only published codebook rows (LSP indices 0, 1
// and the last of each split, energy rows 0, 1, 64, 254, 255), so its samples
// must not depend on the kind of build. The "unpublished" stream is the same
// with a few frames reading other rows, so its samples must. The "every-row"
// stream reads every row of every codebook.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_tables.h"
#include "every_row_stream.h"
#include "packet_builder.h"
#include "synthetic_codebooks.h"
#include "zeEVRCDec.h"

namespace {

using zeevrc::test::EighthFrame;
using zeevrc::test::FullFrame;
using zeevrc::test::HalfFrame;
using Packet = std::vector<std::uint8_t>;

std::vector<Packet> makeStream(bool unpublished) {
    zeevrc::test::Lcg rng(7);
    const std::array<std::array<std::uint32_t, 4>, 3> fullLsp = {
        {{0, 0, 0, 0}, {63, 63, 511, 127}, {1, 1, 1, 1}}};
    const std::array<std::array<std::uint32_t, 3>, 2> halfLsp = {{{0, 0, 0}, {127, 127, 255}}};
    const std::array<std::array<std::uint32_t, 2>, 3> eighthLsp = {{{0, 0}, {15, 15}, {1, 1}}};
    const std::array<std::uint32_t, 5> energies = {0, 1, 64, 254, 255};

    std::vector<Packet> stream;
    for (int i = 0; i < 90; ++i) {
        // Non-published rows in a few frames of every kind.
        const bool other = unpublished && i % 15 >= 12;
        const auto pick = [&](int n) { return static_cast<std::size_t>(rng.uniform(0, n - 1)); };
        switch (i % 9) {
            case 0:
            case 1:
            case 2: {
                FullFrame f;
                const auto& lsp = fullLsp[pick(3)];  // drawn in both streams alike
                f.lsp = other ? std::array<std::uint32_t, 4>{5, 9, 200, 60} : lsp;
                f.delayCode = static_cast<std::uint32_t>(rng.uniform(0, 100));
                for (auto& s : f.sub) {
                    s.acbGain = static_cast<std::uint32_t>(rng.uniform(0, 7));
                    s.fcb = {static_cast<std::uint32_t>(rng.uniform(0, 255)),
                             static_cast<std::uint32_t>(rng.uniform(0, 255)),
                             static_cast<std::uint32_t>(rng.uniform(0, 255)),
                             static_cast<std::uint32_t>(rng.uniform(0, 2047))};
                    s.fcbGain = static_cast<std::uint32_t>(rng.uniform(0, 31));
                }
                stream.push_back(zeevrc::test::packet(f));
                break;
            }
            case 3:
            case 4: {
                HalfFrame f;
                const auto& lsp = halfLsp[pick(2)];
                f.lsp = other ? std::array<std::uint32_t, 3>{10, 20, 30} : lsp;
                f.delayCode = static_cast<std::uint32_t>(rng.uniform(0, 100));
                for (auto& s : f.sub) {
                    s.acbGain = static_cast<std::uint32_t>(rng.uniform(0, 7));
                    s.fcb = static_cast<std::uint32_t>(rng.uniform(0, 1023));
                    s.fcbGain = static_cast<std::uint32_t>(rng.uniform(0, 15));
                }
                stream.push_back(zeevrc::test::packet(f));
                break;
            }
            case 8:
                stream.push_back(zeevrc::test::blankPacket());
                break;
            default: {
                EighthFrame f;
                const auto& lsp = eighthLsp[pick(3)];
                const std::uint32_t energy = energies[pick(5)];
                f.lsp0 = other ? 7 : lsp[0];
                f.lsp1 = other ? 9 : lsp[1];
                f.energy = other ? 100 : energy;
                stream.push_back(zeevrc::test::packet(f));
                break;
            }
        }
    }
    return stream;
}

int decode(std::string_view which, const char* path, const char* setFile) {
    zeEVRCCodebookSet* set = nullptr;
    if (setFile != nullptr) {
        std::ifstream in(setFile, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string t = text.str();
        char message[256];
        if (!in || zeEVRCDecCodebooksParse(reinterpret_cast<const std::uint8_t*>(t.data()),
                                           static_cast<std::uint32_t>(t.size()), &set, message,
                                           sizeof message) != ZE_ERR_NONE) {
            std::cerr << "codebook_probe: " << setFile << ": " << (in ? message : "cannot read") << '\n';
            return 2;
        }
    }
    DecoderHandle* dec = nullptr;
    if (zeEVRCDecInitWithCodebooks(&dec, set) != ZE_ERR_NONE) {
        std::cerr << "codebook_probe: zeEVRCDecInitWithCodebooks failed\n";
        return 2;
    }
    std::int32_t tables = -1;
    if (zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &tables) != ZE_ERR_NONE ||
        tables != (set != nullptr ? 2 : zeEVRCDecCodebooks())) {
        std::cerr << "codebook_probe: ZE_PID_EVRC_CODEBOOKS reads " << tables << '\n';
        return 2;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (Packet& p : which == "every-row" ? zeevrc::test::everyRowStream(5) : makeStream(which == "unpublished")) {
        std::array<std::uint8_t, 320> pcm{};
        CodecBuffer in = {p.data(), static_cast<std::uint32_t>(p.size())};
        CodecBuffer o = {pcm.data(), static_cast<std::uint32_t>(pcm.size())};
        if (zeEVRCDecProcess(dec, &in, &o, nullptr) != ZE_ERR_NONE) {
            std::cerr << "codebook_probe: zeEVRCDecProcess failed\n";
            zeEVRCDecUninit(dec);
            zeEVRCDecCodebooksFree(set);
            return 2;
        }
        out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    }
    zeEVRCDecUninit(dec);
    zeEVRCDecCodebooksFree(set);
    out.flush();
    return out ? 0 : 2;
}

int usage() {
    std::cerr << "usage: codebook_probe status | dump OUT | decode published|unpublished|every-row OUT [SETFILE]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view cmd = argc > 1 ? argv[1] : "";
    if (cmd == "status" && argc == 2) {
        const std::int32_t complete = zeEVRCDecCodebooks();
        if ((complete == 1) != zeevrc::codebook_file::kCompiledCodebooksComplete) {
            std::cerr << "codebook_probe: zeEVRCDecCodebooks() disagrees with the compiled tables\n";
            return 2;
        }
        std::cout << (complete == 1 ? "complete" : "provisional") << '\n';
        return 0;
    }
    if (cmd == "dump" && argc == 3) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        zeevrc::codebook_file::writeCodebookFile(out, zeevrc::codebook_file::compiledCodebookTables());
        out.flush();
        return out ? 0 : 2;
    }
    if (cmd == "decode" && (argc == 4 || argc == 5)) {
        const std::string_view which = argv[2];
        if (which != "published" && which != "unpublished" && which != "every-row") {
            return usage();
        }
        return decode(which, argv[3], argc == 5 ? argv[4] : nullptr);
    }
    return usage();
}
