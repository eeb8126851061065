// zeevrc for Node.js (20 and later): the WebAssembly module, instantiated
// once when this module is imported.
import { createRequire } from 'node:module';
import { createApi } from './api.mjs';

const require = createRequire(import.meta.url);
const createZeevrcModule = require('./zeevrc-wasm.cjs');
const api = createApi(await createZeevrcModule());

export const {
    decodeFile,
    info,
    Decoder,
    loadCodebooks,
    encodeWav,
    ZeevrcError,
    completeCodebooks,
    SAMPLE_RATE,
    SAMPLES_PER_FRAME,
    OUTCOMES,
} = api;
export default api;
