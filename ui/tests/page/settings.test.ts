import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  caught_up,
  deferred,
  fails,
  ipc_log,
  make_config,
  make_items,
  shown_panel,
  start_harness,
  toast_log,
  type Handler,
  type Harness,
} from './harness';
import { screenshot } from './screens';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

const ITEMS = make_items(DESKTOP, 9);

async function panel_with(config: Record<string, unknown> | null, handlers: Record<string, Handler> = {}) {
  const opened = await shown_panel(h, config, { list_folder: () => ITEMS, ...handlers });
  if (config && (config.tabs as unknown[]).length > 0) await opened.page.locator('.file-tile').first().waitFor();
  return opened;
}

const popover = (page: Page) => page.locator('.settings-popover');
const open_settings = (page: Page) => page.locator('.icon-btn[title="更多设置"]').click();
const seg = (page: Page, text: string) => popover(page).locator('.seg-btn', { hasText: text });
const active_segs = (page: Page) => popover(page).locator('.seg-btn.active').allTextContents();
const saves = (backend: { of(cmd: string): { args: any }[] }) => backend.of('save_app_config').map((c) => c.args.newConfig);
const toast = (page: Page) => page.locator('.toast').textContent();

describe('the settings popover', () => {
  test('its sixteen rows, their classes and active marks', async () => {
    const { page, context } = await panel_with(make_config({ windowMode: 'pinned', dropMode: 'shortcut', sortMode: 'type' }));
    await open_settings(page);
    const rows = await popover(page).evaluate((p) => [...p.children].map((c) => [c.className, c.textContent]));
    expect(rows).toEqual([
      ['menu-item', ' 刷新列表与图标'],
      ['menu-item', ' 打开映射文件夹'],
      ['menu-sep', ''],
      ['menu-section-label', '窗口层级'],
      ['segmented-row', '嵌入桌面层置顶悬浮'],
      ['menu-section-label', '拖入文件行为'],
      ['segmented-row', '同盘移/跨盘复移动复制快捷方式'],
      ['menu-section-label', '自动排序（拖动图标可自定义）'],
      ['segmented-row cols-3', '名称时间类型'],
      ['menu-section-label', '图标大小'],
      ['slider-row', '44px'],
      ['menu-section-label', '毛玻璃背景浓度'],
      ['slider-row', '42%'],
      ['menu-sep', ''],
      ['toggle-row', '跟随系统启动'],
      ['menu-item danger', ' 退出Tidora'],
    ]);
    expect(await active_segs(page)).toEqual(['置顶悬浮', '快捷方式', '类型']);
    expect(await popover(page).locator('.menu-item svg').evaluateAll((s) => s.map((e) => e.getAttribute('width')))).toEqual([
      '14',
      '14',
      '14',
    ]);
    const sliders = await popover(page)
      .locator('input[type=range]')
      .evaluateAll((inputs: HTMLInputElement[]) => inputs.map((i) => [i.min, i.max, i.step, i.value]));
    expect(sliders).toEqual([
      ['28', '72', '2', '44'],
      // .42 is no step from .05; the thumb snaps to the nearest, the read-out keeps 42%.
      ['0.05', '0.95', '0.02', '0.43'],
    ]);
    expect(await popover(page).locator('.toggle-row .toggle-pill').getAttribute('class')).toBe('toggle-pill');
    await screenshot(page, 'settings-popover');
    await context.close();
  });

  test('what opens and closes it; without configuration it never shows', async () => {
    const { page, context } = await panel_with(make_config());
    const count = () => popover(page).count();
    await page.locator('.tab-btn').first().click({ button: 'right' });
    await open_settings(page);
    expect(await page.locator('.floating-menu').count()).toBe(0);
    expect(await count()).toBe(1);
    await open_settings(page);
    expect(await count()).toBe(0);

    const stays_open = [
      () => popover(page).locator('.menu-section-label').first().click(),
      () => page.locator('.tab-btn', { hasText: '文档' }).click(),
      () => page.locator('.tab-btn', { hasText: '桌面' }).click(),
      () => page.locator('.header-drag-spacer').click({ position: { x: 10, y: 20 } }),
    ];
    const closes = [
      () => page.keyboard.press('Escape'),
      () => page.locator('.tidora-body').click({ position: { x: 40, y: 600 } }),
      () => page.locator('.file-tile').first().click(),
      () => page.locator('.file-tile').first().click({ button: 'right' }),
      () => page.locator('.tab-btn').first().click({ button: 'right' }),
    ];
    for (const action of closes) {
      await open_settings(page);
      for (const other of stays_open) await other();
      expect(await count()).toBe(1);
      await action();
      expect(await count()).toBe(0);
      await page.keyboard.press('Escape');
    }
    await context.close();

    const bare = await panel_with(null);
    await open_settings(bare.page);
    await caught_up(bare.page);
    expect(await bare.page.locator('.settings-popover').count()).toBe(0);
    await bare.context.close();
  });

  test('refresh, open folder and quit', async () => {
    const refreshed = deferred<unknown>();
    const { backend, page, context } = await panel_with(make_config(), {
      refresh_icons: () => refreshed.promise,
      open_folder_in_explorer: () => null,
      exit_app: () => null,
    });
    await open_settings(page);
    await popover(page).getByText('刷新列表与图标').click();
    expect(await popover(page).count()).toBe(0);
    await backend.called('refresh_icons');
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(1);
    refreshed.resolve(null);
    expect((await backend.called('list_folder', 2)).args).toEqual({ folderPath: DESKTOP, sortMode: 'name' });
    await expect.poll(() => toast(page)).toBe('已刷新');

    await open_settings(page);
    await popover(page).getByText('打开映射文件夹').click();
    expect(await popover(page).count()).toBe(0);
    expect((await backend.called('open_folder_in_explorer')).args).toEqual({ path: DESKTOP });

    await open_settings(page);
    await popover(page).getByText('退出Tidora').click();
    expect((await backend.called('exit_app')).args).toEqual({});
    await context.close();
  });

  test('a failed refresh lists nothing and tells nothing; without a tab it only closes', async () => {
    const failing = await panel_with(make_config(), { refresh_icons: fails('boom') });
    await open_settings(failing.page);
    await popover(failing.page).getByText('刷新列表与图标').click();
    await failing.backend.called('refresh_icons');
    await caught_up(failing.page);
    expect(failing.backend.of('list_folder')).toHaveLength(1);
    expect(await failing.page.locator('.toast').count()).toBe(0);
    await failing.context.close();

    const empty = await panel_with(make_config({ tabs: [], activeTabId: '' }), { refresh_icons: () => null });
    await open_settings(empty.page);
    expect(await popover(empty.page).getByText('打开映射文件夹').count()).toBe(0);
    await popover(empty.page).getByText('刷新列表与图标').click();
    expect(await popover(empty.page).count()).toBe(0);
    await caught_up(empty.page);
    expect(empty.backend.names()).toEqual(['get_config', 'get_autostart', 'show_main_window']);
    await empty.context.close();
  });

  test('layer buttons switch again when current, save nothing and tell; a failure changes nothing', async () => {
    let answer: Handler = () => null;
    const { backend, page, context } = await panel_with(make_config(), { set_window_mode: (args) => answer(args) });
    await open_settings(page);
    await seg(page, '嵌入桌面层').click();
    expect((await backend.called('set_window_mode')).args).toEqual({ mode: 'desktop' });
    await expect.poll(() => toast(page)).toBe('已嵌入桌面层 (Win+D 不隐藏)');
    await seg(page, '置顶悬浮').click();
    expect((await backend.called('set_window_mode', 2)).args).toEqual({ mode: 'pinned' });
    await expect.poll(() => toast(page)).toBe('已切换为置顶悬浮');
    expect(await active_segs(page)).toEqual(['置顶悬浮', '同盘移/跨盘复', '名称']);

    answer = fails('Unable to find Windows desktop shell window');
    await seg(page, '嵌入桌面层').click();
    await expect.poll(() => toast(page)).toBe('切换层级失败: Unable to find Windows desktop shell window');
    expect(await active_segs(page)).toEqual(['置顶悬浮', '同盘移/跨盘复', '名称']);
    expect(backend.of('save_app_config')).toHaveLength(0);
    // The next save carries the switched mode.
    await seg(page, '复制').click();
    expect((await backend.called('save_app_config')).args.newConfig.windowMode).toBe('pinned');
    await context.close();
  });

  test('drop and sort buttons save also when current; a sort drops only the active folder order', async () => {
    const orders = {
      'c:\\users\\me\\desktop': [ITEMS[3].name, ITEMS[1].name],
      'c:\\users\\me\\documents': ['x.txt'],
    };
    const config = make_config({ customOrders: orders });
    const { backend, page, context } = await panel_with(config);
    const shown = () => page.locator('.file-tile').evaluateAll((t) => t.map((e) => e.getAttribute('data-file-path')));
    expect((await shown()).slice(0, 3)).toEqual([ITEMS[3].path, ITEMS[1].path, ITEMS[0].path]);
    await open_settings(page);

    await seg(page, '同盘移/跨盘复').click();
    await seg(page, '复制').click();
    await backend.called('save_app_config', 2);
    expect(saves(backend)).toEqual([config, { ...config, dropMode: 'copy' }]);

    await seg(page, '名称').click();
    const sorted = (await backend.called('save_app_config', 3)).args.newConfig;
    expect(sorted).toEqual({ ...config, dropMode: 'copy', customOrders: { 'c:\\users\\me\\documents': ['x.txt'] } });
    await expect.poll(shown).toEqual(ITEMS.map((i) => i.path));
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(1);

    await seg(page, '时间').click();
    expect((await backend.called('list_folder', 2)).args).toEqual({ folderPath: DESKTOP, sortMode: 'modified' });
    expect(await active_segs(page)).toEqual(['嵌入桌面层', '复制', '时间']);
    await caught_up(page);
    expect(await toast_log(page)).toEqual([]);
    await context.close();
  });

  test('sliders commit every step; read-outs in px and whole percent', async () => {
    const { backend, page, context } = await panel_with(make_config());
    await open_settings(page);
    const [size, opacity] = [popover(page).locator('input').first(), popover(page).locator('input').last()];
    const readouts = () => popover(page).locator('.slider-val').allTextContents();
    const icon_size = () => page.locator('.tidora-shell').evaluate((e) => e.style.getPropertyValue('--icon-size'));
    const icon_width = () => page.locator('.file-icon-img').first().evaluate((e) => e.getBoundingClientRect().width);

    for (const step of [46, 48, 50]) {
      await size.press('ArrowRight');
      await expect.poll(icon_size).toBe(`${step}px`);
      expect(await icon_width()).toBe(step);
    }
    expect(saves(backend).map((c) => c.iconSize)).toEqual([46, 48, 50]);
    expect(await readouts()).toEqual(['50px', '42%']);

    await opacity.press('Home');
    await expect.poll(readouts).toEqual(['50px', '5%']);
    await opacity.press('End');
    await expect.poll(readouts).toEqual(['50px', '95%']);
    await opacity.press('ArrowLeft');
    await expect.poll(readouts).toEqual(['50px', '93%']);
    expect(saves(backend).map((c) => c.opacity)).toEqual([0.42, 0.42, 0.42, 0.05, 0.95, 0.93]);
    expect(await page.locator('.tidora-shell').evaluate((e) => e.style.getPropertyValue('--tidora-opacity'))).toBe('0.93');
    expect(await toast_log(page)).toEqual([]);
    await context.close();
  });

  test('a stored icon size beyond the slider reads as stored; the first step stores one within it', async () => {
    const { backend, page, context } = await panel_with(make_config({ iconSize: 100 }));
    await open_settings(page);
    const size = popover(page).locator('input').first();
    expect(await size.inputValue()).toBe('72');
    expect(await popover(page).locator('.slider-val').first().textContent()).toBe('100px');
    expect(await page.locator('.file-icon-img').first().evaluate((e) => e.getBoundingClientRect().width)).toBe(100);
    await size.press('ArrowLeft');
    expect((await backend.called('save_app_config')).args.newConfig.iconSize).toBe(70);
    await context.close();
  });

  test('the autostart switch shows the answer and tells; a failure tells the error alone', async () => {
    const answers: Handler[] = [() => false, () => true, fails('拒绝访问。 (0x80070005)')];
    const { backend, page, context } = await panel_with(make_config(), {
      get_autostart: () => true,
      set_autostart: (args) => answers.shift()!(args),
    });
    await open_settings(page);
    const row = popover(page).locator('.toggle-row');
    const pill = () => row.locator('span').last().getAttribute('class');
    expect(await pill()).toBe('toggle-pill on');
    await row.click();
    await expect.poll(() => toast(page)).toBe('已关闭跟随系统启动');
    expect(await pill()).toBe('toggle-pill');
    await row.click();
    await expect.poll(() => toast(page)).toBe('已开启跟随系统启动');
    expect(await pill()).toBe('toggle-pill on');
    await row.click();
    await expect.poll(() => toast(page)).toBe('拒绝访问。 (0x80070005)');
    expect(await pill()).toBe('toggle-pill on');
    expect(backend.of('set_autostart').map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }, { enabled: false }]);
    expect(await popover(page).count()).toBe(1);
    await context.close();
  });
  test('two quick clicks on the autostart switch turn it on and off again', async () => {
    const first = deferred<boolean>();
    const answers: Handler[] = [() => first.promise, ({ enabled }) => enabled];
    const { backend, page, context } = await panel_with(make_config(), {
      set_autostart: (args) => answers.shift()!(args),
    });
    await open_settings(page);
    const row = popover(page).locator('.toggle-row');
    await row.click();
    await row.click();
    // The second click waits for the first answer.
    expect((await ipc_log(page)).filter((m) => m.dir === 'out' && m.msg.cmd === 'set_autostart')).toHaveLength(1);
    first.resolve(true);
    await backend.called('set_autostart', 2);
    expect(backend.of('set_autostart').map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }]);
    await expect.poll(() => toast(page)).toBe('已关闭跟随系统启动');
    expect(await row.locator('.toggle-pill').getAttribute('class')).toBe('toggle-pill');
    expect((await toast_log(page)).map((e) => e.text)).toEqual(['已开启跟随系统启动', '已关闭跟随系统启动']);
    await context.close();
  });

  test('in a short window it ends above the bottom edge and scrolls; where it fits it is unchanged', async () => {
    const { backend, page, context } = await panel_with(make_config());
    await open_settings(page);
    const geometry = () =>
      popover(page).evaluate((p) => {
        const r = p.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, height: r.height, overflow: p.scrollHeight - p.clientHeight };
      });
    const roomy = await geometry();
    expect(roomy).toMatchObject({ top: 44, overflow: 0 });
    expect(roomy.height).toBeGreaterThan(400);

    await page.setViewportSize({ width: 476, height: 260 });
    const short = await geometry();
    expect(short).toMatchObject({ top: 44, bottom: 252 });
    expect(short.overflow).toBeCloseTo(roomy.height - short.height, 0);
    // What lay below the edge is in reach: the wheel scrolls the popover, and the last rows answer.
    await popover(page).hover();
    await page.mouse.wheel(0, 1000);
    await expect.poll(() => popover(page).evaluate((p) => Math.round(p.scrollTop))).toBe(short.overflow);
    await popover(page).locator('.toggle-row').click();
    await backend.called('set_autostart');
    await popover(page).getByText('退出Tidora').click();
    await backend.called('exit_app');
    await context.close();
  });
});

