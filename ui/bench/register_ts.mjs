// Lets node run the benchmarks' TypeScript as it is: each .ts module is
// stripped of its types by the project's TypeScript compiler on load, and
// relative imports without an extension find their .ts file.
import { register } from 'node:module';

register('./ts_hooks.mjs', import.meta.url);
