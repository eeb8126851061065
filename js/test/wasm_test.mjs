// The WebAssembly build against the native one, in Node.js: the samples and
// the mixed stream (every rate, every concealment case) decode to the same
// samples and the same per-frame reports as the native library gives
// through the zeevrc tool, with the compiled-in tables and with those of a
// codebook file; plus the API's contract (errors, free, formats).
//
//   ZEEVRC_PACKAGE=DIR ZEEVRC_TOOL=zeevrc ZEEVRC_MIXED=mixed.raw ZEEVRC_SAMPLES=samples/ \
//       ZEEVRC_CODEBOOK_FILE=synthetic.txt node --test js/test/wasm_test.mjs
//
// (ZEEVRC_CODEBOOK_FILE: a complete codebook file, e.g. one written by
// codebook_synth.)
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { test } from 'node:test';

function required(name) {
    const v = process.env[name];
    if (!v) throw new Error(`${name} is not set (see the head of wasm_test.mjs)`);
    return v;
}
const pkg = required('ZEEVRC_PACKAGE');
const tool = required('ZEEVRC_TOOL');
const mixed = required('ZEEVRC_MIXED');
const samples = required('ZEEVRC_SAMPLES');
const codebookFile = required('ZEEVRC_CODEBOOK_FILE');
const z = await import(pathToFileURL(path.join(pkg, 'dist', 'node.mjs')).href);

const inputs = [
    { name: 'sample.evrc', file: path.join(samples, 'sample.evrc'), container: 'evrc' },
    { name: 'sample.qcp', file: path.join(samples, 'sample.qcp'), container: 'qcp' },
    { name: 'mixed stream', file: mixed, container: 'raw', format: 'raw' },
];

function nativePcm(input, postfilter, codebooks) {
    const args = ['decode', '-q', input.file, '-o', '-', '--output-format', 'raw'];
    if (input.format) args.push('--input-format', input.format);
    if (!postfilter) args.push('--no-postfilter');
    if (codebooks) args.push('--codebooks', codebooks);
    const out = execFileSync(tool, args, { maxBuffer: 1 << 28 });
    return new Int16Array(out.buffer, out.byteOffset, out.length / 2);
}

function nativeTrace(input) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zeevrc-trace-'));
    const file = path.join(dir, 'trace.jsonl');
    const args = ['decode', '-q', input.file, '-o', '-', '--output-format', 'raw', '--trace', file];
    if (input.format) args.push('--input-format', input.format);
    execFileSync(tool, args, { maxBuffer: 1 << 28, stdio: ['ignore', 'ignore', 'inherit'] });
    const lines = fs.readFileSync(file, 'utf8').trim().split('\n');
    fs.rmSync(dir, { recursive: true, force: true });
    return lines.map((l) => JSON.parse(l));
}

function firstDifference(a, b) {
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; ++i) if (a[i] !== b[i]) return i;
    return a.length === b.length ? -1 : n;
}

test('files decode to the native samples, postfilter on and off', () => {
    for (const input of inputs) {
        const bytes = fs.readFileSync(input.file);
        for (const postfilter of [true, false]) {
            const r = z.decodeFile(bytes, { postfilter, container: input.format });
            const expected = nativePcm(input, postfilter);
            assert.equal(r.pcm.length, expected.length, `${input.name}: length`);
            assert.equal(firstDifference(r.pcm, expected), -1, `${input.name}, postfilter ${postfilter}`);
            assert.equal(r.sampleRate, 8000);
            assert.equal(r.info.container, input.container);
        }
    }
});

test('per-frame reports match the native trace; the mixed stream has every rate and outcome', () => {
    for (const input of inputs) {
        const r = z.decodeFile(fs.readFileSync(input.file), { container: input.format, step: 7 });
        const trace = nativeTrace(input);
        assert.equal(r.frames.type.length, trace.length, input.name);
        trace.forEach((t, i) => {
            const got = {
                type: r.frames.type[i],
                rate: r.frames.rate[i],
                outcome: z.OUTCOMES[r.frames.outcome[i]],
                fallback: r.frames.lspFallback[i] === 1,
            };
            const want = { type: t.frame_type, rate: t.decoded_as, outcome: t.outcome, fallback: Boolean(t.lsp_fallback) };
            assert.deepEqual(got, want, `${input.name}, frame ${i}`);
        });
    }
    const m = z.decodeFile(fs.readFileSync(mixed), { container: 'raw' });
    assert.deepEqual(new Set(m.frames.type), new Set([0, 1, 3, 4]), 'every rate byte');
    assert.deepEqual(new Set(Array.from(m.frames.outcome, (o) => z.OUTCOMES[o])),
        new Set(['decoded', 'erased', 'invalid', 'all-ones']), 'every outcome');
});

