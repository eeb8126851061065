// zeevrc for Node.js (20 and later): the WebAssembly module, instantiated
// once when this module is imported.
import { createRequire } from 'node:module';
import { bindModule } from './api.mjs';

const require = createRequire(import.meta.url);
const createZeevrcModule = require('./zeevrc-wasm.cjs');
bindModule(await createZeevrcModule());

export * from './api.mjs';
