import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  DOCS,
  caught_up,
  deferred,
  fails,
  make_config,
  shown_panel,
  start_harness,
  type Handler,
  type Harness,
} from './harness';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

const tab = (id: string, name: string, path: string) => ({ id, name, path });

const panel_with = (config: Record<string, unknown>, handlers: Record<string, Handler> = {}) =>
  shown_panel(h, config, handlers);

describe('tab strip', () => {
  test('a click saves the whole record and lists only when the path changes as exact text', async () => {
    const config = make_config({
      tabs: [
        tab('tab-1', '桌面', DESKTOP),
        tab('tab-2', '文档', DOCS),
        tab('tab-3', '小写', DESKTOP.toLowerCase()),
        tab('tab-4', '同路径', DESKTOP),
      ],
    });
    const { backend, page, context } = await panel_with(config);
    const click = async (name: string, saves: number) => {
      await page.locator('.tab-btn', { hasText: name }).click();
      return (await backend.called('save_app_config', saves)).args.newConfig;
    };
    expect(await click('同路径', 1)).toEqual({ ...config, activeTabId: 'tab-4' });
    expect(await click('桌面', 2)).toEqual(config);
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(1);

    await click('小写', 3);
    await backend.called('list_folder', 2);
    expect(backend.of('list_folder')[1].args).toEqual({ folderPath: DESKTOP.toLowerCase(), sortMode: 'name' });
    await click('小写', 4);
    await click('文档', 5);
    await backend.called('list_folder', 3);
    await caught_up(page);
    expect(backend.of('list_folder').map((c) => c.args.folderPath)).toEqual([DESKTOP, DESKTOP.toLowerCase(), DOCS]);
    expect(await page.locator('.tab-btn.active').textContent()).toBe('文档');
    await context.close();
  });

  test('dividers hide beside the active tab and the last tab has none', async () => {
    const config = make_config({
      tabs: [tab('a', 'A', 'C:\\a'), tab('b', 'B', 'C:\\b'), tab('c', 'C', 'C:\\c')],
      activeTabId: 'b',
    });
    const { page, context } = await panel_with(config);
    const dividers = () => page.locator('.tab-divider').evaluateAll((els) => els.map((e) => e.className));
    expect(await dividers()).toEqual(['tab-divider hidden', 'tab-divider hidden']);
    await page.locator('.tab-btn', { hasText: 'A' }).click();
    await expect.poll(dividers).toEqual(['tab-divider hidden', 'tab-divider']);
    expect(await page.locator('.tab-wrapper').last().locator('.tab-divider').count()).toBe(0);
    expect(await page.locator('.tab-btn').first().getAttribute('title')).toBe('C:\\a\n拖动可调整标签顺序');
    await context.close();
  });

  test('the tab menu: placement, its entries, and what closes it', async () => {
    const { backend, page, context } = await panel_with(make_config());
    const menu = page.locator('.floating-menu');
    const box = (await page.locator('.tab-btn', { hasText: '文档' }).boundingBox())!;
    const [x, y] = [Math.round(box.x + 5), Math.round(box.y + 5)];
    await page.mouse.click(x, y, { button: 'right' });
    expect(await menu.evaluate((m) => [m.style.left, m.style.top])).toEqual([`${x}px`, `${y}px`]);
    expect(await menu.locator('.menu-item').allTextContents()).toEqual([
      ' 重命名标签',
      ' 更改映射文件夹',
      ' 打开所在文件夹',
      ' 移除此标签',
    ]);
    expect(await menu.locator('.menu-item.danger').count()).toBe(1);
    expect(await menu.locator('.menu-item svg').evaluateAll((s) => s.map((e) => e.getAttribute('width')))).toEqual([
      '14',
      '14',
      '14',
      '14',
    ]);

    // A click inside the menu stays there; a right click on free strip space changes nothing.
    await menu.locator('.menu-sep').click();
    await page.locator('.tabs-scroll').click({ button: 'right', position: { x: 20, y: 36 } });
    expect(await menu.count()).toBe(1);
    // A click elsewhere closes it, and so does Escape.
    await page.locator('.tidora-body').click({ position: { x: 200, y: 400 } });
    expect(await menu.count()).toBe(0);
    await page.locator('.tab-btn').first().click({ button: 'right' });
    await page.keyboard.press('Escape');
    expect(await menu.count()).toBe(0);

    // Near the right and bottom edges the menu is moved in, at every drawing.
    await page.setViewportSize({ width: 200, height: 150 });
    await page.locator('.tab-btn').first().click({ button: 'right' });
    expect(await menu.evaluate((m) => [m.style.left, m.style.top])).toEqual(['10px', '-10px']);
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 476, height: 680 });
    await page.locator('.tab-btn').first().click({ button: 'right' });
    await menu.getByText('打开所在文件夹').click();
    expect((await backend.called('open_folder_in_explorer')).args).toEqual({ path: DESKTOP });
    expect(await menu.count()).toBe(0);
    await context.close();
  });
  test('a vertical wheel over the strip scrolls it sideways, to the last tab and back', async () => {
    const tabs = Array.from({ length: 12 }, (_, i) => tab(`tab-${i + 1}`, `标签 ${i + 1}`, `C:\\t${i + 1}`));
    const { backend, page, context } = await panel_with(make_config({ tabs, activeTabId: 'tab-1' }));
    const strip = page.locator('.tabs-scroll');
    const scrolled = () => strip.evaluate((s) => [Math.round(s.scrollLeft), s.scrollWidth - s.clientWidth]);
    const [start, end] = await scrolled();
    expect([start, end > 200]).toEqual([0, true]);
    await strip.hover();
    await page.mouse.wheel(0, 100);
    await expect.poll(async () => (await scrolled())[0]).toBeGreaterThan(0);
    await page.mouse.wheel(0, 10000);
    await expect.poll(async () => (await scrolled())[0]).toBe(end);
    const last = page.locator('.tab-btn', { hasText: '标签 12' });
    const [strip_box, last_box] = [(await strip.boundingBox())!, (await last.boundingBox())!];
    expect(last_box.x + last_box.width).toBeLessThanOrEqual(strip_box.x + strip_box.width + 0.5);
    await page.mouse.wheel(0, -10000);
    await expect.poll(async () => (await scrolled())[0]).toBe(0);
    expect(await page.evaluate(() => [document.scrollingElement!.scrollTop, document.querySelector('.tidora-body')!.scrollTop])).toEqual([0, 0]);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await context.close();
  });
});

