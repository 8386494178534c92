import { describe, expect, test } from 'vitest';
import { custom_order_key, reorder_by_custom_order } from './order';
import type { FileItem } from './types';
import { item } from './test_items';

const names = (items: FileItem[]) => items.map((i) => i.name);

describe('custom_order_key', () => {
  test.each([
    ['C:\\Users\\Me\\Desktop', 'c:\\users\\me\\desktop'],
    ['C:\\Users\\Me\\Desktop\\', 'c:\\users\\me\\desktop'],
    ['D:/Work//\\/', 'd:/work'],
    ['D:\\', 'd:'],
    ['\\\\', ''],
    ['C:/A\\B', 'c:/a\\b'],
    // Default mapping, not Turkish rules; a final sigma stays as the full mapping gives it.
    ['C:\\İSTANBUL', 'c:\\i̇stanbul'],
    ['C:\\ΟΔΟΣ', 'c:\\οδος'],
    ['E:\\Ünïcode\\Ä', 'e:\\ünïcode\\ä'],
  ])('%s', (path, key) => expect(custom_order_key(path)).toBe(key));
});

describe('reorder_by_custom_order', () => {
  const listed = ['a', 'b', 'c', 'd'].map(item);

  test.each<[string, Record<string, string[]> | null | undefined, string[]]>([
    ['no map', undefined, ['a', 'b', 'c', 'd']],
    ['null map', null, ['a', 'b', 'c', 'd']],
    ['no entry', { 'c:\\other': ['d'] }, ['a', 'b', 'c', 'd']],
    ['empty entry', { 'c:\\f': [] }, ['a', 'b', 'c', 'd']],
    ['full order', { 'c:\\f': ['d', 'c', 'b', 'a'] }, ['d', 'c', 'b', 'a']],
    ['ranked first, the rest as listed', { 'c:\\f': ['c'] }, ['c', 'a', 'b', 'd']],
    ['unmatched names passed over', { 'c:\\f': ['x', 'd', 'y', 'b'] }, ['d', 'b', 'a', 'c']],
    ['last index wins', { 'c:\\f': ['b', 'a', 'B'] }, ['a', 'b', 'c', 'd']],
    ['entry names are compared lower-cased', { 'c:\\f': ['D', 'C'] }, ['d', 'c', 'a', 'b']],
  ])('%s', (_, orders, expected) => expect(names(reorder_by_custom_order(listed, 'C:\\F\\', orders))).toEqual(expected));

  test('items of equal rank keep their listing order', () => {
    const items = ['README', 'b', 'readme', 'Readme'].map(item);
    expect(names(reorder_by_custom_order(items, 'C:\\f', { 'c:\\f': ['b', 'readme'] }))).toEqual([
      'b',
      'README',
      'readme',
      'Readme',
    ]);
  });

  test('returns the listing itself when nothing applies', () => {
    expect(reorder_by_custom_order(listed, 'C:\\f', {})).toBe(listed);
  });
});
