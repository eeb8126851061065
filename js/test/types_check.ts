// Compiled (not run) against the installed package by scripts/web_check.sh
// with `tsc --noEmit --strict`: the declarations resolve through
// package.json and describe what the API returns.
import {
    decodeFile, info, encodeWav, Decoder, loadCodebooks, ZeevrcError, completeCodebooks,
    SAMPLE_RATE, SAMPLES_PER_FRAME, OUTCOMES,
    type CodebookSet, type DecodedFile, type FileInfo, type FrameResult, type StreamResult, type Tables,
} from 'zeevrc';

const bytes = new Uint8Array(0);
const decoded: DecodedFile = decodeFile(bytes, {
    postfilter: false, container: 'qcp', step: 100, onProgress: (done: number, total: number) => void (done + total),
});
const pcm: Int16Array = decoded.pcm;
const rate: 8000 = decoded.sampleRate;
const about: FileInfo = info(bytes.buffer, { container: 'auto' });
const seconds: number = about.duration + (decoded.info.outcomes?.erased ?? 0);
const wav: Uint8Array = encodeWav(pcm, SAMPLE_RATE);
const set: CodebookSet = loadCodebooks('text');
const dec = new Decoder({ postfilter: true, codebooks: set });
const frame: FrameResult = dec.decode(new Uint8Array([0]));
const stream: StreamResult = dec.decodeStream(new DataView(new ArrayBuffer(1)));
const tables: Tables = dec.tables;
dec.postfilter = !dec.postfilter;
dec.free();
set.free();
const outcome: (typeof OUTCOMES)[number] = frame.outcome;
const kind: string | undefined = new ZeevrcError('x').kind;
const all: boolean = completeCodebooks && SAMPLES_PER_FRAME === 160;
export { rate, seconds, wav, stream, tables, outcome, kind, all };
