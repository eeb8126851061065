// zeevrc for browsers (and bundlers): the WebAssembly module, embedded in
// zeevrc-wasm.mjs, instantiated once when this module is imported.
import createZeevrcModule from './zeevrc-wasm.mjs';
import { bindModule } from './api.mjs';

bindModule(await createZeevrcModule());

export * from './api.mjs';
