/*
 * zeEVRCDec: a bit-exact fixed-point decoder for the EVRC speech codec
 * (Enhanced Variable Rate Codec, 3GPP2 C.S0014 / TIA IS-127).
 *
 * This header is the whole public C interface. It is valid C99 and C++.
 *
 * Usage
 * -----
 *   DecoderHandle *dec;
 *   if (zeEVRCDecInit(&dec) != ZE_ERR_NONE) { ...out of memory... }
 *   for each packet, in transmission order:
 *       CodecBuffer in  = { packet, packetBytesAvailable };
 *       int16_t pcm[160];
 *       CodecBuffer out = { (uint8_t *)pcm, sizeof pcm };
 *       AudioFormat fmt;
 *       zeEVRCResult r = zeEVRCDecProcess(dec, &in, &out, &fmt);
 *       // on success: in.length = bytes the packet occupied,
 *       //             out.length = 320 (160 samples, native byte order)
 *   zeEVRCDecUninit(dec);
 *
 * Packets
 * -------
 * A packet is one rate byte followed by the frame bits:
 *
 *   rate byte   frame                     packet length (rate byte included)
 *   0           blank (lost frame)        1
 *   1           eighth rate               3
 *   3           half rate                 11
 *   4           full rate                 23
 *
 * ZE_EVRC_PACKET_LENGTHS holds this table for programs (the library's own
 * containers, RTP code and C++ layer use it too).
 *
 * Rate byte 2 and values above 4 are rejected with ZE_ERR_EVRC_INVALID_RATE.
 * Bytes beyond the packet length are neither read nor consumed: a host
 * holding packets back to back advances by the input length returned.
 *
 * Lost, damaged or inconsistent frames are not errors: every packet with a
 * valid rate byte and enough bytes yields 160 samples and ZE_ERR_NONE; the
 * decoder conceals the frame from its history. Blank packets (rate 0) are
 * how a host reports a lost frame.
 *
 * Output is always 160 signed 16-bit samples, 8000 Hz, mono, in the
 * machine's native byte order (320 bytes). Bytes of a larger output buffer
 * beyond the first 320 are left untouched.
 *
 * Errors
 * ------
 * Every function checks its arguments in a fixed order (documented below)
 * and returns at the first failure. A failing call changes nothing: no
 * state of the instance, no length field, no format record. The host may
 * simply carry on with the next packet.
 *
 * Threads and memory
 * ------------------
 * The library starts no threads, reads no files, writes no messages and has
 * no changing global state. An instance owns three heap blocks, obtained in
 * zeEVRCDecInit and released in zeEVRCDecUninit; the only other allocation
 * is the block of a codebook set (zeEVRCDecCodebooksParse, below).
 * Calls on one instance must not overlap; different instances may be used
 * from different threads at the same time without locking.
 * There is no reset: to start a new stream, create a new instance.
 */
#ifndef ZEEVRCDEC_H
#define ZEEVRCDEC_H

#include <stdint.h>

#if defined(_WIN32) && defined(ZEEVRCDEC_SHARED)
#  if defined(ZEEVRCDEC_BUILDING)
#    define ZEEVRCDEC_EXPORT __declspec(dllexport)
#  else
#    define ZEEVRCDEC_EXPORT __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define ZEEVRCDEC_EXPORT __attribute__((visibility("default")))
#else
#  define ZEEVRCDEC_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result of every exported function: 0 on success, top bit set on failure. */
typedef uint32_t zeEVRCResult;

/** Success. */
#define ZE_ERR_NONE               ((zeEVRCResult)0x00000000u)
/** An absent handle, input buffer, record or output pointer. */
#define ZE_ERR_INVALID_ARG        ((zeEVRCResult)0x80000002u)
/** The input holds fewer bytes than the packet's rate needs (or none). */
#define ZE_ERR_INPUT_TOO_SHORT    ((zeEVRCResult)0x80000003u)
/** The output buffer is absent or holds fewer than 320 bytes. */
#define ZE_ERR_OUTPUT_TOO_SMALL   ((zeEVRCResult)0x80000004u)
/** An allocation failed while creating an instance. */
#define ZE_ERR_OUT_OF_MEMORY      ((zeEVRCResult)0x80000005u)
/** The parameter identifier is not supported by this call. */
#define ZE_ERR_WRONG_PARAM_ID     ((zeEVRCResult)0x80000007u)
/** The rate byte is not one of 0, 1, 3, 4. */
#define ZE_ERR_EVRC_INVALID_RATE  ((zeEVRCResult)0x81D00001u)
/** Extension: the text given to zeEVRCDecCodebooksParse is no valid codebook file. */
#define ZE_ERR_EVRC_INVALID_CODEBOOKS ((zeEVRCResult)0x81D00002u)

