import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  DOCS,
  caught_up,
  deferred,
  fails,
  make_config,
  make_items,
  shown_panel,
  start_harness,
  toast_log,
  type FakeBackend,
  type Harness,
} from './harness';
import { screenshot } from './screens';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

const SOURCES = ['D:\\下载\\报告.pdf', 'D:\\下载\\照片'];
const NO_TABS = make_config({ tabs: [], activeTabId: '' });

function drag(backend: FakeBackend, type: string, paths: string[] = []) {
  backend.emit('tidora://drag-drop', { type, paths, position: { x: 120, y: 300 } });
}

const overlay = (page: Page) =>
  page.evaluate(() => {
    const o = document.querySelector('.drop-overlay');
    if (!o) return null;
    const icon = o.querySelector('svg');
    return {
      icon: [icon?.getAttribute('width'), icon?.getAttribute('stroke')],
      title: o.querySelector('.drop-overlay-title')?.textContent ?? null,
      sub: o.querySelector('.drop-overlay-sub')?.textContent ?? null,
    };
  });

describe('the drop overlay', () => {
  test('shows from enter or over until leave or drop; its mode line follows the drop mode', async () => {
    const { backend, page, context } = await shown_panel(h, make_config(), {
      list_folder: () => make_items(DESKTOP, 14),
      drop_files: () => deferred().promise,
    });
    await page.locator('.file-tile').nth(13).waitFor();
    drag(backend, 'over');
    await expect.poll(() => overlay(page)).toEqual({
      icon: ['32', '#60a5fa'],
      title: '松开以放入「桌面」',
      sub: '智能 (同盘移/跨盘复)',
    });
    await screenshot(page, 'drop-overlay');
    drag(backend, 'leave');
    await expect.poll(() => overlay(page)).toBeNull();

    await page.locator('.icon-btn[title="更多设置"]').click();
    for (const [button, hint] of [
      ['移动', '总是移动'],
      ['复制', '总是复制'],
      ['快捷方式', '创建快捷方式'],
      ['同盘移/跨盘复', '智能 (同盘移/跨盘复)'],
    ]) {
      await page.locator('.seg-btn', { hasText: button }).click();
      drag(backend, 'enter', SOURCES);
      await expect.poll(async () => (await overlay(page))?.sub).toBe(hint);
      drag(backend, 'leave');
      await expect.poll(() => overlay(page)).toBeNull();
    }
    drag(backend, 'enter', SOURCES);
    await expect.poll(() => overlay(page)).not.toBeNull();
    drag(backend, 'drop', SOURCES);
    await expect.poll(() => overlay(page)).toBeNull();
    await context.close();
  });

  test.each([
    ['a configuration without tabs', NO_TABS, '智能 (同盘移/跨盘复)'],
    ['no configuration', null, null],
  ])('with %s it asks for a folder', async (_, config, sub) => {
    const { backend, page, context } = await shown_panel(h, config);
    drag(backend, 'enter', SOURCES);
    await expect.poll(() => overlay(page)).toEqual({ icon: ['32', '#60a5fa'], title: '请先添加映射文件夹', sub });
    await context.close();
  });
});

describe('dropping', () => {
  test.each([
    ['errors come first', { succeeded: 2, skipped: 1, errors: ['拒绝访问。 (os error 5)', 'second'] }, '部分失败: 拒绝访问。 (os error 5)'],
    ['then what succeeded', { succeeded: 2, skipped: 1, errors: [] }, '已添加 2 个项目到「桌面」'],
    ['then what was skipped', { succeeded: 0, skipped: 2, errors: [] }, '项目已在当前文件夹中'],
    ['else no notice', { succeeded: 0, skipped: 0, errors: [] }, null],
  ])('%s; the notice does not wait for the listing after the drop', async (_, result, notice) => {
    const relisted = deferred<unknown>();
    const listings = [[], relisted.promise];
    const { backend, page, context } = await shown_panel(h, make_config({ dropMode: 'copy' }), {
      drop_files: () => result,
      list_folder: () => listings.shift(),
    });
    drag(backend, 'drop', SOURCES);
    expect((await backend.called('drop_files')).args).toEqual({ sources: SOURCES, targetDir: DESKTOP, dropMode: 'copy' });
    expect((await backend.called('list_folder', 2)).args).toEqual({ folderPath: DESKTOP, sortMode: 'name' });
    await caught_up(page);
    expect((await toast_log(page)).map((t) => t.text)).toEqual(notice === null ? [] : [notice]);
    relisted.resolve([]);
    await context.close();
  });

  test('a failed drop tells its error and lists nothing; a drop without paths sends nothing', async () => {
    const { backend, page, context } = await shown_panel(h, make_config(), { drop_files: fails('目标文件夹不存在') });
    drag(backend, 'drop', []);
    await caught_up(page);
    expect(backend.of('drop_files')).toHaveLength(0);
    drag(backend, 'drop', SOURCES);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('拖入失败: 目标文件夹不存在');
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(1);
    await context.close();
  });

  test.each([
    ['without tabs it asks for a folder, with or without paths', NO_TABS, ['请先点击右上角 + 添加映射文件夹']],
    ['without configuration it is ignored', null, []],
  ])('%s', async (_, config, notices) => {
    const { backend, page, context } = await shown_panel(h, config);
    for (const paths of [SOURCES, []]) {
      drag(backend, 'enter', paths);
      await expect.poll(() => overlay(page)).not.toBeNull();
      drag(backend, 'drop', paths);
      await expect.poll(() => overlay(page)).toBeNull();
    }
    await caught_up(page);
    expect(backend.names().filter((n) => n === 'drop_files' || n === 'list_folder')).toEqual([]);
    expect([...new Set((await toast_log(page)).map((t) => t.text))].filter(Boolean)).toEqual(notices);
    await context.close();
  });

  test('the drop goes to the tab active at the drop; the listing after it to the tab active then', async () => {
    const answered = deferred<unknown>();
    const { backend, page, context } = await shown_panel(h, make_config(), {
      drop_files: () => answered.promise,
    });
    drag(backend, 'drop', SOURCES);
    await backend.called('drop_files');
    await page.locator('.tab-btn', { hasText: '文档' }).click();
    await backend.called('list_folder', 2);
    answered.resolve({ succeeded: 1, skipped: 0, errors: [] });
    await expect.poll(() => page.locator('.toast').textContent()).toBe('已添加 1 个项目到「桌面」');
    expect((await backend.called('list_folder', 3)).args.folderPath).toBe(DOCS);
    expect(backend.of('drop_files')[0].args.targetDir).toBe(DESKTOP);
    await context.close();
  });
});
