import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  RESULTS,
  make_config,
  make_items,
  shown_panel,
  settled_style as css,
  start_harness,
  type Harness,
} from './harness';

let h: Harness;
beforeAll(async () => {
  h = await start_harness();
  mkdirSync(RESULTS, { recursive: true });
});
afterAll(() => h?.close());

async function panel_with(config: Record<string, unknown> | null, items = make_items(DESKTOP, 6)) {
  const opened = await shown_panel(h, config, { list_folder: () => items });
  if (config?.tabs && (config.tabs as unknown[]).length) await opened.page.locator('.file-tile').first().waitFor();
  return opened;
}

const alpha = (colour: string) => Number(/rgba\([^)]*,\s*([\d.]+)\)/.exec(colour)?.[1] ?? 1);

describe('computed styles', () => {
  test('frame, tabs, tiles and the notice', async () => {
    const { page, context } = await panel_with(make_config({ opacity: 0.5 }));
    const shell = await css(page, '.tidora-shell', ['background-color', 'border-radius', 'border-top-color', 'overflow']);
    expect(shell['background-color']).toMatch(/^rgba\(18, 24, 34, /);
    expect(alpha(shell['background-color'])).toBeCloseTo(0.5 * 0.28, 2);
    expect(shell).toMatchObject({ 'border-radius': '8px', 'border-top-color': 'rgba(255, 255, 255, 0.09)', overflow: 'hidden' });
    expect(await css(page, 'html', ['background-color', 'overflow', 'color', 'user-select'])).toEqual({
      'background-color': 'rgba(0, 0, 0, 0)',
      overflow: 'hidden',
      color: 'rgb(238, 242, 247)',
      'user-select': 'none',
    });

    expect(await css(page, '.tidora-header', ['height', 'padding', 'border-bottom', 'gap'])).toEqual({
      height: '40px',
      padding: '0px 8px 0px 6px',
      'border-bottom': '1px solid rgba(255, 255, 255, 0.075)',
      gap: '4px',
    });
    const active = await css(page, '.tab-btn.active', ['background-color', 'color', 'font-weight', 'padding', 'border-radius']);
    expect(alpha(active['background-color'])).toBeCloseTo(0x21 / 255, 2);
    expect(active).toMatchObject({ color: 'rgb(255, 255, 255)', 'font-weight': '500', padding: '5px 11px', 'border-radius': '6px' });
    expect(await css(page, '.tab-btn:not(.active)', ['color', 'font-size'])).toEqual({ color: 'rgb(174, 184, 198)', 'font-size': '13px' });
    expect(await css(page, '.tab-divider', ['width', 'height', 'margin', 'opacity'])).toEqual({
      width: '1px',
      height: '13px',
      margin: '0px 1px',
      opacity: '0',
    });
    const pin = page.locator('.icon-btn').first().locator('svg');
    expect(await pin.evaluate((s) => [s.style.transform, s.style.transition, s.getAttribute('width')])).toEqual([
      'rotate(45deg)',
      'transform 0.16s',
      '15',
    ]);

    const tile = page.locator('.file-tile').first();
    await tile.click();
    await page.mouse.move(5, 600);
    const selected = await css(page, '.file-tile.selected', ['background-color', 'border-top-color', 'border-radius', 'padding']);
    expect(selected).toEqual({
      'background-color': 'rgba(255, 255, 255, 0.15)',
      'border-top-color': 'rgba(255, 255, 255, 0.16)',
      'border-radius': '8px',
      padding: '8px 4px 6px',
    });
    // The selected look wins over the hover look.
    await tile.hover();
    expect((await css(page, '.file-tile.selected', ['background-color']))['background-color']).toBe('rgba(255, 255, 255, 0.15)');
    const columns = await css(page, '.file-grid', ['grid-template-columns', 'row-gap', 'column-gap']);
    expect(columns['grid-template-columns'].split(' ')).toHaveLength(5);
    expect(columns).toMatchObject({ 'row-gap': '12px', 'column-gap': '4px' });
    expect(await css(page, '.file-icon-wrap', ['width', 'height', 'margin-bottom'])).toEqual({
      width: '46px',
      height: '46px',
      'margin-bottom': '6px',
    });
    expect(await css(page, '.file-name', ['-webkit-line-clamp', 'word-break', 'font-size'])).toEqual({
      '-webkit-line-clamp': '2',
      'word-break': 'break-all',
      'font-size': '12px',
    });

    await tile.dblclick();
    const toast = page.locator('.toast');
    await toast.waitFor();
    const box = (await toast.boundingBox())!;
    expect(box.x + box.width / 2).toBeCloseTo(476 / 2, 0);
    expect(680 - (box.y + box.height)).toBeCloseTo(14, 0);
    expect(await css(page, '.toast', ['position', 'z-index', 'border-radius', 'pointer-events', 'white-space'])).toEqual({
      position: 'fixed',
      'z-index': '150',
      'border-radius': '999px',
      'pointer-events': 'none',
      'white-space': 'normal',
    });
    await context.close();
  });

  test('the eight resize zones, menus and the dialog stack as given', async () => {
    const { page, context } = await panel_with(make_config({ iconSize: 72 }));
    const zones = await page.locator('.resize-handle').evaluateAll((els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return [e.className.split(' ')[1], r.x, r.y, r.width, r.height, getComputedStyle(e).cursor, getComputedStyle(e).zIndex];
      }),
    );
    expect(zones).toEqual([
      ['resize-n', 8, 0, 460, 4, 'ns-resize', '60'],
      ['resize-s', 8, 675, 460, 5, 'ns-resize', '60'],
      ['resize-w', 0, 8, 4, 664, 'ew-resize', '60'],
      ['resize-e', 471, 8, 5, 664, 'ew-resize', '60'],
      ['resize-nw', 0, 0, 9, 9, 'nwse-resize', '60'],
      ['resize-ne', 467, 0, 9, 9, 'nesw-resize', '60'],
      ['resize-sw', 0, 671, 9, 9, 'nesw-resize', '60'],
      ['resize-se', 466, 670, 10, 10, 'nwse-resize', '60'],
    ]);
    expect((await css(page, '.file-grid', ['grid-template-columns']))['grid-template-columns'].split(' ')).toHaveLength(3);
    expect((await css(page, '.file-icon-img', ['width']))['width']).toBe('72px');

    await page.locator('.file-tile').first().click({ button: 'right' });
    expect(await css(page, '.floating-menu', ['z-index', 'min-width', 'padding', 'border-radius', 'position'])).toEqual({
      'z-index': '100',
      'min-width': '176px',
      padding: '5px',
      'border-radius': '8px',
      position: 'fixed',
    });
    expect(await css(page, '.menu-item.danger', ['color'])).toEqual({ color: 'rgb(252, 165, 165)' });
    await page.getByText('重命名', { exact: true }).click();
    expect(await css(page, '.modal-backdrop', ['z-index', 'background-color', 'inset'])).toEqual({
      'z-index': '120',
      'background-color': 'rgba(0, 0, 0, 0.45)',
      inset: '0px',
    });
    expect(await css(page, '.modal-input:focus', ['border-top-color', 'outline-style'])).toEqual({
      'border-top-color': 'rgb(96, 165, 250)',
      'outline-style': 'none',
    });
    await context.close();
  });

  test('locked: the engaged pin, no drag region and no resize zones', async () => {
    const { page, context } = await panel_with(make_config({ locked: true }));
    const spacer = page.locator('.header-drag-spacer');
    expect(await spacer.getAttribute('class')).toBe('header-drag-spacer locked');
    expect(await spacer.getAttribute('data-tidora-drag-region')).toBeNull();
    expect(await spacer.getAttribute('title')).toBe('窗口已锁定，点击右上角图钉解锁');
    expect(await page.locator('.resize-handle').count()).toBe(0);
    const lock = await css(page, '.icon-btn.pinned', ['color', 'background-color']);
    expect(lock.color).toBe('rgb(96, 165, 250)');
    expect(alpha(lock['background-color'])).toBeCloseTo(0x24 / 255, 2);
    expect(await page.locator('.icon-btn.pinned').getAttribute('title')).toBe('窗口已锁定（点击解锁拖动与缩放）');
    expect(await page.locator('.icon-btn.pinned svg').evaluate((s) => s.style.transform)).toBe('rotate(0deg)');
    await context.close();
  });

  test('without configuration: default tint and icon size', async () => {
    const { page, context } = await panel_with(null);
    const shell = await page.locator('.tidora-shell').evaluate((e) => [
      e.style.getPropertyValue('--tidora-opacity'),
      e.style.getPropertyValue('--icon-size'),
      getComputedStyle(e).backgroundColor,
    ]);
    expect(shell.slice(0, 2)).toEqual(['0.42', '44px']);
    expect(alpha(shell[2])).toBeCloseTo(0.42 * 0.28, 2);
    await context.close();
  });
});