/** Number of output channels; Get only, always 1. */
#define ZE_PID_CHANNELS           ((uint32_t)0x40000002u)
/** Output sample rate in Hz; Get only, always 8000. */
#define ZE_PID_SAMPLE_RATE        ((uint32_t)0x40000003u)
/**
 * The adaptive postfilter switch; Get and Set. On (1) after creation.
 * Set stores the low 16 bits of the value: any value whose low 16 bits are
 * non-zero switches the postfilter on, any other switches it off. Get returns
 * the stored 16 bits sign-extended (a value set as 0xFFFF reads back as -1,
 * 0x12345 as 0x2345). A new setting applies from the next packet.
 */
#define ZE_PID_EVRC_POSTFILTER    ((uint32_t)0x40D00001u)
/**
 * Extension: the codebook tables the instance decodes with; Get only.
 *   0  the provisional tables compiled into this library (zeEVRCDecInit in a
 *      provisional build)
 *   1  the complete tables compiled into this library (zeEVRCDecInit in a
 *      complete build)
 *   2  complete tables from a codebook set (zeEVRCDecInitWithCodebooks)
 * Set returns ZE_ERR_WRONG_PARAM_ID: the tables are chosen at creation.
 */
#define ZE_PID_EVRC_CODEBOOKS     ((uint32_t)0x40D00002u)

/**
 * Packet lengths, rate byte included, indexed by the rate byte 0 ... 4; the 0
 * at index 2 marks a rate byte that is no EVRC rate. An initializer:
 *   static const uint32_t lengths[5] = ZE_EVRC_PACKET_LENGTHS;
 */
#define ZE_EVRC_PACKET_LENGTHS    { 1u, 3u, 0u, 11u, 23u }
/** The longest packet (full rate), rate byte included. */
#define ZE_EVRC_MAX_PACKET_LENGTH 23u

/** The decoder instance; opaque to the host. */
typedef struct DecoderHandle DecoderHandle;

/**
 * A byte buffer passed in either direction.
 * On entry `length` is the number of bytes available at `buffer`; after a
 * successful zeEVRCDecProcess it is the number of bytes the packet occupied
 * (input) or the number of bytes written, 320 (output).
 */
typedef struct CodecBuffer {
    uint8_t *buffer;
    uint32_t length;
} CodecBuffer;

/** Description of the decoded audio, filled in on success. */
typedef struct AudioFormat {
    int32_t sampleRate;    /**< 8000 */
    int32_t channels;      /**< 1 */
    int32_t bitsPerSample; /**< 16 */
} AudioFormat;

