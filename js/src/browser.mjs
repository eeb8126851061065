// zeevrc for browsers (and bundlers): the WebAssembly module, embedded in
// zeevrc-wasm.mjs, instantiated once when this module is imported.
import createZeevrcModule from './zeevrc-wasm.mjs';
import { createApi } from './api.mjs';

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