// Over a dark, wallpaper-like backdrop standing in for the acrylic one.
const BACKDROP = 'html { background: linear-gradient(135deg, #1d3557 0%, #2b2d42 55%, #3d405b 100%) !important; }';

describe('screenshots', () => {
  test('no folder, a grid of 30 tiles, the item menu, the rename dialog', async () => {
    const empty = await panel_with(make_config({ tabs: [], activeTabId: '' }));
    await empty.page.addStyleTag({ content: BACKDROP });
    await empty.page.screenshot({ path: join(RESULTS, 'no-folder.png') });
    await empty.context.close();

    const config = make_config({
      tabs: [
        { id: 'tab-1', name: '桌面', path: DESKTOP },
        { id: 'tab-2', name: '文档', path: 'C:\\Users\\me\\Documents' },
        { id: 'tab-3', name: '下载', path: 'C:\\Users\\me\\Downloads' },
      ],
    });
    const items = make_items(DESKTOP, 30);
    items[6].displayName = '一个名字很长很长的文件需要两行以上才能放得下.docx';
    const grid = await panel_with(config, items);
    await grid.page.addStyleTag({ content: BACKDROP });
    await grid.page.locator('.file-tile').nth(29).waitFor();
    await grid.page.locator('.file-tile').nth(1).click();
    await grid.page.mouse.move(300, 660);
    await grid.page.screenshot({ path: join(RESULTS, 'grid-30.png') });
    await grid.page.locator('.file-tile').nth(8).click({ button: 'right', position: { x: 30, y: 30 } });
    await grid.page.mouse.move(5, 660);
    await grid.page.screenshot({ path: join(RESULTS, 'item-menu.png') });
    await grid.page.getByText('重命名', { exact: true }).click();
    await grid.page.screenshot({ path: join(RESULTS, 'rename-dialog.png') });
    expect(await grid.page.locator('.modal-card').count()).toBe(1);
    await grid.context.close();
  });
});