test('Decoder: packet by packet and as a stream, the same as the whole file', () => {
    const bytes = fs.readFileSync(mixed);
    const whole = z.decodeFile(bytes, { container: 'raw', postfilter: false });

    const one = new z.Decoder({ postfilter: false });
    assert.equal(one.postfilter, false);
    const pcm = [];
    for (let offset = 0; offset < bytes.length;) {
        const f = one.decode(bytes.subarray(offset, offset + 23));
        assert.equal(f.pcm.length, 160);
        offset += f.bytesConsumed;
        pcm.push(...f.pcm);
    }
    one.free();
    assert.equal(firstDifference(Int16Array.from(pcm), whole.pcm), -1, 'packet by packet');

    // A run cut inside a packet: the packets before the cut are decoded and
    // reported with the error; the same decoder goes on from there.
    const stream = new z.Decoder();
    stream.postfilter = false;
    const cut = 700;
    let first;
    assert.throws(() => stream.decodeStream(bytes.subarray(0, cut)), (e) => {
        assert.equal(e.codeName, 'ZE_ERR_INPUT_TOO_SHORT');
        first = e;
        return true;
    });
    assert.ok(first.bytesConsumed < cut && first.bytesConsumed > cut - 23);
    const rest = stream.decodeStream(bytes.subarray(first.bytesConsumed));
    assert.equal(first.bytesConsumed + rest.bytesConsumed, bytes.length);
    const joined = new Int16Array(first.pcm.length + rest.pcm.length);
    joined.set(first.pcm);
    joined.set(rest.pcm, first.pcm.length);
    assert.equal(firstDifference(joined, whole.pcm), -1, 'as a stream, in two runs');
    assert.deepEqual([...first.frames.outcome, ...rest.frames.outcome], Array.from(whole.frames.outcome));
    stream.free();
});

test('Decoder: refused packets change nothing, a freed decoder throws', () => {
    const d = new z.Decoder();
    const cases = [
        { packet: [2, 0, 0, 0, 0, 0], name: 'ZE_ERR_EVRC_INVALID_RATE' },
        { packet: [7], name: 'ZE_ERR_EVRC_INVALID_RATE' },
        { packet: [4, 1, 2, 3], name: 'ZE_ERR_INPUT_TOO_SHORT' },
        { packet: [], name: 'ZE_ERR_INPUT_TOO_SHORT' },
    ];
    const reference = new z.Decoder();
    const probe = fs.readFileSync(path.join(samples, 'sample.evrc')).subarray(7, 30);
    for (const c of cases) {
        assert.throws(() => d.decode(Uint8Array.from(c.packet)), (e) => e instanceof z.ZeevrcError && e.codeName === c.name,
            JSON.stringify(c.packet));
    }
    assert.deepEqual(d.decode(probe).pcm, reference.decode(probe).pcm, 'the refusals left the instance alone');
    d.free();
    d.free();
    assert.throws(() => d.decode(probe), (e) => e.codeName === 'ZE_ERR_INVALID_ARG');
    assert.throws(() => reference.decode('text'), TypeError);
    reference.free();
});

test('info and errors for files that are not EVRC', () => {
    const i = z.info(fs.readFileSync(path.join(samples, 'sample.qcp')));
    assert.equal(i.frames, 150);
    assert.equal(i.duration, 3);
    assert.equal(i.qcp.codecIsEvrc, true);
    assert.deepEqual(i.damage, []);
    assert.equal(i.completeCodebooks, z.completeCodebooks);
    assert.equal(i.outcomes, undefined, 'info does not decode');

    const cut = fs.readFileSync(path.join(samples, 'sample.evrc')).subarray(0, 100);
    const damaged = z.decodeFile(cut);
    assert.equal(damaged.info.damage[0].kind, 'truncated-frame');
    assert.equal(damaged.info.damage[0].lostAudio, true);

    const cases = [
        { bytes: new Uint8Array(0), kind: 'empty' },
        { bytes: new TextEncoder().encode('#!EVRC\n'), kind: 'empty' },
        { bytes: new TextEncoder().encode('RIFF\0\0\0\0WAVEfmt '), kind: 'not-evrc' },
        { bytes: Uint8Array.from([0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0]), kind: undefined },
    ];
    for (const c of cases) {
        assert.throws(() => z.decodeFile(c.bytes), (e) => {
            assert.ok(e instanceof z.ZeevrcError);
            if (c.kind) assert.equal(e.kind, c.kind, e.message);
            return true;
        });
    }
    assert.throws(() => z.decodeFile(new Uint8Array(4), { container: 'mp3' }), TypeError);
});

test('encodeWav writes the header zeevrc writes', () => {
    const wav = z.encodeWav(z.decodeFile(fs.readFileSync(path.join(samples, 'sample.qcp'))).pcm);
    const native = execFileSync(tool, ['decode', '-q', path.join(samples, 'sample.qcp'), '-o', '-']);
    assert.ok(Buffer.from(wav).equals(native));
});


