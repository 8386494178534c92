import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  DOCS,
  caught_up,
  make_config,
  make_items,
  shown_panel,
  past_page_timers,
  start_harness,
  type Handler,
  type Harness,
} from './harness';
import { screenshot } from './screens';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

const tab = (id: string) => ({ id, name: id, path: `C:\\${id}` });
const ABCD = make_config({ tabs: ['A', 'B', 'C', 'D'].map(tab), activeTabId: 'A' });

async function panel_with(config: Record<string, unknown>, handlers: Record<string, Handler> = {}) {
  const opened = await shown_panel(h, config, handlers);
  if (handlers.list_folder) await opened.page.locator('.file-tile').first().waitFor();
  return opened;
}

/** The element's rectangle as the page measures it, and a whole-pixel point near its centre. */
async function centre(locator: Locator) {
  const box = await locator.evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2), box };
}

/** Counts the page's DOM changes from now on. */
async function watch_mutations(page: Page) {
  await page.evaluate(() => {
    const w = window as any;
    w.__mutations = 0;
    new MutationObserver((records) => (w.__mutations += records.length)).observe(document, {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  });
  return () => page.evaluate(() => (window as any).__mutations as number);
}

/** The bar's inline left, top and height; the page writes them to a few hundredths of a pixel. */
async function expect_bar(page: Page, expected: number[]) {
  const got = await page
    .locator('.drop-indicator-bar')
    .evaluate((e: HTMLElement) => [e.style.left, e.style.top, e.style.height].map(parseFloat));
  got.forEach((value, i) => expect(value).toBeCloseTo(expected[i], 2));
}

const px = (n: number) => `${n}px`;

describe('tab drag', () => {
  test.each([
    ['A after C', 'A', 'C', 'after', ['B', 'C', 'A', 'D']],
    ['D before B', 'D', 'B', 'before', ['A', 'D', 'B', 'C']],
  ])('%s', async (_, dragged, target, side, order) => {
    const { backend, page, context } = await panel_with(ABCD);
    const from = await centre(page.locator(`[data-tab-id="${dragged}"]`));
    const to = await centre(page.locator(`[data-tab-id="${target}"]`));
    const x = side === 'after' ? to.x + 4 : to.x - 4;
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(x, from.y + 3, { steps: 4 });

    expect(await page.locator('.drag-ghost-tab').textContent()).toBe(dragged);
    expect(await page.locator('.drag-ghost-tab').evaluate((e: HTMLElement) => [e.style.left, e.style.top])).toEqual([
      px(x),
      px(from.y + 3),
    ]);
    expect(await page.locator('.tab-btn.is-dragging').getAttribute('data-tab-id')).toBe(dragged);
    const edge = side === 'after' ? to.box.x + to.box.width + 1 : to.box.x - 1;
    await expect_bar(page, [edge, to.box.y + 2, Math.max(18, to.box.height - 4)]);

    await page.mouse.up();
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved).toEqual({ ...ABCD, tabs: order.map(tab) });
    expect(await page.locator('.tab-btn').allTextContents()).toEqual(order);
    expect(await page.locator('.drag-ghost-tab, .drop-indicator-bar, .is-dragging').count()).toBe(0);
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(1);
    await context.close();
  });

  test('5 px is a click and draws nothing; dropping in front of the tab behind still saves', async () => {
    const { backend, page, context } = await panel_with(ABCD);
    const b = await centre(page.locator('[data-tab-id="B"]'));
    const mutations = await watch_mutations(page);
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(b.x + 3, b.y + 4, { steps: 3 });
    await page.mouse.move(b.x - 5, b.y, { steps: 3 });
    await caught_up(page);
    expect(await mutations()).toBe(0);
    await page.mouse.up();
    expect((await backend.called('save_app_config')).args.newConfig).toEqual({ ...ABCD, activeTabId: 'B' });

    // B before C: the same order, saved all the same.
    const c = await centre(page.locator('[data-tab-id="C"]'));
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(c.x - 4, b.y, { steps: 3 });
    await page.mouse.up();
    const again = (await backend.called('save_app_config', 2)).args.newConfig;
    expect(again.tabs.map((t: { id: string }) => t.id)).toEqual(['A', 'B', 'C', 'D']);
    expect(again.activeTabId).toBe('B');
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(2);
    await context.close();
  });

  test('a single tab drags with its ghost but no bar, stores nothing and keeps the next 50 ms of clicks', async () => {
    const config = make_config({ tabs: [tab('A')], activeTabId: 'A' });
    const { backend, page, context } = await panel_with(config);
    const a = await centre(page.locator('[data-tab-id="A"]'));
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x + 60, a.y + 40, { steps: 3 });
    expect(await page.locator('.drag-ghost-tab').count()).toBe(1);
    expect(await page.locator('.drop-indicator-bar').count()).toBe(0);
    await page.mouse.move(a.x, a.y, { steps: 2 });
    await page.mouse.up();
    await past_page_timers(page, 50);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await page.mouse.click(a.x, a.y);
    expect((await backend.called('save_app_config')).args.newConfig).toEqual(config);
    await context.close();
  });
});

