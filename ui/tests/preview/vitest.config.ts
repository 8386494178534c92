import { defineConfig } from 'vitest/config';

// The preview end to end runs from ctest (tests/e2e), which starts nothing
// itself: the test starts tidora-preview-test.exe under Wine.
export default defineConfig({
  test: {
    include: ['tests/preview/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 240000,
  },
});
