// Type declarations of the zeevrc package (Node.js and browser entry points
// share them).

/** Sample rate of every decoded stream, in Hz. */
export const SAMPLE_RATE: 8000;
/** Samples per frame (20 ms). */
export const SAMPLES_PER_FRAME: 160;
/** The outcome names, indexed by the numbers in FrameTable.outcome. */
export const OUTCOMES: readonly ['decoded', 'erased', 'invalid', 'all-ones'];
/**
 * True when the module was built with the complete codebook tables; false
 * for the provisional ones (real EVRC recordings then decode with distorted
 * spectra and wrong noise levels; see loadCodebooks).
 */
export const completeCodebooks: boolean;

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;
export type ContainerKey = 'auto' | 'evrc' | 'rfc3558' | 'qcp' | 'raw';
export type Outcome = 'decoded' | 'erased' | 'invalid' | 'all-ones';
/** Provisional or complete tables compiled in, or complete ones loaded with loadCodebooks. */
export type Tables = 'provisional' | 'complete' | 'loaded';

export interface Damage {
    /** Byte offset in the file. */
    offset: number;
    kind:
        | 'truncated-frame'
        | 'undefined-frame-type'
        | 'quarter-rate-frame'
        | 'chunk-past-end'
        | 'type-upper-bits'
        | 'unknown-codec'
        | 'rate-map'
        | 'packet-count'
        | 'missing-pad-byte'
        | 'trailing-data'
        | 'riff-size';
    /** One line, no file name. */
    message: string;
    /** True when audio was lost or concealed because of it. */
    lostAudio: boolean;
}

export interface QcpHeader {
    codecGuid: string;
    codecIsEvrc: boolean;
    codecName: string;
    codecVersion: number;
    version: string;
    averageBitsPerSecond: number;
    bytesPerPacket: number;
    variableRate: boolean;
    haveVrat: boolean;
    vratPackets: number;
    label: string;
    dataOffset: number;
    dataSize: number;
    chunks: string[];
}

export interface FileInfo {
    /** 'evrc' (RFC 3558 storage file), 'qcp' or 'raw'. */
    container: 'evrc' | 'qcp' | 'raw';
    containerName: string;
    frames: number;
    samples: number;
    sampleRate: 8000;
    /** Seconds. */
    duration: number;
    bytesRead: number;
    /** Frames by rate as stored in the file. */
    rates: { blank: number; eighth: number; quarter: number; half: number; full: number; erasure: number };
    qcp?: QcpHeader;
    damage: Damage[];
    completeCodebooks: boolean;
    /** decodeFile only: what the decoder did with the frames. */
    outcomes?: { decoded: number; erased: number; invalid: number; allOnes: number; lspFallback: number };
    /** decodeFile only. */
    postfilter?: boolean;
    /** decodeFile only: the tables it was decoded with. */
    tables?: Tables;
}

/** One entry per frame. */
export interface FrameTable {
    /** Frame type as stored (0 blank, 1 eighth, 2 quarter, 3 half, 4 full, 5 erasure); for decodeStream the rate byte. */
    type: Uint8Array;
    /** Rate the frame was decoded or concealed with: 1, 3 or 4. */
    rate: Uint8Array;
    /** Index into OUTCOMES. */
    outcome: Uint8Array;
    /** 1 for an eighth-rate frame decoded with the previous frame's LSPs. */
    lspFallback: Uint8Array;
}

export interface DecodeOptions {
    /** The adaptive postfilter; default true. */
    postfilter?: boolean;
    /** Default 'auto': recognised by content. */
    container?: ContainerKey;
    /** Complete codebook tables from loadCodebooks. */
    codebooks?: CodebookSet;
    /** Called after each step of decoding. */
    onProgress?: (framesDone: number, framesTotal: number) => void;
    /** Frames per step; default 2000. */
    step?: number;
}

export interface DecodedFile {
    pcm: Int16Array;
    sampleRate: 8000;
    info: FileInfo;
    frames: FrameTable;
}

/** Decodes a whole file. Throws ZeevrcError (with kind) for a file that cannot be read. */
export function decodeFile(bytes: Bytes, options?: DecodeOptions): DecodedFile;
/** Describes a file without decoding it. */
export function info(bytes: Bytes, options?: { container?: ContainerKey }): FileInfo;
/** A 44-byte-header 16-bit PCM mono WAV file of the samples. */
export function encodeWav(pcm: Int16Array, sampleRate?: number): Uint8Array;

export interface FrameResult {
    pcm: Int16Array;
    bytesConsumed: number;
    rateByte: number;
    rate: number;
    outcome: Outcome;
    lspFallback: boolean;
}

export interface StreamResult {
    pcm: Int16Array;
    frames: FrameTable;
    bytesConsumed: number;
}

export class Decoder {
    constructor(options?: { postfilter?: boolean; codebooks?: CodebookSet });
    /** The adaptive postfilter, on after creation; a change applies from the next packet. */
    postfilter: boolean;
    /** The tables it decodes with. */
    readonly tables: Tables;
    /** Decodes one packet (rate byte first). Throws ZeevrcError for a bad rate byte or a short packet. */
    decode(packet: Bytes): FrameResult;
    /** Decodes packets back to back. Throws ZeevrcError (with the partial StreamResult fields) at a refused packet. */
    decodeStream(bytes: Bytes): StreamResult;
    /** Releases the instance; later calls throw. */
    free(): void;
}

/** Complete codebook tables parsed from a codebook file's text. */
export interface CodebookSet {
    /** Releases the tables, once every decoder made with them is freed; they cannot be used for new decoders after. */
    free(): void;
}

/**
 * Parses a codebook file (its text, as a string or bytes) by the library's rules; throws a ZeevrcError
 * (kind 'codebooks') whose message gives the first problem as "LINE:COLUMN: what".
 */
export function loadCodebooks(text: string | Bytes): CodebookSet;

export class ZeevrcError extends Error {
    /** The C result code (0 for file errors). */
    code: number;
    /** Its name, e.g. 'ZE_ERR_EVRC_INVALID_RATE'. */
    codeName?: string;
    /** For a file that cannot be read. */
    kind?: 'empty' | 'not-evrc' | 'unrecognized' | 'malformed' | 'unreadable' | 'out-of-memory' | 'codebooks';
}
