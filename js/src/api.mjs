// The JavaScript API of zeevrc over the WebAssembly module (binding.cpp).
// bindModule(Module) hands it the instantiated module; the Node.js and
// browser entry points do that on import and re-export the rest. The web
// page's worker uses the same code (build_web.sh removes the `export`
// keywords to make a classic script of it).

// The instantiated module, set once by bindModule.
let Module = null;

// True when the module was built with the complete codebook tables.
export let completeCodebooks = false;

export function bindModule(instance) {
    Module = instance;
    completeCodebooks = Module._zw_complete_codebooks() !== 0;
}

export const SAMPLES_PER_FRAME = 160;
export const SAMPLE_RATE = 8000;
const REPORT_BYTES = 4;
const MAX_PACKET_BYTES = 23;

const RESULT_NAMES = {
    0x80000002: 'ZE_ERR_INVALID_ARG',
    0x80000003: 'ZE_ERR_INPUT_TOO_SHORT',
    0x80000004: 'ZE_ERR_OUTPUT_TOO_SMALL',
    0x80000005: 'ZE_ERR_OUT_OF_MEMORY',
    0x80000007: 'ZE_ERR_WRONG_PARAM_ID',
    0x81d00001: 'ZE_ERR_EVRC_INVALID_RATE',
    0x81d00002: 'ZE_ERR_EVRC_INVALID_CODEBOOKS',
};
const RESULT_MESSAGES = {
    ZE_ERR_INVALID_ARG: 'no decoder instance or buffer',
    ZE_ERR_INPUT_TOO_SHORT: 'the packet is shorter than its rate needs',
    ZE_ERR_OUTPUT_TOO_SMALL: 'the output buffer holds fewer than 160 samples',
    ZE_ERR_OUT_OF_MEMORY: 'out of memory',
    ZE_ERR_WRONG_PARAM_ID: 'unsupported parameter',
    ZE_ERR_EVRC_INVALID_RATE: 'the rate byte is not 0, 1, 3 or 4',
    ZE_ERR_EVRC_INVALID_CODEBOOKS: 'not a valid codebook file',
};
export const OUTCOMES = ['decoded', 'erased', 'invalid', 'all-ones'];
const TABLES = ['provisional', 'complete', 'loaded'];
const CONTAINERS = { auto: 0, evrc: 1, rfc3558: 1, qcp: 2, raw: 3 };

export class ZeevrcError extends Error {
    constructor(message, { code = 0, kind = undefined } = {}) {
        super(message);
        this.name = 'ZeevrcError';
        // The C result code and its name, for failures of the decoder.
        this.code = code >>> 0;
        this.codeName = RESULT_NAMES[this.code];
        // For files that cannot be read: 'empty', 'not-evrc',
        // 'unrecognized', 'malformed', 'unreadable', 'out-of-memory';
        // 'codebooks' for a codebook file that is not valid.
        this.kind = kind;
    }
}

function resultError(code) {
    const name = RESULT_NAMES[code >>> 0] || 'unknown result code';
    return new ZeevrcError(`${RESULT_MESSAGES[name] || 'unknown error'} (${name})`, { code });
}

