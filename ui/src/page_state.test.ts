import { describe, expect, test } from 'vitest';
import { alike_but_drag_place, initial_page_state, page_reducer, visible_items, type PageAction, type PageState } from './page_state';
import type { AppConfig, FileItem, TabDragState, TileDragState } from './types';
import { item } from './test_items';

function deep_freeze<T>(value: T): T {
  if (typeof value === 'object' && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const inner of Object.values(value)) deep_freeze(inner);
  }
  return value;
}

const tab = { id: 't1', name: 'f', path: 'C:\\f' };
const config: AppConfig = {
  tabs: [tab],
  activeTabId: 't1',
  opacity: 0.42,
  iconSize: 44,
  dropMode: 'smart',
  sortMode: 'name',
  windowMode: 'desktop',
  locked: false,
  customOrders: {},
};
const a = item('a');
const pressed = { startX: 0, startY: 0, x: 0, y: 0, active: false, position: 'before' as const, indicator: null };
const tab_drag: TabDragState = { ...pressed, tab, targetTabId: null };
const tile_drag: TileDragState = { ...pressed, item: a, targetPath: null };
const file_menu = { x: 1, y: 2, item: a };
const tab_menu = { x: 3, y: 4, tab };

// Everything open at once, so each row shows what its event leaves alone.
const busy: PageState = {
  page_config: config,
  listed_items: [a],
  list_loading: false,
  list_error: 'old error',
  selected_path: 'C:\\f\\x',
  file_drag_over: true,
  settings_open: true,
  file_menu,
  tab_menu,
  rename_target: { kind: 'file', idOrPath: a.path },
  rename_value: 'typed',
  toast_text: 'notice',
  autostart_on: true,
  tab_drag,
  tile_drag,
};

describe('page_reducer: what each event changes, and nothing else', () => {
  test.each<[string, PageState, PageAction, Partial<PageState>]>([
    [
      'Escape closes menus, popover, dialog and drags; keeps selection, notice, text and overlay',
      busy,
      { type: 'escape_pressed' },
      { file_menu: null, tab_menu: null, settings_open: false, rename_target: null, tab_drag: null, tile_drag: null },
    ],
    ['a click on the window closes only the menus', busy, { type: 'window_clicked' }, { file_menu: null, tab_menu: null }],
    [
      'the settings button closes the menus and flips the popover',
      busy,
      { type: 'settings_toggled' },
      { file_menu: null, tab_menu: null, settings_open: false },
    ],
    [
      'a closed popover opens',
      { ...initial_page_state, tab_menu },
      { type: 'settings_toggled' },
      { tab_menu: null, settings_open: true },
    ],
    [
      'the item menu selects its tile, closes popover and tab menu',
      { ...busy, file_menu: null },
      { type: 'file_menu_opened', anchor: file_menu },
      { selected_path: a.path, settings_open: false, tab_menu: null, file_menu },
    ],
    [
      'the tab menu closes popover and item menu; the selection stays',
      { ...busy, tab_menu: null },
      { type: 'tab_menu_opened', anchor: tab_menu },
      { settings_open: false, file_menu: null, tab_menu },
    ],
    ['a tile click selects and closes the popover', busy, { type: 'tile_clicked', path: a.path }, { selected_path: a.path, settings_open: false }],
    ['a background click unselects and closes the popover', busy, { type: 'background_clicked' }, { selected_path: null, settings_open: false }],
    [
      'a listing keeps the items drawn and clears the error',
      { ...busy, list_loading: false },
      { type: 'listing_started' },
      { list_loading: true, list_error: null },
    ],
    [
      'an answer replaces the items; an error from before stays cleared',
      { ...busy, list_loading: true, list_error: null },
      { type: 'listing_answered', items: [item('b')] },
      { listed_items: [item('b')], list_loading: false },
    ],
    [
      'a failed listing empties the items and keeps its text',
      { ...busy, list_loading: true, list_error: null },
      { type: 'listing_failed', error: '拒绝访问' },
      { listed_items: [], list_error: '拒绝访问', list_loading: false },
    ],
    [
      'the window mode event changes only windowMode',
      busy,
      { type: 'window_mode_changed', mode: 'pinned' },
      { page_config: { ...config, windowMode: 'pinned' } },
    ],
    [
      'a rename starts with its text',
      initial_page_state,
      { type: 'rename_started', target: { kind: 'tab', idOrPath: 't1' }, value: 'f' },
      { rename_target: { kind: 'tab', idOrPath: 't1' }, rename_value: 'f' },
    ],
    ['closing the dialog keeps its text', busy, { type: 'rename_closed' }, { rename_target: null }],
    ['a new notice replaces the text', busy, { type: 'toast_shown', text: '已刷新' }, { toast_text: '已刷新' }],
    ['a drag ends alone', busy, { type: 'tile_drag_changed', drag: null }, { tile_drag: null }],
  ])('%s', (_, before, action, changes) => {
    // Frozen: a transition that changes the state it is given throws.
    expect(page_reducer(deep_freeze(before), action)).toEqual({ ...before, ...changes });
  });

  test.each<[string, PageState, PageAction]>([
    ['a click with nothing open', initial_page_state, { type: 'window_clicked' }],
    ['Escape with nothing open', initial_page_state, { type: 'escape_pressed' }],
    ['the window mode event without configuration', initial_page_state, { type: 'window_mode_changed', mode: 'pinned' }],
    ['the same drag state', busy, { type: 'tab_drag_changed', drag: tab_drag }],
  ])('%s returns the same state, so nothing redraws', (_, before, action) => {
    expect(page_reducer(before, action)).toBe(before);
  });
});

describe('alike_but_drag_place', () => {
  const active_tile = { ...tile_drag, active: true, x: 40, y: 50 };
  const dragging = { ...initial_page_state, tile_drag: active_tile, tab_drag };
  const indicator = { left: 1, top: 2, height: 44 };
  test.each<[string, Partial<PageState>, boolean]>([
    ['the pointer moved', { tile_drag: { ...active_tile, x: 90, y: 10 } }, true],
    ['another target and bar', { tile_drag: { ...active_tile, targetPath: 'C:\\f\\b', position: 'after', indicator } }, true],
    ['a tab drag moved', { tab_drag: { ...tab_drag, x: 5, targetTabId: 't1' } }, true],
    ['the drag ended', { tile_drag: null }, false],
    ['a drag became active', { tab_drag: { ...tab_drag, active: true } }, false],
    ['another item dragged', { tile_drag: { ...active_tile, item: item('b') } }, false],
    ['anything else', { selected_path: a.path }, false],
  ])('%s: %s', (_, changes, alike) => {
    expect(alike_but_drag_place(dragging, { ...dragging, ...changes })).toBe(alike);
  });
});

describe('visible_items', () => {
  const items = [item('a'), item('b'), item('c')];
  test.each<[string, typeof tab | null, AppConfig['customOrders'], string[]]>([
    ['without a tab the listing as it came', null, { 'c:\\f': ['c', 'a'] }, ['a', 'b', 'c']],
    ['with the tab its folder’s own order first', tab, { 'c:\\f': ['c', 'a'] }, ['c', 'a', 'b']],
    ['with no order of its own as listed', tab, {}, ['a', 'b', 'c']],
  ])('%s', (_, active, orders, names) => {
    expect(visible_items(items, active, orders).map((i) => i.name)).toEqual(names);
  });
});
