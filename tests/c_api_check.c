/* Compiled as C99: the public header is C-clean, and a C program can create
 * an instance, decode a blank packet and destroy it. */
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
    zeEVRCResult r = zeEVRCDecInit(&dec);
    if (r != ZE_ERR_NONE || dec == NULL) {
        fprintf(stderr, "init failed: 0x%08x\n", (unsigned)r);
        return 1;
    }
    in.buffer = packet;
    in.length = sizeof packet;
    out.buffer = pcm;
    out.length = sizeof pcm;
    memset(&fmt, 0, sizeof fmt);
    r = zeEVRCDecProcess(dec, &in, &out, &fmt);
    if (r != ZE_ERR_NONE || in.length != 1 || out.length != 320 || fmt.sampleRate != 8000 ||
        fmt.channels != 1 || fmt.bitsPerSample != 16) {
        fprintf(stderr, "process failed: 0x%08x\n", (unsigned)r);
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
