import { describe, expect, test } from 'vitest';
import { fill_config_defaults, find_active_tab } from './config';
import type { AppConfig } from './types';

const base: AppConfig = {
  tabs: [
    { id: 'a', name: 'A', path: 'C:\\a' },
    { id: 'b', name: 'B', path: 'C:\\b' },
  ],
  activeTabId: 'b',
  opacity: 0.42,
  iconSize: 60,
  dropMode: 'smart',
  sortMode: 'name',
  windowMode: 'desktop',
  locked: true,
  customOrders: { 'c:\\a': ['x'] },
};

describe('find_active_tab', () => {
  test.each<[string, AppConfig | null, string | null]>([
    ['no configuration', null, null],
    ['no tabs', { ...base, tabs: [] }, null],
    ['the named tab', base, 'b'],
    ['unknown id falls back to the first', { ...base, activeTabId: 'gone' }, 'a'],
    ['empty id falls back to the first', { ...base, activeTabId: '' }, 'a'],
  ])('%s', (_, config, id) => expect(find_active_tab(config)?.id ?? null).toBe(id));

  test('the first of several tabs with the id', () => {
    const config = { ...base, tabs: [...base.tabs, { id: 'b', name: 'B2', path: 'C:\\b2' }] };
    expect(find_active_tab(config)?.name).toBe('B');
  });
});

describe('fill_config_defaults', () => {
  test('fills missing and null optional fields only', () => {
    const delivered = { ...base, iconSize: null, locked: undefined } as unknown as AppConfig;
    delete (delivered as Partial<AppConfig>).customOrders;
    const filled = fill_config_defaults(delivered);
    expect(filled).toMatchObject({ iconSize: 44, locked: false, customOrders: {}, activeTabId: 'b', opacity: 0.42 });
  });

  test.each<[unknown, string]>([
    [null, 'null'],
    [[base], 'a list'],
    [5, 'a number'],
    ['{}', 'a string'],
    [true, 'a boolean'],
  ])('refuses an answer that is not a record: %j', (answer, kind) => {
    expect(() => fill_config_defaults(answer)).toThrow(`get_config answered ${kind}, not a record`);
  });

  test('keeps delivered values', () => {
    expect(fill_config_defaults(base)).toEqual(base);
  });
});