function toBytes(bytes, what) {
    if (bytes instanceof Uint8Array) return bytes;
    if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
    if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or a typed array view`);
}

// Memory of the module; views are taken afresh after every call that may
// grow it.
function malloc(size) {
    const p = Module._malloc(Math.max(size, 1));
    if (p === 0) throw new ZeevrcError('out of memory', { code: 0x80000005 });
    return p;
}
function copyIn(bytes) {
    const p = malloc(bytes.length);
    Module.HEAPU8.set(bytes, p);
    return p;
}
function int16At(pointer, count) {
    return new Int16Array(Module.HEAP16.buffer, pointer, count).slice();
}

function frameTable(reportPointer, frames) {
    const raw = Module.HEAPU8.subarray(reportPointer, reportPointer + frames * REPORT_BYTES);
    const type = new Uint8Array(frames);
    const rate = new Uint8Array(frames);
    const outcome = new Uint8Array(frames);
    const lspFallback = new Uint8Array(frames);
    for (let i = 0; i < frames; ++i) {
        type[i] = raw[i * 4];
        rate[i] = raw[i * 4 + 1];
        outcome[i] = raw[i * 4 + 2];
        lspFallback[i] = raw[i * 4 + 3];
    }
    return { type, rate, outcome, lspFallback };
}

function outcomeCounts(outcome, lspFallback) {
    const counts = { decoded: 0, erased: 0, invalid: 0, allOnes: 0, lspFallback: 0 };
    const keys = ['decoded', 'erased', 'invalid', 'allOnes'];
    for (let i = 0; i < outcome.length; ++i) {
        counts[keys[outcome[i]]] += 1;
        counts.lspFallback += lspFallback[i];
    }
    return counts;
}

// Complete tables parsed from a codebook file. Decoders made with a set
// hold it: free() releases the tables once the last of them is freed.
class CodebookSet {
    constructor(pointer) {
        this._p = pointer;
        this._users = 0;
        this._freeAsked = false;
    }
    _use() {
        if (this._p === 0 || this._freeAsked) throw new ZeevrcError('the codebook set was freed', { code: 0x80000002 });
        this._users += 1;
        return this._p;
    }
    _done() {
        this._users -= 1;
        this._release();
    }
    _release() {
        if (this._freeAsked && this._users === 0 && this._p !== 0) {
            Module._zw_codebooks_free(this._p);
            this._p = 0;
        }
    }
    free() {
        this._freeAsked = true;
        this._release();
    }
}

function codebookSet(set) {
    if (set === undefined || set === null) return null;
    if (!(set instanceof CodebookSet)) throw new TypeError('codebooks must come from loadCodebooks');
    return set;
}

// Parses the text of a codebook file (a string or its bytes) into a set
// of complete tables; throws a ZeevrcError (kind 'codebooks') with the
// library's reason, "LINE:COLUMN: what" of the first problem.
export function loadCodebooks(text) {
    const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : toBytes(text, 'the codebook file');
    const input = copyIn(bytes);
    const capacity = 512;
    const message = malloc(capacity);
    try {
        const p = Module._zw_codebooks_parse(input, bytes.length, message, capacity);
        if (p === 0) {
            throw new ZeevrcError(`not a valid codebook file: ${Module.UTF8ToString(message)}`,
                { code: 0x81d00002, kind: 'codebooks' });
        }
        return new CodebookSet(p);
    } finally {
        Module._free(input);
        Module._free(message);
    }
}

function containerCode(container) {
    const code = CONTAINERS[container === undefined ? 'auto' : container];
    if (code === undefined) {
        throw new TypeError(`unknown container "${container}": auto, evrc, qcp or raw`);
    }
    return code;
}

// Reads a file and runs `body(job)` on the job; the job is released after.
function withJob(bytes, container, body) {
    const data = toBytes(bytes, 'the file');
    const code = containerCode(container);
    const input = copyIn(data);
    const job = Module._zw_job_open(input, data.length, code);
    Module._free(input);
    if (job === 0) throw new ZeevrcError('out of memory', { code: 0x80000005 });
    try {
        const error = Module.UTF8ToString(Module._zw_job_error(job));
        if (error) {
            const e = JSON.parse(error);
            throw new ZeevrcError(e.message, { kind: e.kind });
        }
        return body(job);
    } finally {
        Module._zw_job_free(job);
    }
}

function jobInfo(job) {
    const i = JSON.parse(Module.UTF8ToString(Module._zw_job_info(job)));
    i.sampleRate = SAMPLE_RATE;
    i.duration = i.samples / SAMPLE_RATE;
    i.completeCodebooks = completeCodebooks;
    return i;
}

// What a file is, without decoding it: container, QCP header, frames,
// duration, frames by rate as stored, damage.
export function info(bytes, options = {}) {
    return withJob(bytes, options.container, jobInfo);
}

// Decodes a whole file (RFC 3558 storage file, QCP file or raw packet
// stream, recognised by content unless options.container says).
// options.postfilter (default true); options.onProgress(done, total) is
// called between steps of options.step frames.
export function decodeFile(bytes, options = {}) {
    const postfilter = options.postfilter === undefined ? true : Boolean(options.postfilter);
    const step = Math.max(1, options.step | 0 || 2000);
    const set = codebookSet(options.codebooks);
    const tables = set ? set._use() : 0; // held until the job and its decoder are released
    try {
        return withJob(bytes, options.container, (job) => decodeJob(job, postfilter, step, set, tables, options));
    } finally {
        if (set) set._done();
    }
}

function decodeJob(job, postfilter, step, set, tables, options) {
    {
        const fileInfo = jobInfo(job);
        const total = Module._zw_job_frames(job);
        const r = Module._zw_job_start(job, postfilter ? 1 : 0, tables);
        if (r !== 0) throw resultError(r);
        let done = 0;
        while (done < total) {
            const now = Module._zw_job_decode(job, step);
            if (now === done) throw new ZeevrcError('the decoder refused a packet');
            done = now;
            if (options.onProgress) options.onProgress(done, total);
        }
        const pcm = int16At(Module._zw_job_pcm(job), total * SAMPLES_PER_FRAME);
        const frames = frameTable(Module._zw_job_report(job), total);
        fileInfo.outcomes = outcomeCounts(frames.outcome, frames.lspFallback);
        fileInfo.postfilter = postfilter;
        fileInfo.tables = set ? 'loaded' : completeCodebooks ? 'complete' : 'provisional';
        return { pcm, sampleRate: SAMPLE_RATE, info: fileInfo, frames };
    }
}

const finalizer =
    typeof FinalizationRegistry === 'function'
        ? new FinalizationRegistry((pointer) => Module._zw_dec_free(pointer))
        : null;

// One decoder instance: packets in transmission order, one at a time or
// as a run of back-to-back packets; options.codebooks: a set from
// loadCodebooks. free() releases it (a finalizer does so too,
// eventually, for a forgotten one without a codebook set).
export class Decoder {
    constructor(options = {}) {
        const set = codebookSet(options.codebooks);
        this._p = Module._zw_dec_new(set ? set._use() : 0);
        if (this._p === 0) {
            if (set) set._done();
            throw new ZeevrcError('out of memory', { code: 0x80000005 });
        }
        this._set = set;
        this._scratch = malloc(MAX_PACKET_BYTES + 2 * SAMPLES_PER_FRAME + REPORT_BYTES + 8);
        // A decoder with a set is released only by free(): the set's
        // count of users must follow.
        if (finalizer && !set) finalizer.register(this, this._p, this);
        if (options.postfilter !== undefined) this.postfilter = options.postfilter;
    }

    _live() {
        if (this._p === 0) throw new ZeevrcError('the decoder was freed', { code: 0x80000002 });
        return this._p;
    }

    // The tables it decodes with: 'provisional', 'complete' (compiled
    // in) or 'loaded' (a codebook set).
    get tables() {
        return TABLES[Module._zw_dec_codebooks(this._live())];
    }

    // The adaptive postfilter, on after creation; a change applies from
    // the next packet.
    get postfilter() {
        return Module._zw_dec_get_postfilter(this._live()) !== 0;
    }
    set postfilter(on) {
        Module._zw_dec_set_postfilter(this._live(), on ? 1 : 0);
    }

    // Decodes one packet (rate byte first; bytes past its length are not
    // read). Returns the 160 samples and the frame's report; throws a
    // ZeevrcError for a rate byte other than 0, 1, 3, 4 or a packet
    // shorter than its rate needs (the instance is unchanged then).
    decode(packet) {
        const p = this._live();
        const data = toBytes(packet, 'the packet');
        const s = this._scratch;
        const length = Math.min(data.length, MAX_PACKET_BYTES);
        Module.HEAPU8.set(data.subarray(0, length), s);
        const out = s + 24;
        const report = out + 2 * SAMPLES_PER_FRAME;
        const consumed = report + REPORT_BYTES;
        const r = Module._zw_dec_decode(p, s, length, out, report, consumed);
        if (r !== 0) throw resultError(r);
        const heap = Module.HEAPU8;
        return {
            pcm: int16At(out, SAMPLES_PER_FRAME),
            bytesConsumed: Module.HEAPU32[consumed >> 2],
            rateByte: heap[report],
            rate: heap[report + 1],
            outcome: OUTCOMES[heap[report + 2]],
            lspFallback: heap[report + 3] !== 0,
        };
    }

    // Decodes packets back to back (a raw packet stream). Returns the
    // samples, the per-frame table and the bytes used; throws a
    // ZeevrcError at a packet the decoder refuses, after which the
    // frames before it have been decoded (error.frames, error.pcm,
    // error.bytesConsumed tell what they gave).
    decodeStream(bytes) {
        const p = this._live();
        const data = toBytes(bytes, 'the stream');
        const maxFrames = data.length; // a packet takes at least one byte
        const input = copyIn(data);
        let out = 0;
        let report = 0;
        let words = 0;
        try {
            out = malloc(maxFrames * 2 * SAMPLES_PER_FRAME);
            report = malloc(maxFrames * REPORT_BYTES);
            words = malloc(8);
            const frames = Module._zw_dec_stream(p, input, data.length, maxFrames, out, report, words, words + 4);
            const consumed = Module.HEAPU32[words >> 2];
            const status = Module.HEAPU32[(words >> 2) + 1];
            const result = {
                pcm: int16At(out, frames * SAMPLES_PER_FRAME),
                frames: frameTable(report, frames),
                bytesConsumed: consumed,
            };
            if (status !== 0) {
                const e = resultError(status);
                Object.assign(e, result);
                throw e;
            }
            return result;
        } finally {
            Module._free(input);
            if (out) Module._free(out);
            if (report) Module._free(report);
            if (words) Module._free(words);
        }
    }

    free() {
        if (this._p !== 0) {
            if (finalizer) finalizer.unregister(this);
            Module._zw_dec_free(this._p);
            Module._free(this._scratch);
            this._p = 0;
            this._scratch = 0;
            if (this._set) {
                this._set._done();
                this._set = null;
            }
        }
    }
}

// A 16-bit PCM WAV file (mono, 8000 Hz unless given) of the samples:
// the 44-byte header the zeevrc tool writes, then the samples
// little-endian.
export function encodeWav(pcm, sampleRate = SAMPLE_RATE) {
    const dataBytes = pcm.length * 2;
    const out = new Uint8Array(44 + dataBytes);
    const v = new DataView(out.buffer);
    const ascii = (offset, text) => {
        for (let i = 0; i < text.length; ++i) out[offset + i] = text.charCodeAt(i);
    };
    ascii(0, 'RIFF');
    v.setUint32(4, 36 + dataBytes, true);
    ascii(8, 'WAVE');
    ascii(12, 'fmt ');
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true); // PCM
    v.setUint16(22, 1, true); // mono
    v.setUint32(24, sampleRate, true);
    v.setUint32(28, sampleRate * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    ascii(36, 'data');
    v.setUint32(40, dataBytes, true);
    for (let i = 0; i < pcm.length; ++i) v.setInt16(44 + 2 * i, pcm[i], true);
    return out;
}
