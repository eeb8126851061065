/* Compiled as C99: the public header is C-clean, and a C program can create
 * an instance, decode a blank packet, read its frame report and destroy it. */
#include <stdio.h>
#include <string.h>

#include "zeEVRCDec.h"

int main(void) {
    DecoderHandle *dec = NULL;
    uint8_t packet[1] = {0};
    uint8_t pcm[320];
    CodecBuffer in;
    CodecBuffer out;
    AudioFormat fmt;
    int32_t value = 0;
    static const uint32_t lengths[5] = ZE_EVRC_PACKET_LENGTHS;
    FrameReport report;
    zeEVRCResult r = zeEVRCDecInit(&dec);
    if (r != ZE_ERR_NONE || dec == NULL) {
        fprintf(stderr, "init failed: 0x%08x\n", (unsigned)r);
        return 1;
    }
    if (zeEVRCDecGetFrameReport(dec, &report) != ZE_ERR_NONE || report.outcome != ZE_FRAME_NONE ||
        report.rate != 0) {
        fprintf(stderr, "frame report before the first packet\n");
        return 1;
    }
    in.buffer = packet;
    in.length = lengths[0];
    out.buffer = pcm;
    out.length = sizeof pcm;
    memset(&fmt, 0, sizeof fmt);
    r = zeEVRCDecProcess(dec, &in, &out, &fmt);
    if (r != ZE_ERR_NONE || in.length != 1 || out.length != 320 || fmt.sampleRate != 8000 ||
        fmt.channels != 1 || fmt.bitsPerSample != 16) {
        fprintf(stderr, "process failed: 0x%08x\n", (unsigned)r);
        return 1;
    }
    /* A blank packet before anything else is concealed at eighth rate. */
    if (zeEVRCDecGetFrameReport(dec, &report) != ZE_ERR_NONE || report.outcome != ZE_FRAME_ERASED ||
        report.rate != 1 || report.eighthRateLspFallback != 0 ||
        zeEVRCDecGetFrameReport(dec, NULL) != ZE_ERR_INVALID_ARG) {
        fprintf(stderr, "frame report of a blank packet\n");
        return 1;
    }
    if (lengths[4] != ZE_EVRC_MAX_PACKET_LENGTH || lengths[1] != 3 || lengths[3] != 11) {
        return 1;
    }
    if (zeEVRCDecGetParameter(dec, ZE_PID_SAMPLE_RATE, &value) != ZE_ERR_NONE || value != 8000) {
        return 1;
    }
    if (zeEVRCDecSetParameter(dec, ZE_PID_CHANNELS, 2) != ZE_ERR_WRONG_PARAM_ID) {
        return 1;
    }
    if (zeEVRCDecUninit(dec) != ZE_ERR_NONE) {
        return 1;
    }
    printf("ok\n");
    return 0;
}