describe('tab actions', () => {
  test('adding a folder: a new tab, an existing tab by letter case, a cancel', async () => {
    const answers: (string | null)[] = ['D:\\', 'c:\\USERS\\me\\documents', null, ''];
    const { backend, page, context } = await panel_with(make_config(), {
      'plugin:dialog|open': () => answers.shift(),
    });
    const add = page.locator('.icon-btn[title="添加文件夹映射标签"]');

    await add.click();
    expect((await backend.called('plugin:dialog|open')).args).toEqual({
      directory: true,
      multiple: false,
      title: '选择要映射的文件夹',
    });
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved.tabs).toHaveLength(3);
    expect(saved.tabs[2]).toMatchObject({ name: 'D:', path: 'D:\\' });
    expect(saved.tabs[2].id).toMatch(/^tab-\d{13}$/);
    expect(saved.activeTabId).toBe(saved.tabs[2].id);
    expect((await backend.called('list_folder', 2)).args.folderPath).toBe('D:\\');
    await caught_up(page);
    expect(await page.locator('.toast').count()).toBe(0);

    await add.click();
    const switched = (await backend.called('save_app_config', 2)).args.newConfig;
    expect(switched).toEqual({ ...saved, activeTabId: 'tab-2' });
    await expect.poll(() => page.locator('.toast').textContent()).toBe('已切换到现有标签「文档」');

    await add.click();
    await add.click();
    await backend.called('plugin:dialog|open', 4);
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(2);
    await context.close();
  });

  test('a change landing while the picker is open is kept', async () => {
    const picked = deferred<string>();
    const { backend, page, context } = await panel_with(make_config(), {
      'plugin:dialog|open': () => picked.promise,
    });
    await page.locator('.empty-state, .file-grid').first().waitFor();
    await page.locator('.icon-btn[title="添加文件夹映射标签"]').click();
    await backend.called('plugin:dialog|open');
    backend.emit('window-mode-changed', 'pinned');
    await caught_up(page);
    picked.resolve('E:\\照片');
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved.windowMode).toBe('pinned');
    expect(saved.tabs[2]).toMatchObject({ name: '照片', path: 'E:\\照片' });
    await context.close();
  });

  test('changing a tab folder saves, tells, and lists only the active tab', async () => {
    const answers = ['E:\\新的', DESKTOP, 'F:\\别处'];
    const { backend, page, context } = await panel_with(make_config(), {
      'plugin:dialog|open': () => answers.shift(),
    });
    const change = async (name: string) => {
      await page.locator('.tab-btn', { hasText: name }).click({ button: 'right' });
      await page.locator('.floating-menu').getByText('更改映射文件夹').click();
    };
    await change('文档');
    expect((await backend.called('plugin:dialog|open')).args.title).toBe('更改「文档」映射文件夹');
    const first = (await backend.called('save_app_config')).args.newConfig;
    expect(first.tabs).toEqual([make_config().tabs[0], { id: 'tab-2', name: '文档', path: 'E:\\新的' }]);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('映射文件夹已更新');

    await change('桌面'); // the same folder again
    await backend.called('save_app_config', 2);
    await change('桌面');
    await backend.called('save_app_config', 3);
    await backend.called('list_folder', 2);
    await caught_up(page);
    expect(backend.of('list_folder').map((c) => c.args.folderPath)).toEqual([DESKTOP, 'F:\\别处']);
    await context.close();
  });

  test('a failed save is logged once; the page keeps the change and still tells', async () => {
    const { backend, page, context, console } = await panel_with(make_config(), {
      'plugin:dialog|open': () => 'E:\\新的',
      save_app_config: fails('Failed to write config: 磁盘已满'),
    });
    await page.locator('.tab-btn', { hasText: '文档' }).click({ button: 'right' });
    await page.locator('.floating-menu').getByText('更改映射文件夹').click();
    await backend.called('save_app_config');
    await expect.poll(() => page.locator('.toast').textContent()).toBe('映射文件夹已更新');
    expect(console).toEqual(['Failed to save config: Failed to write config: 磁盘已满']);
    expect(await page.locator('[data-tab-id="tab-2"]').getAttribute('title')).toBe('E:\\新的\n拖动可调整标签顺序');
    await context.close();
  });

  test.each([
    ['the active tab activates the first remaining', 'tab-2', 'tab-2', 'tab-1', ['tab-1', 'tab-3']],
    ['an inactive tab leaves activeTabId', 'tab-2', 'tab-3', 'tab-2', ['tab-1', 'tab-2']],
    ['the shown tab under an unknown id leaves it', 'gone', 'tab-1', 'gone', ['tab-2', 'tab-3']],
  ])('removing %s', async (_, active, removed, expected_active, expected_tabs) => {
    const config = make_config({
      tabs: [tab('tab-1', '一', 'C:\\1'), tab('tab-2', '二', 'C:\\2'), tab('tab-3', '三', 'C:\\3')],
      activeTabId: active,
    });
    const { backend, page, context } = await panel_with(config);
    await page.locator(`[data-tab-id="${removed}"]`).click({ button: 'right' });
    await page.locator('.floating-menu').getByText('移除此标签').click();
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved.activeTabId).toBe(expected_active);
    expect(saved.tabs.map((t: { id: string }) => t.id)).toEqual(expected_tabs);
    await context.close();
  });

  test('removing the only tab empties activeTabId and shows the no-folder state', async () => {
    const { backend, page, context } = await panel_with(make_config({ tabs: [make_config().tabs[0]] }));
    await page.locator('.tab-btn').click({ button: 'right' });
    await page.locator('.floating-menu').getByText('移除此标签').click();
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved).toMatchObject({ tabs: [], activeTabId: '' });
    await expect.poll(() => page.locator('.empty-state p').textContent()).toBe('还没有映射任何文件夹');
    expect(backend.of('list_folder')).toHaveLength(1);
    await context.close();
  });

  test('renaming a tab trims the name; blanks do nothing', async () => {
    const { backend, page, context } = await panel_with(make_config());
    await page.locator('.tab-btn', { hasText: '文档' }).click({ button: 'right' });
    await page.locator('.floating-menu').getByText('重命名标签').click();
    const input = page.locator('.modal-input');
    expect(await page.locator('.modal-title').textContent()).toBe('重命名标签');
    expect(await input.inputValue()).toBe('文档');
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);

    await input.fill(' \u3000\t');
    await input.press('Enter');
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(0);
    expect(await page.locator('.modal-card').count()).toBe(1);

    await input.fill('\u3000 工作 资料 ');
    await input.press('Enter');
    const saved = (await backend.called('save_app_config')).args.newConfig;
    expect(saved.tabs[1]).toEqual({ id: 'tab-2', name: '工作 资料', path: DOCS });
    await expect.poll(() => page.locator('.modal-backdrop').count()).toBe(0);
    await caught_up(page);
    expect(await page.locator('.toast').count()).toBe(0);
    expect(backend.of('list_folder')).toHaveLength(1);
    await context.close();
  });
});
