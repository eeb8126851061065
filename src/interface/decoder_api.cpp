// The exported functions: argument checks in their documented order, then
// the instance lifetime or the decoding of one packet.
#include <cstdlib>

#include "codebooks/codebook_set.h"
#include "interface/decoder_state.h"
#include "interface/frame_driver.h"
#include "interface/sample_writer.h"
#include "packet/bit_reader.h"
#include "zeEVRCDec.h"

using zeevrc::DecoderState;
using zeevrc::FrameParams;

namespace {

constexpr std::uint32_t kOutputBytes = 2 * zeevrc::kFrameLength;  // 320


zeEVRCResult createInstance(DecoderHandle** handleOut, const zeEVRCCodebookSet* set) {
    if (handleOut == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    // The three blocks are zero-filled by calloc; that zero is the initial
    // value of every field resetDecoderState does not name.
    auto* handle = static_cast<DecoderHandle*>(std::calloc(1, sizeof(DecoderHandle)));
    if (handle == nullptr) {
        return ZE_ERR_OUT_OF_MEMORY;
    }
    handle->params = static_cast<FrameParams*>(std::calloc(1, sizeof(FrameParams)));
    if (handle->params == nullptr) {
        std::free(handle);
        return ZE_ERR_OUT_OF_MEMORY;
    }
    handle->state = static_cast<DecoderState*>(std::calloc(1, sizeof(DecoderState)));
    if (handle->state == nullptr) {
        std::free(handle->params);
        std::free(handle);
        return ZE_ERR_OUT_OF_MEMORY;
    }
    handle->params->codebookSet = set != nullptr ? set : &zeevrc::codebooks::kCompiledCodebookSet;
    zeevrc::resetDecoderState(*handle->params, *handle->state);
    handle->state->postfilterOn = 1;
    *handleOut = handle;
    return ZE_ERR_NONE;
}

}  // namespace

extern "C" {

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecInit(DecoderHandle** handleOut) {
    return createInstance(handleOut, nullptr);
}

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecInitWithCodebooks(DecoderHandle** handleOut,
                                                         const zeEVRCCodebookSet* set) {
    return createInstance(handleOut, set);
}

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecProcess(DecoderHandle* handle, CodecBuffer* input,
                                               CodecBuffer* output, AudioFormat* format) {
    if (handle == nullptr || input == nullptr || output == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    if (input->buffer == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    if (input->length < 1) {
        return ZE_ERR_INPUT_TOO_SHORT;
    }
    const std::uint8_t rate = input->buffer[0];
    if (rate == 2 || rate > 4) {
        return ZE_ERR_EVRC_INVALID_RATE;
    }
    const std::uint32_t packetLength = zeevrc::kPacketLength[rate];
    if (static_cast<std::int32_t>(input->length) < static_cast<std::int32_t>(packetLength)) {
        return ZE_ERR_INPUT_TOO_SHORT;
    }
    if (output->buffer == nullptr || output->length < kOutputBytes) {
        return ZE_ERR_OUTPUT_TOO_SMALL;
    }

    zeevrc::SampleWriter samples(output->buffer);
    zeevrc::decodePacket(*handle, input->buffer, samples);

    input->length = packetLength;
    output->length = kOutputBytes;
    if (format != nullptr) {
        format->sampleRate = 8000;
        format->channels = 1;
        format->bitsPerSample = 16;
    }
    return ZE_ERR_NONE;
}

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecUninit(DecoderHandle* handle) {
    if (handle == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    if (handle->params != nullptr) {
        std::free(handle->params);
        handle->params = nullptr;
    }
    if (handle->state != nullptr) {
        std::free(handle->state);
        handle->state = nullptr;
    }
    std::free(handle);
    return ZE_ERR_NONE;
}

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecSetParameter(DecoderHandle* handle, uint32_t paramId,
                                                    int32_t value) {
    if (handle == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    if (paramId != ZE_PID_EVRC_POSTFILTER) {
        return ZE_ERR_WRONG_PARAM_ID;
    }
    handle->state->postfilterOn = static_cast<zeevrc::Word16>(value);  // the low 16 bits
    return ZE_ERR_NONE;
}

ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecGetParameter(DecoderHandle* handle, uint32_t paramId,
                                                    int32_t* valueOut) {
    if (handle == nullptr || valueOut == nullptr) {
        return ZE_ERR_INVALID_ARG;
    }
    switch (paramId) {
        case ZE_PID_CHANNELS:
            *valueOut = 1;
            return ZE_ERR_NONE;
        case ZE_PID_SAMPLE_RATE:
            *valueOut = 8000;
            return ZE_ERR_NONE;
        case ZE_PID_EVRC_POSTFILTER:
            *valueOut = handle->state->postfilterOn;  // sign-extended
            return ZE_ERR_NONE;
        case ZE_PID_EVRC_CODEBOOKS:
            *valueOut = handle->params->codebookSet->origin;
            return ZE_ERR_NONE;
        default:
            return ZE_ERR_WRONG_PARAM_ID;
    }
}

}  // extern "C"
