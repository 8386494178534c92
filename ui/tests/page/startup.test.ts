import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  DOCS,
  FakeBackend,
  caught_up,
  deferred,
  fails,
  ipc_log,
  make_config,
  make_items,
  open_panel,
  start_harness,
  type Harness,
} from './harness';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

describe('start-up', () => {
  test('get_config then get_autostart at once, one listing, one show two frames after it', async () => {
    const config = deferred();
    const listing = deferred();
    const backend = new FakeBackend({
      get_config: () => config.promise,
      get_autostart: () => true,
      list_folder: () => listing.promise,
    });
    const { page, context } = await open_panel(h, backend);
    await backend.called('get_autostart');
    expect(backend.names().slice(0, 2)).toEqual(['get_config', 'get_autostart']);

    // The subscriptions stand before the configuration arrives: an early change is ignored.
    backend.emit('folder-changed', DESKTOP);
    await caught_up(page);
    expect(backend.of('list_folder')).toHaveLength(0);

    config.resolve(make_config());
    const list = await backend.called('list_folder');
    expect(list.args).toEqual({ folderPath: DESKTOP, sortMode: 'name' });
    await caught_up(page);
    expect(backend.of('show_main_window')).toHaveLength(0);

    listing.resolve(make_items(DESKTOP, 3));
    await backend.called('show_main_window');
    await page.locator('.file-tile').nth(2).waitFor();
    const log = await ipc_log(page);
    const answer = log.find((m) => m.dir === 'in' && m.msg.id === list_id(log, 'list_folder'))!;
    const show = log.find((m) => m.dir === 'out' && m.msg.cmd === 'show_main_window')!;
    expect(show.frame - answer.frame).toBeGreaterThanOrEqual(2);

    // Later listings never show the window again; an event lists the active folder.
    backend.emit('folder-changed', 'D:\\elsewhere');
    await backend.called('list_folder', 2);
    expect(backend.of('list_folder')[1].args).toEqual({ folderPath: DESKTOP, sortMode: 'name' });
    await caught_up(page);
    expect(backend.of('show_main_window')).toHaveLength(1);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await context.close();
  });

  test('a failed get_config logs one line, shows the window at once and leaves the page without configuration', async () => {
    const backend = new FakeBackend({ get_config: fails('Failed to read config: broken') });
    const { page, context, console } = await open_panel(h, backend);
    await backend.called('show_main_window');
    const log = await ipc_log(page);
    const answer = log.find((m) => m.dir === 'in' && m.msg.id === list_id(log, 'get_config'))!;
    const show = log.find((m) => m.dir === 'out' && m.msg.cmd === 'show_main_window')!;
    expect(show.frame).toBe(answer.frame);
    expect(console).toEqual(['Failed to load config: Failed to read config: broken']);

    await expect.poll(() => page.locator('.empty-state p').textContent()).toBe('还没有映射任何文件夹');
    expect(await page.locator('.tab-btn').count()).toBe(0);
    await page.getByText('选择映射文件夹').click();
    await page.locator('.icon-btn[title="添加文件夹映射标签"]').click();
    backend.emit('folder-changed', DESKTOP);
    backend.emit('window-mode-changed', 'pinned');
    await caught_up(page);
    expect(backend.names()).toEqual(['get_config', 'get_autostart', 'show_main_window']);
    expect(await page.locator('.resize-handle').count()).toBe(8);
    expect(await page.locator('.header-drag-spacer').getAttribute('data-tidora-drag-region')).toBe('true');
    await context.close();
  });

  test.each<[string, unknown, string]>([
    ['null', null, 'null'],
    ['a list', [make_config()], 'a list'],
    ['a number', 5, 'a number'],
    ['a text', '{}', 'a string'],
  ])('an answer of get_config that is %s counts as a failed one', async (_, answer, kind) => {
    const backend = new FakeBackend({ get_config: () => answer });
    const { page, context, console } = await open_panel(h, backend);
    await backend.called('show_main_window');
    expect(console).toEqual([`Failed to load config: get_config answered ${kind}, not a record`]);
    await expect.poll(() => page.locator('.empty-state p').textContent()).toBe('还没有映射任何文件夹');
    expect(await page.locator('.tab-btn').count()).toBe(0);
    await context.close();
  });

  test('a configuration without tabs lists nothing and shows the window two frames later', async () => {
    const backend = new FakeBackend({ get_config: () => make_config({ tabs: [], activeTabId: '' }) });
    const { page, context } = await open_panel(h, backend);
    await backend.called('show_main_window');
    const log = await ipc_log(page);
    const answer = log.find((m) => m.dir === 'in' && m.msg.id === list_id(log, 'get_config'))!;
    const show = log.find((m) => m.dir === 'out' && m.msg.cmd === 'show_main_window')!;
    expect(show.frame - answer.frame).toBeGreaterThanOrEqual(2);
    expect(backend.of('list_folder')).toHaveLength(0);
    await expect.poll(() => page.locator('.empty-state p').textContent()).toBe('还没有映射任何文件夹');
    await context.close();
  });

  test('a failed first listing shows its error in the body, and the window still shows', async () => {
    const backend = new FakeBackend({
      get_config: () => make_config(),
      list_folder: fails('读取文件夹失败: 系统找不到指定的路径。 (os error 3)'),
    });
    const { page, context } = await open_panel(h, backend);
    await backend.called('show_main_window');
    await expect
      .poll(() => page.locator('.empty-state p').textContent())
      .toBe('读取文件夹失败: 系统找不到指定的路径。 (os error 3)');
    expect(await page.locator('.empty-state .primary-btn').textContent()).toBe('重新选择文件夹');
    await context.close();
  });

  test('an unknown activeTabId shows the first tab active and is not corrected', async () => {
    const backend = new FakeBackend({ get_config: () => make_config({ activeTabId: 'gone' }) });
    const { page, context } = await open_panel(h, backend);
    const list = await backend.called('list_folder');
    expect(list.args.folderPath).toBe(DESKTOP);
    await expect.poll(() => page.locator('.tab-btn.active').textContent()).toBe('桌面');
    expect(await page.locator('.tab-btn').first().getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('.tab-btn').nth(1).getAttribute('aria-selected')).toBe('false');
    expect(backend.of('save_app_config')).toHaveLength(0);
    await context.close();
  });

  test('defaults are filled in and window-mode-changed updates the copy without saving', async () => {
    const delivered: Record<string, unknown> = make_config({ iconSize: null });
    delete delivered.locked;
    delete delivered.customOrders;
    const backend = new FakeBackend({ get_config: () => delivered });
    const { page, context } = await open_panel(h, backend);
    await backend.called('show_main_window');
    backend.emit('window-mode-changed', 'pinned');
    backend.emit('window-mode-changed', 'sideways');
    await caught_up(page);
    expect(backend.of('save_app_config')).toHaveLength(0);
    await page.locator('.tab-btn', { hasText: '文档' }).click();
    const save = await backend.called('save_app_config');
    expect(save.args.newConfig).toEqual({
      ...make_config(),
      iconSize: 44,
      locked: false,
      customOrders: {},
      windowMode: 'pinned',
      activeTabId: 'tab-2',
    });
    expect(Object.keys(save.args.newConfig)).toEqual(Object.keys(make_config()));
    await backend.called('list_folder', 2);
    expect(backend.of('list_folder')[1].args.folderPath).toBe(DOCS);
    await context.close();
  });
});

function list_id(log: { dir: string; msg: any }[], cmd: string): number {
  return log.find((m) => m.dir === 'out' && m.msg.cmd === cmd)!.msg.id;
}
