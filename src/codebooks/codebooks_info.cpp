// Which codebook tables this build holds, for hosts and tools to report.
#include <cstdint>

#include "codebooks/codebooks.h"
#include "zeEVRCDec.h"

extern "C" {

ZEEVRCDEC_EXPORT std::int32_t zeEVRCDecCodebooks(void) {
    return zeevrc::codebooks::kCodebooksComplete ? 1 : 0;
}

}  // extern "C"
