import { expect, test } from 'vitest';
import { folder_base_name, new_tab_id } from './folder_name';

test.each([
  ['C:\\Users\\Me\\Desktop', 'Desktop'],
  ['D:\\', 'D:'],
  ['D:', 'D:'],
  ['C:\\Work\\\\', 'Work'],
  ['C:/Work/Notes/', 'Notes'],
  ['\\\\server\\share\\', 'share'],
  ['\\', '\\'],
  ['\\/\\', '\\/\\'],
  ['', ''],
  ['plain', 'plain'],
])('folder_base_name(%j) is %j', (path, name) => expect(folder_base_name(path)).toBe(name));

test('tab ids carry the time in milliseconds', () => {
  expect(new_tab_id(1718000000123)).toBe('tab-1718000000123');
});
