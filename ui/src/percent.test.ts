import { expect, test } from 'vitest';
import { opacity_percent } from './percent';

test.each([
  [0.42, 42],
  [0.05, 5],
  [0.95, 95],
  [0.145, 15],
  [0.575, 58],
  [0.1449, 14],
  [0, 0],
  [1, 100],
])('%d reads %d%%', (opacity, percent) => {
  expect(opacity_percent(opacity)).toBe(percent);
});
