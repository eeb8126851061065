/* Compiled as C99: the public header is C-clean, and a C program can create
 * an instance, decode a blank packet, read its frame report and destroy it;
 * and it can make a codebook set from a codebook file's text, decode with it
 * and release it.
 *
 * The codebook file is built here from the published rows and the value
 * ranges alone: row 2 of every split spans its range, every other row
 * repeats row 1 (a valid file, though not the standard's tables). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zeEVRCDec.h"

struct Split {
    int size;
    int dim;
    int lo;
    int hi;
    int rows[3][5]; /* rows 0, 1 and the last */
};

static const struct Split kSplits[] = {
    {64, 2, 465, 5347, {{465, 635}, {956, 2136}, {2874, 5347}}},
    {64, 2, 1707, 8183, {{1710, 2747}, {3469, 4217}, {7317, 8075}}},
    {512, 3, 3576, 12498, {{4470, 5526, 6707}, {6086, 7496, 8256}, {9560, 11161, 12498}}},
    {128, 3, 7801, 15063, {{9092, 10387, 12960}, {11028, 11802, 12500}, {13466, 14440, 14815}}},
    {128, 3, 443, 7229, {{443, 597, 1291}, {752, 1173, 3452}, {2886, 5413, 6987}}},
    {128, 3, 2815, 10748, {{3198, 4053, 5552}, {3111, 6589, 7434}, {8341, 9720, 10643}}},
    {256, 4, 6562, 15084, {{7763, 8392, 10386, 13354}, {9752, 10600, 11392, 12273}, {12307, 13653, 14488, 14835}}},
    {16, 5, 1369, 7588, {{1379, 2277, 3660, 4775, 6846}, {1800, 3219, 3607, 5207, 6733}, {2011, 3231, 4847, 6319, 7588}}},
    {16, 5, 7005, 13893,
     {{8789, 10022, 10194, 12066, 13361}, {8001, 9493, 10674, 12787, 13548}, {9141, 10572, 11684, 13175, 13884}}},
};

static const int kEnergyRows[5][4] = {
    {0, 121, 127, 99}, {1, 956, 1292, 1260}, {64, 60, 65, 73}, {254, 8207, 7067, 579}, {255, 12800, 15108, 14395}};

static size_t put(char *text, size_t n, int v) {
    return n + (size_t)sprintf(text + n, "%d ", v);
}

/* Writes the file into text (large enough); returns its length. */
static size_t codebookFile(char *text) {
    static const char *const kHeaders[] = {"[lsp_full]\n", "[lsp_half]\n", "[lsp_eighth]\n"};
    static const int kFirstSplit[] = {0, 4, 7, 9};
    size_t n = 0;
    int rate, s, r, j, k;
    for (rate = 0; rate < 3; ++rate) {
        n += (size_t)sprintf(text + n, "%s", kHeaders[rate]);
        for (s = kFirstSplit[rate]; s < kFirstSplit[rate + 1]; ++s) {
            const struct Split *sp = &kSplits[s];
            for (r = 0; r < sp->size; ++r) {
                for (j = 0; j < sp->dim; ++j) {
                    if (r == 0 || r == 1 || r == sp->size - 1) {
                        n = put(text, n, sp->rows[r == 0 ? 0 : (r == 1 ? 1 : 2)][j]);
                    } else if (r == 2) {
                        n = put(text, n, sp->lo + (sp->hi - sp->lo) * j / (sp->dim - 1));
                    } else {
                        n = put(text, n, sp->rows[1][j]);
                    }
                }
                text[n++] = '\n';
            }
        }
    }
    n += (size_t)sprintf(text + n, "[energy_eighth]\n");
    for (r = 0; r < 256; ++r) {
        const int *row = kEnergyRows[1] + 1;
        for (k = 0; k < 5; ++k) {
            if (kEnergyRows[k][0] == r) {
                row = kEnergyRows[k] + 1;
            }
        }
        if (r == 2) {
            n += (size_t)sprintf(text + n, "55 100 17997\n");
        } else {
            n += (size_t)sprintf(text + n, "%d %d %d\n", row[0], row[1], row[2]);
        }
    }
    return n;
}

static int checkCodebookSet(void) {
    char *text = malloc(65536);
    char message[128];
    zeEVRCCodebookSet *set = NULL;
    DecoderHandle *dec = NULL;
    int32_t value = -1;
    uint8_t packet[3] = {1, 0x12, 0x34};
    uint8_t pcm[320];
    CodecBuffer in;
    CodecBuffer out;
    size_t length;
    zeEVRCResult r;
    if (text == NULL) {
        return 1;
    }
    length = codebookFile(text);
    r = zeEVRCDecCodebooksParse((const uint8_t *)text, (uint32_t)length, &set, message, sizeof message);
    if (r != ZE_ERR_NONE || set == NULL || message[0] != '\0') {
        fprintf(stderr, "parse failed: 0x%08x %s\n", (unsigned)r, message);
        free(text);
        return 1;
    }
    if (zeEVRCDecInitWithCodebooks(&dec, set) != ZE_ERR_NONE ||
        zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &value) != ZE_ERR_NONE || value != 2) {
        fprintf(stderr, "an instance with the set reads ZE_PID_EVRC_CODEBOOKS %d\n", (int)value);
        free(text);
        return 1;
    }
    in.buffer = packet;
    in.length = sizeof packet;
    out.buffer = pcm;
    out.length = sizeof pcm;
    if (zeEVRCDecProcess(dec, &in, &out, NULL) != ZE_ERR_NONE || zeEVRCDecUninit(dec) != ZE_ERR_NONE) {
        free(text);
        return 1;
    }
    zeEVRCDecCodebooksFree(set);

    /* A broken file: row 0 of the full rate changed. */
    text[13] = '6'; /* "[lsp_full]\n465" -> "466" */
    set = NULL;
    r = zeEVRCDecCodebooksParse((const uint8_t *)text, (uint32_t)length, &set, message, sizeof message);
    free(text);
    if (r != ZE_ERR_EVRC_INVALID_CODEBOOKS || set != NULL ||
        strcmp(message, "2:1: lsp_full[0] (split 0, row 0, column 0): 466 differs from the published row 465 "
                        "635") != 0) {
        fprintf(stderr, "broken file: 0x%08x %s\n", (unsigned)r, message);
        return 1;
    }
    return 0;
}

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
    if (zeEVRCDecGetParameter(dec, ZE_PID_EVRC_CODEBOOKS, &value) != ZE_ERR_NONE ||
        value != zeEVRCDecCodebooks()) {
        return 1;
    }
    if (zeEVRCDecUninit(dec) != ZE_ERR_NONE) {
        return 1;
    }
    if (checkCodebookSet() != 0) {
        return 1;
    }
    printf("ok\n");
    return 0;
}
