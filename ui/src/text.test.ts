import { expect, test } from 'vitest';
import { lower_case, trim_page_text } from './text';

test.each([
  ['  name.txt  ', 'name.txt'],
  ['\u3000\u3000全角\u3000', '全角'],
  ['\u00a0nbsp\u00a0', 'nbsp'],
  ['\t\v\f\uFEFF x \n\r\u2028\u2029', 'x'],
  ['\u2000\u200a\u202f\u205f\u1680 spaces', 'spaces'],
  ['a b\u3000c', 'a b\u3000c'],
  ['\u3000 \t', ''],
  // Not white space: zero-width space, next line.
  ['\u200bx\u200b', '\u200bx\u200b'],
  ['\u0085x', '\u0085x'],
])('trim_page_text(%j)', (text, trimmed) => expect(trim_page_text(text)).toBe(trimmed));

test('lower_case ignores the locale', () => {
  expect(lower_case('I')).toBe('i');
  expect(lower_case('İ')).toBe('i\u0307');
  expect(lower_case('ÄÖÜ ΣΑΣ')).toBe('äöü σας');
});
