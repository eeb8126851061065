#include "lpc/lsp_to_lpc.h"

namespace zeevrc {
void interpolateLsp(std::span<Word16, kLpcOrder>, std::span<const Word16, kLpcOrder>, std::span<const Word16, kLpcOrder>, int) noexcept {}
Word32 lspToCos(Word16) noexcept { return 0; }
void lspToLpc(std::span<Word16, kLpcOrder>, std::span<Word16, kLpcOrder>) noexcept {}
}  // namespace zeevrc
