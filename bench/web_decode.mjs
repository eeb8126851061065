// Decoding speed of the WebAssembly build in Node.js against the native
// zeevrc tool, on one hour of audio: the packets of a sample file repeated
// into a raw packet stream, decoded to a WAV file by each (best of five
// runs; the native figure is the whole `zeevrc decode` process, the Node.js
// one decodeFile, encodeWav and the write, in a process that has loaded the
// package). Both outputs are compared before anything is reported.
//
//   node bench/web_decode.mjs PACKAGE_DIR ZEEVRC_TOOL [SAMPLE] [MINUTES]
//   (scripts/build_web.sh makes PACKAGE_DIR: build-web/package)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [pkg, tool, sampleArg, minutesArg] = process.argv.slice(2);
if (!tool) {
    console.error('usage: node bench/web_decode.mjs PACKAGE_DIR ZEEVRC_TOOL [SAMPLE] [MINUTES]');
    process.exit(2);
}
const here = path.dirname(new URL(import.meta.url).pathname);
const sample = sampleArg || path.join(here, '..', 'samples', 'sample.evrc');
const minutes = Number(minutesArg || 60);
const z = await import(pathToFileURL(path.join(path.resolve(pkg), 'dist', 'node.mjs')).href);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zeevrc-bench-'));
const oneRaw = path.join(work, 'one.raw');
execFileSync(tool, ['remux', '-q', sample, oneRaw]);
const one = fs.readFileSync(oneRaw);
const oneSeconds = z.info(one, { container: 'raw' }).duration;
const copies = Math.ceil((minutes * 60) / oneSeconds);
const stream = Buffer.concat(Array(copies).fill(one));
const input = path.join(work, 'long.raw');
fs.writeFileSync(input, stream);
const seconds = copies * oneSeconds;

function best(runs, body) {
    let fastest = Infinity;
    for (let i = 0; i < runs; ++i) {
        const t0 = process.hrtime.bigint();
        body();
        fastest = Math.min(fastest, Number(process.hrtime.bigint() - t0) / 1e9);
    }
    return fastest;
}

const nativeOut = path.join(work, 'native.wav');
const nodeOut = path.join(work, 'node.wav');
const native = best(5, () =>
    execFileSync(tool, ['decode', '-q', '-y', '-j', '1', '--input-format', 'raw', input, '-o', nativeOut]));
const wasm = best(5, () => {
    const r = z.decodeFile(fs.readFileSync(input), { container: 'raw' });
    fs.writeFileSync(nodeOut, z.encodeWav(r.pcm));
});
assert.ok(fs.readFileSync(nativeOut).equals(fs.readFileSync(nodeOut)), 'outputs differ');

const packetsPerSecond = (copies * z.info(one, { container: 'raw' }).frames) / wasm;
console.log(`audio:        ${(seconds / 60).toFixed(1)} min (${path.basename(sample)} x ${copies}), node ${process.version}, ${os.cpus()[0].model}`);
console.log(`native tool:  ${native.toFixed(3)} s (${(seconds / native).toFixed(0)} x real time)`);
console.log(`Node.js WASM: ${wasm.toFixed(3)} s (${(seconds / wasm).toFixed(0)} x real time, ${packetsPerSecond.toFixed(0)} packets/s)`);
console.log(`ratio:        ${(wasm / native).toFixed(2)} x the native time`);
fs.rmSync(work, { recursive: true, force: true });