test('loaded codebook tables decode as zeevrc decode --codebooks, by file, by packet and as a stream', () => {
    const text = fs.readFileSync(codebookFile, 'utf8');
    const set = z.loadCodebooks(text);
    const fromBytes = z.loadCodebooks(fs.readFileSync(codebookFile));
    for (const input of inputs) {
        const bytes = fs.readFileSync(input.file);
        for (const postfilter of [true, false]) {
            const expected = nativePcm(input, postfilter, codebookFile);
            for (const [name, s] of [['text', set], ['bytes', fromBytes]]) {
                const r = z.decodeFile(bytes, { postfilter, container: input.format, codebooks: s });
                assert.equal(r.info.tables, 'loaded');
                assert.equal(firstDifference(r.pcm, expected), -1,
                    `${input.name}, postfilter ${postfilter}, set from ${name}`);
            }
        }
        const compiled = z.decodeFile(bytes, { container: input.format });
        assert.equal(compiled.info.tables, z.completeCodebooks ? 'complete' : 'provisional');
        assert.notEqual(firstDifference(compiled.pcm, nativePcm(input, true, codebookFile)), -1,
            `${input.name}: the loaded tables are not the compiled ones`);
    }

    const bytes = fs.readFileSync(mixed);
    const whole = z.decodeFile(bytes, { container: 'raw', codebooks: set });
    const one = new z.Decoder({ codebooks: set });
    const stream = new z.Decoder({ codebooks: fromBytes });
    const plain = new z.Decoder();
    assert.deepEqual([one.tables, stream.tables, plain.tables],
        ['loaded', 'loaded', z.completeCodebooks ? 'complete' : 'provisional']);
    const pcm = [];
    for (let offset = 0; offset < bytes.length;) {
        const f = one.decode(bytes.subarray(offset, offset + 23));
        offset += f.bytesConsumed;
        pcm.push(...f.pcm);
    }
    assert.equal(firstDifference(Int16Array.from(pcm), whole.pcm), -1, 'packet by packet');
    assert.equal(firstDifference(stream.decodeStream(bytes).pcm, whole.pcm), -1, 'as a stream');
    for (const d of [one, stream, plain]) d.free();
    set.free();
    fromBytes.free();
});

test('codebook sets: broken files are refused with the tool\'s reason; a freed set serves its decoders only', () => {
    const text = fs.readFileSync(codebookFile, 'utf8');
    const firstRow = /\{[^}]*\}/.exec(text)[0];
    const cases = [
        { name: 'empty', text: '' },
        { name: 'one value too many', text: text.replace(firstRow, firstRow.replace('}', ', 7 }')) },
        { name: 'a word among the values', text: text.replace(firstRow, firstRow.replace('{', '{ x')) },
        { name: 'a section missing', text: text.replace(/\[lsp_full\][^[]*/, '') },
        { name: 'not text', text: Uint8Array.from([0x5b, 0x00, 0xff, 0x5d]) },
    ];
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zeevrc-codebooks-'));
    for (const c of cases) {
        const file = path.join(dir, 'broken.txt');
        fs.writeFileSync(file, c.text);
        const check = spawnSync(tool, ['codebooks', 'check', file], { encoding: 'utf8' });
        assert.equal(check.status, 1, `${c.name}: the tool refuses it too`);
        const reason = check.stderr.trim().split('\n')[0].replace(`zeevrc: ${file}:`, '').trim();
        assert.throws(() => z.loadCodebooks(c.text), (e) => {
            assert.ok(e instanceof z.ZeevrcError, c.name);
            assert.equal(e.kind, 'codebooks', c.name);
            assert.equal(e.codeName, 'ZE_ERR_EVRC_INVALID_CODEBOOKS', c.name);
            assert.equal(e.message, `not a valid codebook file: ${reason}`, c.name);
            return true;
        });
    }
    fs.rmSync(dir, { recursive: true, force: true });
    assert.throws(() => z.loadCodebooks(42), TypeError);
    assert.throws(() => z.decodeFile(fs.readFileSync(mixed), { container: 'raw', codebooks: {} }), TypeError);

    // free() with a decoder still using the set: the decoder keeps its
    // tables until it is freed; nothing new takes the set.
    const set = z.loadCodebooks(text);
    const bytes = fs.readFileSync(mixed);
    const expected = z.decodeFile(bytes, { container: 'raw', codebooks: set }).pcm;
    const d = new z.Decoder({ codebooks: set });
    set.free();
    assert.equal(firstDifference(d.decodeStream(bytes).pcm, expected), -1, 'decoding on after set.free()');
    assert.equal(d.tables, 'loaded');
    assert.throws(() => new z.Decoder({ codebooks: set }), (e) => e.codeName === 'ZE_ERR_INVALID_ARG');
    assert.throws(() => z.decodeFile(bytes, { container: 'raw', codebooks: set }), (e) => e.codeName === 'ZE_ERR_INVALID_ARG');
    d.free();
    set.free();
});
