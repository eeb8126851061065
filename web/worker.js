// The page's decoding worker. scripts/build_web.sh joins it with the module
// (createZeevrcModule) and the JavaScript API (js/src/api.mjs as a classic
// script: bindModule, decodeFile, ...) into one source that the page starts
// from a blob. Messages in:
//   {type: 'decode', id, bytes, postfilter}
//   {type: 'codebooks', text}
// Messages out:
//   {type: 'ready', completeCodebooks}
//   {type: 'progress', id, done, total}
//   {type: 'decoded', id, info, wav, peaks, spectrogram, frames}
//   {type: 'failed', id, message, kind}
//   {type: 'codebooks', ok, message}
/* global createZeevrcModule, bindModule, decodeFile, encodeWav, loadCodebooks, completeCodebooks */
'use strict';

const WAVE_COLUMNS = 1200;
const SPECTRUM_COLUMNS = 1200;
const FFT_SIZE = 256;
const SPECTRUM_BINS = FFT_SIZE / 2;
// Frames decoded between two progress messages (20 s of audio).
const PROGRESS_FRAMES = 1000;

let ready = false;
let codebooks = null;
const queue = [];

// Per column: the smallest and largest sample.
function peaks(pcm, columns) {
    const out = new Int16Array(columns * 2);
    const n = pcm.length;
    for (let c = 0; c < columns; ++c) {
        const from = Math.floor((c * n) / columns);
        const to = Math.max(from + 1, Math.floor(((c + 1) * n) / columns));
        let lo = 0;
        let hi = 0;
        for (let i = from; i < to && i < n; ++i) {
            const s = pcm[i];
            if (s < lo) lo = s;
            if (s > hi) hi = s;
        }
        out[2 * c] = lo;
        out[2 * c + 1] = hi;
    }
    return out;
}

// Radix-2 FFT in place.
function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; ++i) {
        let bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            [re[i], re[j]] = [re[j], re[i]];
            [im[i], im[j]] = [im[j], im[i]];
        }
    }
    for (let len = 2; len <= n; len <<= 1) {
        const angle = (-2 * Math.PI) / len;
        const wr = Math.cos(angle);
        const wi = Math.sin(angle);
        for (let i = 0; i < n; i += len) {
            let cr = 1;
            let ci = 0;
            for (let k = 0; k < len / 2; ++k) {
                const a = i + k;
                const b = a + len / 2;
                const tr = re[b] * cr - im[b] * ci;
                const ti = re[b] * ci + im[b] * cr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
                const nr = cr * wr - ci * wi;
                ci = cr * wi + ci * wr;
                cr = nr;
            }
        }
    }
}

// Per column, one Hann-windowed spectrum around the column's centre, in
// 0...255 over a 90 dB range (255 at full scale).
function spectrogram(pcm, columns) {
    const out = new Uint8Array(columns * SPECTRUM_BINS);
    const re = new Float64Array(FFT_SIZE);
    const im = new Float64Array(FFT_SIZE);
    const window = new Float64Array(FFT_SIZE);
    for (let i = 0; i < FFT_SIZE; ++i) window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (FFT_SIZE - 1));
    const full = (32768 * FFT_SIZE) / 4; // a full-scale sine's peak bin with this window
    for (let c = 0; c < columns; ++c) {
        const centre = Math.floor(((c + 0.5) * pcm.length) / columns);
        const start = centre - FFT_SIZE / 2;
        for (let i = 0; i < FFT_SIZE; ++i) {
            const k = start + i;
            re[i] = k >= 0 && k < pcm.length ? pcm[k] * window[i] : 0;
            im[i] = 0;
        }
        fft(re, im);
        for (let b = 0; b < SPECTRUM_BINS; ++b) {
            const magnitude = Math.hypot(re[b], im[b]) / full;
            const db = 20 * Math.log10(magnitude + 1e-12);
            const v = Math.round(((db + 90) / 90) * 255);
            out[c * SPECTRUM_BINS + b] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    }
    return out;
}

function decode(message) {
    const { id, bytes, postfilter } = message;
    try {
        const result = decodeFile(bytes, {
            postfilter,
            codebooks: codebooks || undefined,
            step: PROGRESS_FRAMES,
            onProgress(done, total) {
                self.postMessage({ type: 'progress', id, done, total });
            },
        });
        const wav = encodeWav(result.pcm);
        const columns = Math.min(WAVE_COLUMNS, Math.max(1, result.pcm.length));
        const wave = peaks(result.pcm, columns);
        const spectrum = spectrogram(result.pcm, Math.min(SPECTRUM_COLUMNS, Math.max(1, result.frames.type.length)));
        self.postMessage(
            {
                type: 'decoded',
                id,
                info: result.info,
                wav,
                peaks: wave,
                spectrogram: spectrum,
                spectrumBins: SPECTRUM_BINS,
                frames: result.frames,
            },
            [wav.buffer, wave.buffer, spectrum.buffer, result.frames.type.buffer, result.frames.rate.buffer,
                result.frames.outcome.buffer, result.frames.lspFallback.buffer],
        );
    } catch (e) {
        self.postMessage({ type: 'failed', id, message: e && e.message ? e.message : String(e), kind: e && e.kind });
    }
}

function loadTables(message) {
    try {
        const set = loadCodebooks(message.text);
        if (codebooks) codebooks.free();
        codebooks = set;
        self.postMessage({ type: 'codebooks', ok: true, message: 'complete tables loaded' });
    } catch (e) {
        self.postMessage({ type: 'codebooks', ok: false, message: e && e.message ? e.message : String(e) });
    }
}

function handle(message) {
    if (message.type === 'decode') decode(message);
    else if (message.type === 'codebooks') loadTables(message);
}

self.onmessage = (event) => {
    if (ready) handle(event.data);
    else queue.push(event.data);
};

createZeevrcModule().then(
    (Module) => {
        bindModule(Module);
        ready = true;
        self.postMessage({ type: 'ready', completeCodebooks });
        while (queue.length) handle(queue.shift());
    },
    (e) => self.postMessage({ type: 'failed', id: -1, message: 'the decoder could not start: ' + e }),
);
