import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { DESKTOP, FakeBackend, make_config, make_item, make_items, shown_panel, start_harness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

// Names of every length in several scripts, so that at each icon size some
// come close to the width of a line, some take one line and some two.
const STEMS = ['a', 'W', 'il1', 'm中', '文件', 'Ærø ', 'x  y', 'ÿ̈', '😀a'];
const ICON = make_items(DESKTOP, 1)[0].icon;
const ITEMS = STEMS.flatMap((stem, s) =>
  Array.from({ length: 34 }, (_, n) => {
    const name = `${stem.repeat(Math.ceil((n + 1) / stem.length)).slice(0, n + 1)}${s % 2 ? '.txt' : ''}`;
    return make_item(DESKTOP, `${name}#${s}-${n}`, { displayName: name, isDir: s % 3 === 0, icon: n % 4 ? ICON : null });
  }),
);
const ICON_SIZES = Array.from({ length: 23 }, (_, i) => 28 + 2 * i);

/** Every tile's box, the grid's height, and how many tiles skip their contents. */
function boxes(page: Page) {
  return page.evaluate(() => {
    const tiles = [...document.querySelectorAll('.file-tile')];
    return {
      boxes: tiles.map((t) => {
        const r = t.getBoundingClientRect();
        return [r.x, r.y, r.width, r.height];
      }),
      height: document.querySelector('.tidora-body')!.scrollHeight,
      skipped: tiles.filter((t) => !t.querySelector('.file-name')!.checkVisibility({ contentVisibilityAuto: true })).length,
    };
  });
}

const frames = (page: Page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** The boxes with off-screen tiles skipped equal those with every tile drawn in full. */
async function expect_exact(page: Page, label: string) {
  const skipping = await boxes(page);
  expect(skipping.skipped, label).toBeGreaterThan(ITEMS.length / 2);
  const style = await page.addStyleTag({ content: '.file-tile { content-visibility: visible !important; }' });
  const full = await boxes(page);
  await style.evaluate((s) => (s as Element).remove());
  expect(full.skipped, label).toBe(0);
  expect(skipping.boxes, label).toEqual(full.boxes);
  expect(skipping.height, label).toBe(full.height);
}

/** A shown panel on a display of the given scale. */
async function panel_at(scale: number, size: number, on = h) {
  if (scale === 1) return shown_panel(on, make_config({ iconSize: size }), { list_folder: () => ITEMS });
  const backend = new FakeBackend({ get_config: () => make_config({ iconSize: size }), list_folder: () => ITEMS });
  on.backend = backend;
  const context = await on.browser.newContext({ viewport: { width: 476, height: 680 }, deviceScaleFactor: scale });
  const page = await context.newPage();
  await page.goto(on.url);
  await backend.called('show_main_window');
  return { page, context };
}

describe.each([1, 1.5])('on a display at scale %d', (scale) => {
  test.each(scale === 1 ? ICON_SIZES : [28, 46, 72])('an off-screen tile keeps its real box at icon size %d', async (size) => {
    const { page, context } = await panel_at(scale, size);
    await page.locator('.file-tile').nth(ITEMS.length - 1).waitFor({ state: 'attached' });
    await frames(page);
    await expect_exact(page, `icon size ${size}`);
    await context.close();
  });
});

test.each([
  [1, 28],
  [1, 44],
  [1, 72],
  [1.5, 46],
])('with scrollbars that take room, at scale %d and icon size %d, the boxes stay exact', async (scale, size) => {
  const shown = await start_harness({ scrollbars: true });
  try {
    const { page } = await panel_at(scale, size, shown);
    await page.locator('.file-tile').nth(ITEMS.length - 1).waitFor({ state: 'attached' });
    await frames(page);
    // The listing brought the body's scrollbar, and the columns gave it room.
    expect(await page.locator('.tidora-body').evaluate((b: HTMLElement) => b.offsetWidth - b.clientWidth)).toBeGreaterThan(0);
    await expect_exact(page, `icon size ${size}`);
    await page.setViewportSize({ width: 380, height: 680 });
    await frames(page);
    await expect_exact(page, `icon size ${size}, 380px wide`);
  } finally {
    await shown.close();
  }
});

test('the boxes stay exact after the window is resized and while the grid is scrolled', async () => {
  const { page, context } = await panel_at(1, 44);
  await page.locator('.file-tile').nth(ITEMS.length - 1).waitFor({ state: 'attached' });
  // Wider columns, then narrower: the names' lines are found again.
  for (const width of [640, 380]) {
    await page.setViewportSize({ width, height: 680 });
    await frames(page);
    await expect_exact(page, `${width}px wide`);
  }
  await page.locator('.tidora-body').evaluate((b) => (b.scrollTop = b.scrollHeight / 2));
  await frames(page);
  await expect_exact(page, 'scrolled');
  await context.close();
});