/**
 * Creates a decoder instance and stores its handle in *handleOut.
 *
 * Checks, in order: handleOut absent -> ZE_ERR_INVALID_ARG; any of the three
 * allocations failing -> ZE_ERR_OUT_OF_MEMORY (what was obtained is released
 * and nothing is stored through handleOut).
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecInit(DecoderHandle **handleOut);

/**
 * Decodes one packet into 160 samples.
 *
 * input:  the packet, rate byte first; input->length bytes available.
 * output: room for the samples; output->length bytes available (>= 320).
 * format: receives 8000 Hz, 1 channel, 16 bits on success; may be NULL.
 *
 * Checks, in order, returning at the first that fails:
 *  1. handle absent, input or output record absent -> ZE_ERR_INVALID_ARG
 *  2. input->buffer absent                         -> ZE_ERR_INVALID_ARG
 *  3. input->length 0                              -> ZE_ERR_INPUT_TOO_SHORT
 *  4. rate byte 2 or above 4                       -> ZE_ERR_EVRC_INVALID_RATE
 *     (tested before the length, so a one-byte packet with rate 7 reports
 *     the rate)
 *  5. input->length, read as a signed 32-bit number, below the packet
 *     length of the rate (1, 3, 11, 23)            -> ZE_ERR_INPUT_TOO_SHORT
 *  6. output->buffer absent or output->length, read as unsigned, below 320
 *                                                  -> ZE_ERR_OUTPUT_TOO_SMALL
 * On success input->length becomes the packet length, output->length 320.
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecProcess(DecoderHandle *handle,
                                               CodecBuffer *input,
                                               CodecBuffer *output,
                                               AudioFormat *format);

/**
 * Destroys an instance and releases its memory. The handle must not be used
 * afterwards. handle absent -> ZE_ERR_INVALID_ARG.
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecUninit(DecoderHandle *handle);

/**
 * Sets a parameter. Only ZE_PID_EVRC_POSTFILTER is settable.
 * Checks, in order: handle absent -> ZE_ERR_INVALID_ARG; any other paramId
 * (ZE_PID_CHANNELS and ZE_PID_SAMPLE_RATE included) -> ZE_ERR_WRONG_PARAM_ID.
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecSetParameter(DecoderHandle *handle,
                                                    uint32_t paramId,
                                                    int32_t value);

/**
 * Reads a parameter into *valueOut.
 * Checks, in order: handle absent -> ZE_ERR_INVALID_ARG; valueOut absent ->
 * ZE_ERR_INVALID_ARG; an unknown paramId -> ZE_ERR_WRONG_PARAM_ID (nothing
 * stored).
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecGetParameter(DecoderHandle *handle,
                                                    uint32_t paramId,
                                                    int32_t *valueOut);

/**
 * Extension (beside the five functions above): which codebook tables this
 * build of the library holds compiled in (zeEVRCDecInit decodes with them;
 * an instance made with a codebook set tells its own by ZE_PID_EVRC_CODEBOOKS).
 *
 * Returns 1 for a complete build, made from a codebook file holding the EVRC
 * standard's LSP and eighth-rate energy codebooks (validated when the library
 * was built), and 0 for a provisional build. In a provisional build only the
 * published rows of those codebooks are exact: real EVRC streams decode with
 * distorted spectra and wrong noise levels. docs/codebooks.md tells how to
 * make a complete build, or to load the tables at run time (below). Needs no
 * instance and cannot fail.
 */
ZEEVRCDEC_EXPORT int32_t zeEVRCDecCodebooks(void);

/** Frame outcomes of FrameReport. */
/** Decoded normally. */
#define ZE_FRAME_DECODED   0
/**
 * Concealed as erased: a blank packet, an all-zero full- or half-rate
 * payload, an eighth-rate packet right after a normally decoded full-rate
 * frame, or one of the first two packets of a run of all-ones eighth-rate
 * packets.
 */
#define ZE_FRAME_ERASED    1
/** Concealed after the frame failed a check (LSP order or spacing, pitch delay, delta delay). */
#define ZE_FRAME_INVALID   2
/** The third or later of a run of all-ones eighth-rate packets, decoded with the quietest energy. */
#define ZE_FRAME_ALL_ONES  3
/** No packet decoded yet. */
#define ZE_FRAME_NONE      (-1)

/** What the decoder did with the last packet; see zeEVRCDecGetFrameReport. */
typedef struct FrameReport {
    int32_t outcome;               /**< one of the ZE_FRAME_ values above */
    int32_t rate;                  /**< rate decoded or concealed with: 1, 3 or 4; 0 before any packet */
    int32_t eighthRateLspFallback; /**< 1: an eighth-rate frame whose LSPs failed the ordering or
                                        spacing check, decoded with the previous frame's LSPs; else 0 */
} FrameReport;