describe('tile drag', () => {
  const items = make_items(DESKTOP, 6);
  const names = items.map((i) => i.name);
  const tile = (page: Page, i: number) => page.locator(`.file-tile[data-file-path="${items[i].path.replace(/\\/g, '\\\\')}"]`);

  test('stores every listed name in the shown order under the folder key, keeping other folders', async () => {
    const others = { 'c:\\users\\me\\documents': ['x.txt'] };
    const config = make_config({ customOrders: others });
    const { backend, page, context } = await panel_with(config, { list_folder: () => items });
    const from = await centre(tile(page, 0));
    const to = await centre(tile(page, 3));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x + 10, to.y + 20, { steps: 5 });

    expect(await tile(page, 0).getAttribute('class')).toBe('file-tile is-dragging');
    expect(await tile(page, 3).getAttribute('class')).toBe('file-tile drop-target');
    await expect_bar(page, [to.box.x + to.box.width + 2, to.box.y + 8, Math.max(44, to.box.height - 16)]);
    const ghost = page.locator('.drag-ghost-tile');
    expect(await ghost.evaluate((e: HTMLElement) => [e.style.left, e.style.top])).toEqual([px(to.x + 10), px(to.y + 20)]);
    expect(await ghost.locator('.file-icon-wrap').evaluate((e: HTMLElement) => e.style.marginBottom)).toBe('4px');
    expect(await ghost.locator('.file-icon-wrap img').getAttribute('src')).toBe(items[0].icon);
    expect(await ghost.locator('.file-name').textContent()).toBe(items[0].displayName);
    await screenshot(page, 'tile-drag');

    await page.mouse.up();
    const order = [names[1], names[2], names[3], names[0], names[4], names[5]];
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved).toEqual({ ...config, customOrders: { ...others, 'c:\\users\\me\\desktop': order } });
    expect(await page.locator('.file-tile .file-name').allTextContents()).toEqual(
      order.map((n) => items.find((i) => i.name === n)!.displayName),
    );
    // The release's click selected nothing.
    expect(await page.locator('.file-tile.selected').count()).toBe(0);
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(1);
    await context.close();
  });

  test('a listing during the drag that loses the target stores nothing', async () => {
    let listed = items;
    const { backend, page, context } = await panel_with(make_config(), { list_folder: () => listed });
    const from = await centre(tile(page, 0));
    const to = await centre(tile(page, 4));
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x - 10, to.y, { steps: 4 });
    expect(await tile(page, 4).getAttribute('class')).toBe('file-tile drop-target');
    listed = items.filter((_, i) => i !== 4);
    backend.emit('folder-changed', DESKTOP);
    await expect.poll(() => page.locator('.file-tile').count()).toBe(5);
    await page.mouse.up();
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await context.close();
  });

  test('6 px is a click; after a drag the click and double click are kept, after Escape they are not', async () => {
    const { backend, page, context } = await panel_with(make_config({ tabs: [{ id: 't', name: 't', path: DOCS }] }), {
      list_folder: () => items,
      open_item: () => null,
    });
    const t = await centre(tile(page, 1));
    const gesture = async (dy: number, escape = false) => {
      await page.mouse.move(t.x, t.y);
      await page.mouse.down();
      await page.mouse.move(t.x, t.y + dy, { steps: 3 });
      if (escape) {
        await page.keyboard.press('Escape');
        expect(await page.locator('.drag-ghost-tile, .is-dragging, .drop-target').count()).toBe(0);
      }
      await page.mouse.up();
    };
    const selected = () => page.locator('.file-tile.selected').count();

    await gesture(6);
    expect(await selected()).toBe(1);
    await page.locator('.tidora-body').click({ position: { x: 5, y: 500 } });

    await gesture(12);
    expect(await selected()).toBe(0);
    await past_page_timers(page, 50);
    await page.mouse.click(t.x, t.y);
    expect(await selected()).toBe(1);
    await page.locator('.tidora-body').click({ position: { x: 5, y: 500 } });

    // The second press of a double click: it opens, unless it was dragged.
    const second_press = async (dy: number) => {
      await past_page_timers(page, 50);
      await page.mouse.move(t.x, t.y);
      await page.mouse.down();
      await page.mouse.up();
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.move(t.x, t.y + dy, { steps: 3 });
      await page.mouse.up({ clickCount: 2 });
    };
    await second_press(12);
    await caught_up(page);
    expect(backend.of('open_item')).toHaveLength(0);
    await second_press(0);
    expect((await backend.called('open_item')).args).toEqual({ path: items[1].path });
    await page.locator('.tidora-body').click({ position: { x: 5, y: 500 } });

    await gesture(12, true);
    expect(await selected()).toBe(1);
    await caught_up(page);
    // Only the two active drags that were not ended by Escape stored an order.
    expect(backend.of('save_app_config')).toHaveLength(2);
    await context.close();
  });
});
