// codebook_synth OUT [SEED]: writes a complete synthetic codebook file
// (synthetic_codebooks.h) the way a table pasted out of C sources looks:
// braces around each codevector, commas, C comments, CRLF line ends. The
// complete-build check builds a library from it.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>

#include "synthetic_codebooks.h"

namespace {

// Rows of `dim` values as C initializers, four rows per line.
void writeRows(std::ostream& out, std::span<const std::int16_t> values, int dim) {
    const std::size_t d = static_cast<std::size_t>(dim);
    for (std::size_t i = 0; i < values.size(); i += d) {
        out << "{";
        for (std::size_t j = 0; j < d; ++j) {
            out << (j > 0 ? ", " : " ") << values[i + j];
        }
        out << " }," << ((i / d + 1) % 4 == 0 ? "\r\n" : " ");
    }
    out << "\r\n";
}

template <std::size_t N>
void writeLsp(std::ostream& out, const char* name, const std::array<std::int16_t, N>& book,
              std::span<const zeevrc::codebooks::LspSplitLayout> splits) {
    out << "[" << name << "]\r\n";
    std::size_t base = 0;
    for (std::size_t s = 0; s < splits.size(); ++s) {
        const std::size_t length = static_cast<std::size_t>(splits[s].size * splits[s].dim);
        out << "/* split " << s << " */ // " << splits[s].size << " x " << splits[s].dim << "\r\n";
        writeRows(out, std::span<const std::int16_t>(book).subspan(base, length), splits[s].dim);
        base += length;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: codebook_synth OUT [SEED]\n";
        return 2;
    }
    const std::uint32_t seed =
        argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 20240u;
    const zeevrc::codebooks::CodebookTables t = zeevrc::test::syntheticCodebooks(seed);
    namespace cb = zeevrc::codebooks;

    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "/* Synthetic complete codebooks for testing zeEVRCDec: published rows\r\n"
           " * exact, every other row random (seed "
        << seed << "). NOT the EVRC standard's tables. */\r\n";
    writeLsp(out, "lsp_full", t.lspFull, cb::kLspFullSplits);
    writeLsp(out, "lsp_half", t.lspHalf, cb::kLspHalfSplits);
    writeLsp(out, "lsp_eighth", t.lspEighth, cb::kLspEighthSplits);
    out << "[energy_eighth] # 256 rows x 3\r\n";
    writeRows(out, t.energy, cb::kEnergyColumns);
    out.flush();
    if (!out) {
        std::cerr << "codebook_synth: cannot write " << argv[1] << '\n';
        return 2;
    }
    std::cout << "codebook_synth: wrote " << argv[1] << " (seed " << seed << ")\n";
    return 0;
}