/**
 * Extension (beside the five functions above): a read-only report of what
 * the last successful zeEVRCDecProcess did with its packet, for hosts that
 * show per-frame outcomes. It is read from the instance's state and changes
 * nothing; a failed zeEVRCDecProcess leaves the report of the packet before.
 * Before the first packet: outcome ZE_FRAME_NONE, rate 0, no fallback.
 *
 * The rate is the one the frame was decoded or concealed with, which is not
 * always the rate byte: a blank packet is concealed at full rate (4) unless
 * the last good frame was eighth rate (1), and an eighth-rate packet right
 * after a normally decoded full-rate frame is concealed at full rate.
 *
 * Checks, in order: handle absent -> ZE_ERR_INVALID_ARG; reportOut absent ->
 * ZE_ERR_INVALID_ARG (nothing stored).
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecGetFrameReport(DecoderHandle *handle,
                                                      FrameReport *reportOut);

/*
 * Codebooks at run time (extension)
 * ---------------------------------
 * Any build, provisional ones included, decodes with the complete tables when
 * the host hands it a codebook file's text: zeEVRCDecCodebooksParse checks
 * the text by every rule a complete build applies and makes a codebook set;
 * zeEVRCDecInitWithCodebooks makes instances that decode with it. The library
 * still reads no file: the host reads it and passes the bytes.
 *
 *   zeEVRCCodebookSet *set;
 *   char why[256];
 *   if (zeEVRCDecCodebooksParse(text, textLength, &set, why, sizeof why)
 *           != ZE_ERR_NONE) { ...report why (e.g. "12:5: lsp_full[9] ...")... }
 *   zeEVRCDecInitWithCodebooks(&dec, set);   // as many instances as wanted
 *   ...
 *   zeEVRCDecUninit(dec);                    // every instance first,
 *   zeEVRCDecCodebooksFree(set);             // then the set
 *
 * A set is immutable once made. Any number of instances, on any threads, may
 * use one set at the same time without locking; instances point at the set's
 * tables and copy nothing, so the set must outlive every instance made with
 * it. docs/codebooks.md describes the file format and its rules.
 */

/** A checked set of complete codebook tables; opaque, immutable. */
typedef struct zeEVRCCodebookSet zeEVRCCodebookSet;

/**
 * Makes a codebook set from the text of a codebook file (the file's bytes,
 * `length` of them; no terminator needed) and stores it in *setOut.
 *
 * message, messageCapacity: where the reason of a failure goes; may be NULL
 * with capacity 0. When the capacity is above 0 the message is always
 * terminated (truncated to capacity - 1 characters) and is empty on success.
 * A problem in the text is described as "LINE:COLUMN: what", LINE and COLUMN
 * counting from 1 ("LINE: what" where it concerns a whole line, just "what"
 * where it concerns the whole file, such as a missing section); only the first
 * problem is given (zeevrc codebooks check lists them all).
 *
 * Checks, in order, returning at the first that fails (nothing is made and
 * *setOut is left as it was):
 *  1. setOut absent, text absent with length above 0, or message absent with
 *     messageCapacity above 0                     -> ZE_ERR_INVALID_ARG
 *  2. the text breaks a rule of the format        -> ZE_ERR_EVRC_INVALID_CODEBOOKS
 *  3. the set's memory cannot be allocated        -> ZE_ERR_OUT_OF_MEMORY
 * The set is one heap block of about 10 kB, released by zeEVRCDecCodebooksFree.
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecCodebooksParse(const uint8_t *text,
                                                      uint32_t length,
                                                      zeEVRCCodebookSet **setOut,
                                                      char *message,
                                                      uint32_t messageCapacity);

/**
 * Releases a set made by zeEVRCDecCodebooksParse. Every instance made with
 * it must have been destroyed before. NULL is accepted and does nothing.
 */
ZEEVRCDEC_EXPORT void zeEVRCDecCodebooksFree(zeEVRCCodebookSet *set);

/**
 * Creates a decoder instance, like zeEVRCDecInit, that decodes with the
 * tables of `set`; NULL selects the tables compiled in (exactly
 * zeEVRCDecInit). The instance keeps a reference to the set, which must
 * outlive it. ZE_PID_EVRC_CODEBOOKS reads 2 for such an instance.
 *
 * Checks, in order: handleOut absent -> ZE_ERR_INVALID_ARG; an allocation
 * failing -> ZE_ERR_OUT_OF_MEMORY (nothing stored through handleOut).
 */
ZEEVRCDEC_EXPORT zeEVRCResult zeEVRCDecInitWithCodebooks(DecoderHandle **handleOut,
                                                         const zeEVRCCodebookSet *set);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZEEVRCDEC_H */
