// @ts-check
// The end-to-end suite under the page's Vitest (tests/e2e/run starts it).
import { fileURLToPath } from 'node:url';

/** @type {import('vitest/config').ViteUserConfig} */
export default {
  // The page's folder, whose packages the suite uses.
  root: fileURLToPath(new URL('../../ui', import.meta.url)),
  test: {
    dir: fileURLToPath(new URL('.', import.meta.url)),
    include: ['*.test.{mjs,ts}'],
    environment: 'node',
    reporters: ['verbose'],
    // One back end and one browser at a time, each file on a prefix of its own.
    fileParallelism: false,
    testTimeout: 60000,
    // A fresh Wine prefix takes minutes to boot on a busy machine.
    hookTimeout: 400000,
  },
};
