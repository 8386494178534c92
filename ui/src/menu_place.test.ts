import { expect, test } from 'vitest';
import { place_item_menu, place_tab_menu } from './menu_place';

test.each([
  // x, y, width, height → left, top
  [100, 80, 476, 680, 100, 80],
  [466, 80, 476, 680, 286, 80],
  [466, 679, 476, 680, 286, 520],
  [286, 520, 476, 680, 286, 520],
  [50, 50, 150, 100, -40, -60],
])('tab menu at (%d, %d) in %dx%d', (x, y, w, h, left, top) => {
  expect(place_tab_menu(x, y, w, h)).toEqual({ left, top });
});

test.each([
  [100, 80, 476, 680, 100, 80],
  [466, 80, 476, 680, 286, 80],
  [466, 679, 476, 680, 286, 510],
  [50, 50, 150, 100, -40, -70],
])('item menu at (%d, %d) in %dx%d', (x, y, w, h, left, top) => {
  expect(place_item_menu(x, y, w, h)).toEqual({ x: left, y: top });
});
