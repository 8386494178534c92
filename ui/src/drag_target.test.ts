import { describe, expect, test } from 'vitest';
import { choose_drag_target, choose_nearest, move_entry, passes_threshold, type Candidate, type DragKind } from './drag_target';

const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });

describe('passes_threshold', () => {
  test.each<[DragKind, number, number, boolean]>([
    ['tab', 5, 0, false],
    ['tab', 3, 4, false],
    ['tab', 5.01, 0, true],
    ['tab', 4, 4, true],
    ['tile', 6, 0, false],
    ['tile', 0, -6, false],
    ['tile', 5, 4, true],
    ['tile', 0, 6.01, true],
  ])('%s moved by (%d, %d): %s', (kind, dx, dy, expected) => {
    expect(passes_threshold(kind, 100, 200, 100 + dx, 200 + dy)).toBe(expected);
  });
});

// Tabs in a row, 60 wide with 4 between them; tiles in a grid of 84 by 90.
const tabs: Candidate<string>[] = ['a', 'b', 'c'].map((key, i) => ({ key, rect: rect(10 + i * 64, 6, 60, 26) }));
const tiles: Candidate<string>[] = ['t0', 't1', 't2', 't3', 't4'].map((key, i) => ({
  key,
  rect: rect(10 + (i % 3) * 88, 14 + Math.floor(i / 3) * 102, 84, 90),
}));

describe('choose_drag_target', () => {
  test.each<[string, DragKind, Candidate<string>[], number, number, unknown]>([
    ['tab left of a centre', 'tab', tabs, 100, 19, { key: 'b', position: 'before', indicator: { left: 73, top: 8, height: 22 } }],
    ['tab right of a centre', 'tab', tabs, 110, 19, { key: 'b', position: 'after', indicator: { left: 135, top: 8, height: 22 } }],
    ['tab exactly on a centre goes after', 'tab', tabs, 104, 300, { key: 'b', position: 'after', indicator: { left: 135, top: 8, height: 22 } }],
    ['tab far right of the last', 'tab', tabs, 900, 19, { key: 'c', position: 'after', indicator: { left: 199, top: 8, height: 22 } }],
    // Half way between the centres of a (40) and b (104): the earlier wins.
    ['tab on equal distances', 'tab', tabs, 72, 19, { key: 'a', position: 'after', indicator: { left: 71, top: 8, height: 22 } }],
    ['low tab keeps the minimum bar', 'tab', [{ key: 'x', rect: rect(0, 0, 40, 12) }], 0, 0, { key: 'x', position: 'before', indicator: { left: -1, top: 2, height: 18 } }],
    ['tile in the first row', 'tile', tiles, 110, 60, { key: 't1', position: 'before', indicator: { left: 96, top: 22, height: 74 } }],
    ['tile in the second row', 'tile', tiles, 150, 160, { key: 't4', position: 'after', indicator: { left: 184, top: 124, height: 74 } }],
    // There is no largest distance: far below the grid a tile is still nearest.
    ['tile far below the grid', 'tile', tiles, 240, 900, { key: 't4', position: 'after', indicator: { left: 184, top: 124, height: 74 } }],
    ['small tile keeps the minimum bar', 'tile', [{ key: 'x', rect: rect(0, 0, 30, 30) }], 40, 0, { key: 'x', position: 'after', indicator: { left: 32, top: 8, height: 44 } }],
    ['no candidates', 'tile', [], 10, 10, null],
  ])('%s', (_, kind, candidates, x, y, expected) => {
    expect(choose_drag_target(kind, x, y, candidates)).toEqual(expected);
  });

  test('the vertical distance weighs 1.4 for tiles and nothing for tabs', () => {
    // A at horizontal 30, vertical 0; B at horizontal 0, vertical 25: plain
    // distances 30 and 25, weighted ones 30 and 35.
    const pair: Candidate<string>[] = [
      { key: 'A', rect: rect(20, 90, 20, 20) },
      { key: 'B', rect: rect(50, 65, 20, 20) },
    ];
    expect(choose_drag_target('tile', 60, 100, pair)?.key).toBe('A');
    expect(choose_drag_target('tab', 60, 100, pair)?.key).toBe('B');
  });

  // On the centre of t1: t0 and t2 are equally near (88), t4 next (1.4 x 102), then t3.
  test.each<[number[], number | null]>([
    [[], 1],
    [[1], 0],
    [[0, 1], 2],
    [[0, 1, 2], 4],
    [[1, 2, 3, 4], 0],
    [[0, 1, 2, 3, 4], null],
  ])('left out %j, the nearest is %s', (left_out, expected) => {
    const elements = tiles.map((t) => ({ getBoundingClientRect: () => t.rect }));
    expect(choose_nearest('tile', 140, 59, elements, left_out)?.key ?? null).toBe(expected);
  });
});

describe('move_entry', () => {
  const key = (s: string) => s;
  test.each<[string, string, string, 'before' | 'after', string[] | null]>([
    ['A after C', 'A', 'C', 'after', ['B', 'C', 'A', 'D']],
    ['D before B', 'D', 'B', 'before', ['A', 'D', 'B', 'C']],
    ['A before B keeps the order', 'A', 'B', 'before', ['A', 'B', 'C', 'D']],
    ['B after A keeps the order', 'B', 'A', 'after', ['A', 'B', 'C', 'D']],
    ['D before A', 'D', 'A', 'before', ['D', 'A', 'B', 'C']],
    ['dragged gone', 'X', 'B', 'after', null],
    ['target gone', 'A', 'X', 'before', null],
    ['onto itself', 'B', 'B', 'after', null],
  ])('%s', (_, dragged, target, position, expected) => {
    expect(move_entry(['A', 'B', 'C', 'D'], key, dragged, target, position)).toEqual(expected);
  });
});