describe('lock, moving and resizing', () => {
  const ZONES = [
    ['resize-n', 'North'],
    ['resize-s', 'South'],
    ['resize-w', 'West'],
    ['resize-e', 'East'],
    ['resize-nw', 'NorthWest'],
    ['resize-ne', 'NorthEast'],
    ['resize-sw', 'SouthWest'],
    ['resize-se', 'SouthEast'],
  ];

  test('the lock takes the drag region and the zones away and gives them back, with its notices', async () => {
    const { backend, page, context } = await panel_with(make_config(), {
      'plugin:window|start_dragging': () => null,
      'plugin:window|start_resize_dragging': () => null,
    });
    const lock = page.locator('.header-actions .icon-btn').first();
    const spacer = page.locator('.header-drag-spacer');
    const look = async () => ({
      lock: [await lock.getAttribute('class'), await lock.getAttribute('title')],
      pin: await lock.locator('svg').evaluate((s) => [s.getAttribute('width'), s.style.transform, s.style.transition]),
      spacer: [await spacer.getAttribute('class'), await spacer.getAttribute('title'), await spacer.getAttribute('data-tidora-drag-region')],
      zones: await page.locator('.resize-handle').count(),
    });
    const unlocked = {
      lock: ['icon-btn', '锁定窗口位置（禁止拖动与缩放）'],
      pin: ['15', 'rotate(45deg)', 'transform 0.16s'],
      spacer: ['header-drag-spacer', '按住拖动Tidora位置', 'true'],
      zones: 8,
    };
    expect(await look()).toEqual(unlocked);

    // Its click goes on to the window and closes an open menu.
    await page.locator('.tab-btn').first().click({ button: 'right' });
    await lock.click();
    expect(await page.locator('.floating-menu').count()).toBe(0);
    expect((await backend.called('save_app_config')).args.newConfig).toEqual(make_config({ locked: true }));
    await expect.poll(() => toast(page)).toBe('已锁定窗口位置（禁止拖动与缩放）');
    expect(await look()).toEqual({
      lock: ['icon-btn pinned', '窗口已锁定（点击解锁拖动与缩放）'],
      pin: ['15', 'rotate(0deg)', 'transform 0.16s'],
      spacer: ['header-drag-spacer locked', '窗口已锁定，点击右上角图钉解锁', null],
      zones: 0,
    });
    // Nothing moves or resizes the window now: not the spacer, not the edges.
    await spacer.click({ position: { x: 10, y: 20 } });
    await spacer.dblclick({ position: { x: 10, y: 20 } });
    await page.mouse.click(238, 1);
    await page.mouse.click(475, 679);
    await caught_up(page);
    expect(backend.names().filter((n) => n.startsWith('plugin:window'))).toEqual([]);

    await lock.click();
    expect((await backend.called('save_app_config', 2)).args.newConfig).toEqual(make_config());
    await expect.poll(() => toast(page)).toBe('已解锁窗口（可拖动与调整大小）');
    expect(await look()).toEqual(unlocked);
    await context.close();
  });

  test('each zone starts a resize in its direction with any button; the top edge lies over the tabs', async () => {
    const { backend, page, context } = await panel_with(make_config(), {
      'plugin:window|start_resize_dragging': () => null,
    });
    for (const [i, [zone]] of ZONES.entries()) {
      const box = await page.locator(`.${zone}`).evaluate((e) => e.getBoundingClientRect().toJSON() as DOMRect);
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down({ button: i % 2 ? 'right' : 'left' });
      await page.mouse.up({ button: i % 2 ? 'right' : 'left' });
    }
    const tab = (await page.locator('.tab-btn').first().boundingBox())!;
    await page.mouse.move(tab.x + 10, 2);
    await page.mouse.down();
    await page.mouse.up();
    await backend.called('plugin:window|start_resize_dragging', 9);
    expect(backend.of('plugin:window|start_resize_dragging').map((c) => c.args.direction)).toEqual([
      ...ZONES.map(([, direction]) => direction),
      'North',
    ]);
    // The press did not reach the tab.
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await context.close();
  });

  test('without configuration the window moves and resizes while lock and settings do nothing', async () => {
    const { backend, page, context } = await panel_with(null, { 'plugin:window|start_resize_dragging': () => null });
    expect(await page.locator('.resize-handle').count()).toBe(8);
    await page.locator('.resize-se').dispatchEvent('mousedown', { button: 0 });
    expect((await backend.called('plugin:window|start_resize_dragging')).args).toEqual({ direction: 'SouthEast' });
    await page.locator('.header-actions .icon-btn').first().click();
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(0);
    expect(await page.locator('.toast').count()).toBe(0);
    await context.close();
  });
});
