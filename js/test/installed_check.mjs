// Run from a folder where the npm tarball was installed (and nothing else):
// the package imports by name, decodes the sample QCP file to the WAV the
// native tool writes, and its type declarations are where package.json says.
//
//   node installed_check.mjs SAMPLE.qcp NATIVE.wav
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { decodeFile, encodeWav, Decoder, info } from 'zeevrc';

const [sample, nativeWav] = process.argv.slice(2);
const bytes = fs.readFileSync(sample);
const decoded = decodeFile(bytes);
assert.ok(Buffer.from(encodeWav(decoded.pcm)).equals(fs.readFileSync(nativeWav)), 'WAV as zeevrc decode writes it');
assert.equal(info(bytes).frames, decoded.info.frames);
new Decoder().free();

const require = createRequire(path.join(process.cwd(), 'x.js'));
const manifest = require('zeevrc/package.json');
const root = path.dirname(require.resolve('zeevrc/package.json'));
assert.ok(fs.existsSync(path.join(root, manifest.types)), 'type declarations');
assert.ok(fs.existsSync(path.join(root, manifest.exports['.'].default)), 'browser module');
console.log(`ok  installed ${manifest.name}@${manifest.version}: ${decoded.info.duration} s decoded, WAV identical`);
