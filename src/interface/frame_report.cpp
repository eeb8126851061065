// The per-frame report: what the last packet's decoding left in the state,
// read back without changing it.
#include "interface/decoder_state.h"
#include "zeEVRCDec.h"

extern "C" {

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecGetFrameReport(DecoderHandle* handle, FrameReport* reportOut) {
    if (handle == nullptr || reportOut == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    const zeevrc::DecoderState& s = *handle->state;
    const zeevrc::FrameParams& p = *handle->params;
    FrameReport r{ZE_FRAME_DECODED, p.rate, 0};
    if (s.prevRate == 0) {
        // The end-of-frame update stores the rate used (1, 3 or 4) in
        // prevRate; the zero of creation is still there.
        r = FrameReport{ZE_FRAME_NONE, 0, 0};
    } else if (s.erasureFlag != 0) {
        r.outcome = ZE_FRAME_ERASED;
    } else if (s.badFrameFlag != 0) {
        r.outcome = ZE_FRAME_INVALID;
    } else if (p.rate == 1 && s.allOnesCount == 3) {
        r.outcome = ZE_FRAME_ALL_ONES;
    } else if (p.rate == 1 && s.prevFrameErased != 0) {
        // An eighth-rate frame marks itself erased when its LSPs fail the
        // check and it falls back on the previous ones; the end-of-frame
        // update has carried that mark into prevFrameErased.
        r.eighthRateLspFallback = 1;
    }
    *reportOut = r;
    return ZE_ERR_NONE;
}

}  // extern "C"
