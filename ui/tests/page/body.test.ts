import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  DESKTOP,
  DOCS,
  caught_up,
  deferred,
  fails,
  ipc_log,
  make_config,
  make_item,
  make_items,
  shown_panel,
  start_harness,
  toast_log,
  type Handler,
  type Harness,
} from './harness';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

const SHORTCUT = make_item(DESKTOP, '快捷方式.lnk');
const FOLDER = make_item(DESKTOP, '资料');
const NOTE = make_item(DESKTOP, 'note.txt', { icon: make_items(DESKTOP, 1)[0].icon });

const panel_with = (handlers: Record<string, Handler>, config = make_config()) => shown_panel(h, config, handlers);

describe('body states', () => {
  test('no folder: icon, texts and a button that adds a folder', async () => {
    const { backend, page, context } = await panel_with(
      { 'plugin:dialog|open': () => null },
      make_config({ tabs: [], activeTabId: '' }),
    );
    const state = page.locator('.empty-state');
    expect(await state.locator('p').textContent()).toBe('还没有映射任何文件夹');
    expect(await state.locator('small').textContent()).toBe('点击右上角 + 选择文件夹，或点击下方按钮开始');
    expect(await state.locator('svg').evaluate((s) => [s.getAttribute('width'), s.getAttribute('stroke-width')])).toEqual([
      '36',
      '1.5',
    ]);
    await state.locator('.primary-btn', { hasText: '选择映射文件夹' }).click();
    expect((await backend.called('plugin:dialog|open')).args.title).toBe('选择要映射的文件夹');
    await context.close();
  });

  test('list error, a blank body while the next listing runs, then the empty folder', async () => {
    const second = deferred<unknown[]>();
    const answers: (() => unknown)[] = [fails('读取文件夹失败: 拒绝访问。 (os error 5)'), () => second.promise];
    const { backend, page, context } = await panel_with({
      list_folder: () => answers.shift()!(),
      'plugin:dialog|open': () => null,
    });
    const body = page.locator('.tidora-body');
    await expect.poll(() => body.locator('.empty-state p').textContent()).toBe('读取文件夹失败: 拒绝访问。 (os error 5)');
    await body.locator('.primary-btn', { hasText: '重新选择文件夹' }).click();
    expect((await backend.called('plugin:dialog|open')).args.title).toBe('更改「桌面」映射文件夹');

    backend.emit('folder-changed', DESKTOP);
    await backend.called('list_folder', 2);
    await expect.poll(() => body.locator('.empty-state').count()).toBe(0);
    expect(await body.locator('.file-grid').count()).toBe(1);
    expect(await body.locator('.file-tile').count()).toBe(0);

    second.resolve([]);
    await expect.poll(() => body.locator('.empty-state p').textContent()).toBe('「桌面」是空的');
    expect(await body.locator('.empty-state small').textContent()).toBe('将文件或快捷方式直接拖入此处即可收纳');
    expect(await body.locator('svg').evaluate((s) => [s.getAttribute('width'), s.getAttribute('stroke-width')])).toEqual([
      '30',
      '1.5',
    ]);
    await context.close();
  });

  test('the grid: tiles in the folder own order, icons and fallbacks; listed items stay while a listing runs', async () => {
    const next = deferred<unknown[]>();
    const answers: (() => unknown)[] = [() => [FOLDER, NOTE, SHORTCUT], () => next.promise];
    const config = make_config({ customOrders: { [DESKTOP.toLowerCase()]: ['NOTE.TXT', '快捷方式.lnk'] } });
    const { backend, page, context } = await panel_with({ list_folder: () => answers.shift()!() }, config);
    const tiles = page.locator('.file-tile');
    await tiles.nth(2).waitFor();
    expect(await tiles.locator('.file-name').allTextContents()).toEqual(['note.txt', '快捷方式', '资料']);
    expect(await tiles.first().getAttribute('title')).toBe(NOTE.path);
    expect(await tiles.first().getAttribute('data-file-path')).toBe(NOTE.path);
    const img = tiles.first().locator('img.file-icon-img');
    expect(await img.evaluate((i: HTMLImageElement) => [i.alt, i.draggable, i.src === i.getAttribute('src')])).toEqual([
      'note.txt',
      false,
      true,
    ]);
    const fallback = (i: number) =>
      tiles
        .nth(i)
        .locator('.file-icon-fallback svg')
        .evaluate((s) => [s.getAttribute('width'), s.getAttribute('stroke')]);
    expect(await fallback(1)).toEqual(['22', '#94a3b8']);
    expect(await fallback(2)).toEqual(['24', 'currentColor']);

    backend.emit('folder-changed', DESKTOP);
    await backend.called('list_folder', 2);
    await caught_up(page);
    expect(await tiles.count()).toBe(3);
    next.resolve([SHORTCUT]);
    await expect.poll(() => tiles.count()).toBe(1);
    await context.close();
  });

  test('a new listing draws what a fresh page draws: tiles kept, moved, added, dropped and changed', async () => {
    const icons = make_items(DESKTOP, 3).map((i) => i.icon);
    const item = (name: string, extra: Record<string, unknown> = {}) => make_item(DESKTOP, name, extra);
    const first = [
      item('a.txt', { icon: icons[0] }),
      item('b.txt'),
      item('c'),
      item('d.txt', { icon: icons[1] }),
      item('e.txt', { icon: icons[2] }),
      item('f.txt'),
    ];
    const second = [
      item('e.txt', { icon: icons[0] }),
      item('c'),
      item('new.txt', { icon: icons[1] }),
      item('a.txt', { displayName: 'a name long enough to need the second line', icon: icons[0] }),
      item('d.txt'),
      item('b.txt', { icon: icons[2] }),
      item('c'),
    ];
    const answers = [first, second];
    const { backend, page, context } = await panel_with({ list_folder: () => answers.shift() });
    const grid = page.locator('.file-grid');
    await page.locator('.file-tile').nth(5).waitFor();
    await page.locator('.file-tile').nth(3).click();
    backend.emit('folder-changed', DESKTOP);
    await expect.poll(() => page.locator('.file-tile').count()).toBe(7);

    const fresh = await panel_with({ list_folder: () => second });
    await fresh.page.locator('.file-tile').nth(6).waitFor();
    await fresh.page.locator('.file-tile').nth(4).click();
    // The name marks may differ where a name is close to the line's width;
    // where set, they must be the lines the name takes.
    const tree = (g: Element) => g.innerHTML.replace(/ data-name-lines="[02]"/g, '');
    expect(await grid.evaluate(tree)).toBe(await fresh.page.locator('.file-grid').evaluate(tree));
    const marked_lines = await grid.evaluate((g) =>
      [...g.children].map((t) => [t.getAttribute('data-name-lines') ?? '1', (t.lastElementChild as HTMLElement).offsetHeight]),
    );
    for (const [mark, height] of marked_lines)
      if (mark !== '0') expect(Math.round((height as number) / 16.2), String(mark)).toBe(Number(mark));
    expect(marked_lines.filter(([mark]) => mark === '2').length).toBeGreaterThan(0);
    await fresh.context.close();
    await context.close();
  });
});

describe('tiles and the item menu', () => {
  test('click selects and keeps menus; the body clears; double click opens; right click opens the menu', async () => {
    const answers: (() => unknown)[] = [() => null, fails('拒绝访问。 (os error 5)')];
    const { backend, page, context } = await panel_with({
      list_folder: () => [FOLDER, NOTE, SHORTCUT, make_item(DESKTOP, 'a.txt'), make_item(DESKTOP, 'b.txt')],
      open_item: () => answers.shift()!(),
    });
    const tiles = page.locator('.file-tile');
    const selected = () => page.locator('.file-tile.selected .file-name').allTextContents();

    await tiles.nth(0).click({ button: 'right', position: { x: 4, y: 4 } });
    await tiles.nth(2).click();
    expect(await selected()).toEqual(['快捷方式']);
    expect(await page.locator('.floating-menu').count()).toBe(1);
    await page.locator('.tidora-body').click({ position: { x: 200, y: 500 } });
    expect(await selected()).toEqual([]);
    expect(await page.locator('.floating-menu').count()).toBe(0);

    await tiles.nth(0).dblclick();
    expect((await backend.called('open_item')).args).toEqual({ path: FOLDER.path });
    expect(await selected()).toEqual(['资料']);
    await tiles.nth(2).dblclick();
    await expect.poll(() => page.locator('.toast').textContent()).toBe('打开失败: 拒绝访问。 (os error 5)');

    // Right click near the right and bottom edges: the menu is moved in once, when it opens.
    const box = (await tiles.nth(4).boundingBox())!;
    await page.mouse.click(Math.floor(box.x + box.width - 2), Math.round(box.y + 10), { button: 'right' });
    const menu = page.locator('.floating-menu');
    expect(box.x + box.width - 2).toBeGreaterThan(300);
    expect(await menu.evaluate((m) => m.style.left)).toBe('286px');
    expect(await selected()).toEqual(['b.txt']);
    expect(await menu.locator('.menu-item').allTextContents()).toEqual([
      ' 打开',
      ' 在资源管理器中显示',
      ' 重命名',
      ' 移入回收站',
    ]);
    expect(await menu.locator('.danger').textContent()).toBe(' 移入回收站');
    await page.locator('.tidora-body').click({ button: 'right', position: { x: 200, y: 600 } });
    expect(await menu.count()).toBe(1);
    await page.setViewportSize({ width: 476, height: 200 });
    const first = (await tiles.nth(0).boundingBox())!;
    await page.mouse.click(Math.round(first.x + 20), Math.round(first.y + first.height - 5), { button: 'right' });
    expect(await menu.evaluate((m) => [m.style.left, m.style.top])).toEqual([`${Math.round(first.x + 20)}px`, '30px']);
    await page.setViewportSize({ width: 476, height: 680 });
    await tiles.nth(4).click();
    expect(await menu.evaluate((m) => m.style.top)).toBe('30px');
    await context.close();
  });

  test('menu entries: open, reveal, rename, recycle with its notice after the reload', async () => {
    const listings: unknown[][] = [[FOLDER, NOTE, SHORTCUT], [FOLDER, NOTE], [FOLDER, NOTE]];
    const { backend, page, context } = await panel_with({
      list_folder: () => listings.shift() ?? [],
      open_item: () => null,
      reveal_in_explorer: fails('Failed to open Explorer: nope'),
      delete_file_item: () => null,
    });
    const tiles = page.locator('.file-tile');
    const choose = async (tile: number, entry: string) => {
      await tiles.nth(tile).click({ button: 'right' });
      await page.locator('.floating-menu').getByText(entry, { exact: true }).click();
      await expect.poll(() => page.locator('.floating-menu').count()).toBe(0);
    };
    await tiles.nth(2).waitFor();
    await choose(1, '打开');
    expect((await backend.called('open_item')).args).toEqual({ path: NOTE.path });
    await choose(1, '在资源管理器中显示');
    expect((await backend.called('reveal_in_explorer')).args).toEqual({ path: NOTE.path });
    await choose(2, '重命名');
    expect(await page.locator('.modal-title').textContent()).toBe('重命名项目');
    expect(await page.locator('.modal-input').inputValue()).toBe('快捷方式.lnk');
    await page.keyboard.press('Escape');
    expect(await page.locator('.modal-backdrop').count()).toBe(0);

    await choose(2, '移入回收站');
    expect((await backend.called('delete_file_item')).args).toEqual({ path: SHORTCUT.path, toTrash: true });
    await backend.called('list_folder', 2);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('已将「快捷方式」移入回收站');
    expect(await tiles.count()).toBe(2);
    await caught_up(page);
    expect(await page.locator('.toast').count()).toBe(1);
    await context.close();
  });

  test('a failed recycle tells the error alone and lists nothing', async () => {
    const { backend, page, context } = await panel_with({
      list_folder: () => [NOTE],
      delete_file_item: fails('移入回收站失败: 文件正在使用'),
    });
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('移入回收站').click();
    await expect.poll(() => page.locator('.toast').textContent()).toBe('移入回收站失败: 文件正在使用');
    expect(backend.of('list_folder')).toHaveLength(1);
    await context.close();
  });

  test('a listing after a wait fills the tab that is active when the wait ends', async () => {
    const recycled = deferred();
    const { backend, page, context } = await panel_with({
      list_folder: ({ folderPath }) => (folderPath === DESKTOP ? [NOTE] : [make_item(DOCS, '报告.docx')]),
      delete_file_item: () => recycled.promise,
    });
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('移入回收站').click();
    await backend.called('delete_file_item');
    await page.locator('.tab-btn', { hasText: '文档' }).click();
    await backend.called('list_folder', 2);
    recycled.resolve(null);
    await backend.called('list_folder', 3);
    expect(backend.of('list_folder').map((c) => c.args.folderPath)).toEqual([DESKTOP, DOCS, DOCS]);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('已将「note.txt」移入回收站');
    expect(await page.locator('.file-name').allTextContents()).toEqual(['报告.docx']);
    await context.close();
  });
});

describe('rename dialog', () => {
  test('Enter submits trimmed; blanks do nothing; failure keeps dialog and text; success closes, lists, tells', async () => {
    const answers: (() => unknown)[] = [fails('目标名称已存在'), () => `${DESKTOP}\\新名字.txt`];
    const { backend, page, context } = await panel_with({
      list_folder: () => [NOTE],
      rename_file_item: () => answers.shift()!(),
    });
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('重命名', { exact: true }).click();
    const input = page.locator('.modal-input');
    expect(await input.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await input.inputValue()).toBe('note.txt');

    await input.fill('\u3000\u00a0 \t');
    await input.press('Enter');
    await page.locator('.primary-btn', { hasText: '确定' }).click();
    await caught_up(page);
    expect(backend.of('rename_file_item')).toHaveLength(0);

    await input.fill('  已有.txt ');
    await input.press('Enter');
    expect((await backend.called('rename_file_item')).args).toEqual({ oldPath: NOTE.path, newName: '已有.txt' });
    await expect.poll(() => page.locator('.toast').textContent()).toBe('目标名称已存在');
    expect(await input.inputValue()).toBe('  已有.txt ');
    expect(backend.of('list_folder')).toHaveLength(1);

    await input.fill('新名字.txt');
    await page.locator('.primary-btn', { hasText: '确定' }).click();
    await backend.called('rename_file_item', 2);
    await backend.called('list_folder', 2);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('重命名成功');
    expect(await page.locator('.modal-backdrop').count()).toBe(0);
    await context.close();
  });

  test('cancel, the backdrop and Escape close it; a click in the card does not; nothing is kept', async () => {
    const { backend, page, context } = await panel_with({ list_folder: () => [NOTE] });
    const open = async () => {
      await page.locator('.file-tile').click({ button: 'right' });
      await page.getByText('重命名', { exact: true }).click();
      await page.locator('.modal-input').fill('改了一半');
    };
    const dialogs = () => page.locator('.modal-backdrop').count();
    await open();
    await page.locator('.modal-title').click();
    expect(await dialogs()).toBe(1);
    await page.locator('.ghost-btn', { hasText: '取消' }).click();
    expect(await dialogs()).toBe(0);
    await open();
    await page.locator('.modal-backdrop').click({ position: { x: 10, y: 300 } });
    expect(await dialogs()).toBe(0);
    await open();
    await page.locator('.modal-input').press('Escape');
    expect(await dialogs()).toBe(0);
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('重命名', { exact: true }).click();
    expect(await page.locator('.modal-input').inputValue()).toBe('note.txt');
    expect(backend.of('rename_file_item')).toHaveLength(0);
    expect(await page.locator('.file-tile.selected').count()).toBe(1);
    await context.close();
  });
  test('only a press and a release both on the backdrop close it', async () => {
    const { page, context } = await panel_with({ list_folder: () => [NOTE] });
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('重命名', { exact: true }).click();
    const input = page.locator('.modal-input');
    await input.fill('改了一半');
    const centre = async (selector: string): Promise<[number, number]> => {
      const box = (await page.locator(selector).boundingBox())!;
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    const backdrop: [number, number] = [10, 300];
    const press_and_release = async (from: [number, number], to: [number, number]) => {
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(...to, { steps: 4 });
      await page.mouse.up();
    };
    // Selecting the text, sliding off 确定 and off 取消, and a press on the backdrop ending in the card.
    const kept: [string, [number, number], [number, number]][] = [
      ['input to backdrop', await centre('.modal-input'), backdrop],
      ['确定 to backdrop', await centre('.primary-btn'), backdrop],
      ['取消 to backdrop', await centre('.ghost-btn'), backdrop],
      ['backdrop to card', backdrop, await centre('.modal-title')],
    ];
    for (const [name, from, to] of kept) {
      await press_and_release(from, to);
      const dialog = await page.evaluate(() => [
        document.querySelectorAll('.modal-backdrop').length,
        document.querySelector<HTMLInputElement>('.modal-input')?.value ?? null,
      ]);
      expect([name, ...dialog]).toEqual([name, 1, '改了一半']);
    }
    expect((await ipc_log(page)).filter((m) => m.dir === 'out' && m.msg.cmd === 'rename_file_item')).toEqual([]);
    await press_and_release(backdrop, [460, 600]);
    expect(await page.locator('.modal-backdrop').count()).toBe(0);
    await context.close();
  });

  test('while a rename is on its way, further submits do nothing', async () => {
    const renamed = deferred();
    const { backend, page, context } = await panel_with({
      list_folder: () => [NOTE],
      rename_file_item: () => renamed.promise,
    });
    await page.locator('.file-tile').click({ button: 'right' });
    await page.getByText('重命名', { exact: true }).click();
    const input = page.locator('.modal-input');
    await input.fill('新名字.txt');
    await input.press('Enter');
    await input.press('Enter');
    await page.locator('.primary-btn', { hasText: '确定' }).dblclick();
    const sent = async () => (await ipc_log(page)).filter((m) => m.dir === 'out' && m.msg.cmd === 'rename_file_item');
    expect(await sent()).toHaveLength(1);
    renamed.resolve(`${DESKTOP}\\新名字.txt`);
    await expect.poll(() => page.locator('.toast').textContent()).toBe('重命名成功');
    expect(await sent()).toHaveLength(1);
    expect(backend.of('rename_file_item')).toHaveLength(1);
    expect((await toast_log(page)).map((e) => e.text)).toEqual(['重命名成功']);
    await context.close();
  });
});

test('notices replace each other and vanish 2400 ms after the latest', async () => {
  const { page, context } = await shown_panel(
    h,
    make_config(),
    { list_folder: () => [NOTE, FOLDER], open_item: ({ path }) => Promise.reject(path === NOTE.path ? '一' : '二') },
    { clock: true },
  );
  // From here the page's time moves only as the test runs it; the jump an
  // hour ahead fires no timer, as none is set yet.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3_600_000));
  await page.locator('.file-tile').nth(0).dblclick();
  await expect.poll(() => page.locator('.toast').textContent()).toBe('打开失败: 一');
  await page.clock.runFor(1000);
  await page.locator('.file-tile').nth(1).dblclick();
  await expect.poll(() => page.locator('.toast').textContent()).toBe('打开失败: 二');
  await page.clock.runFor(2399);
  expect(await page.locator('.toast').textContent()).toBe('打开失败: 二');
  await page.clock.runFor(1);
  await expect.poll(() => page.locator('.toast').count()).toBe(0);
  const log = await toast_log(page);
  expect(log.map((e) => e.text)).toEqual(['打开失败: 一', '打开失败: 二', null]);
  expect(log[1].t - log[0].t).toBeGreaterThanOrEqual(1000);
  expect(log[2].t - log[1].t).toBe(2400);
  await context.close();
});

test('a long notice wraps within the window; a short one keeps its one line in its place', async () => {
  const long = `打开失败: 系统找不到指定的文件。 (os error 2) ${DESKTOP}\\一个很长很长的文件夹名字\\另一个很长的子文件夹\\VeryLongFileNameWithoutAnySpaces_0123456789.txt`;
  const { page, context } = await panel_with({
    list_folder: () => [NOTE, FOLDER],
    open_item: ({ path }) => Promise.reject(path === NOTE.path ? '短' : long.slice('打开失败: '.length)),
  });
  // Text and geometry in one look, so a notice that times out meanwhile cannot mix the two.
  const notice = () =>
    page.evaluate(() => {
      const t = document.querySelector('.toast');
      if (!t) return null;
      const r = t.getBoundingClientRect();
      const range = document.createRange();
      range.selectNodeContents(t);
      const lines = new Set([...range.getClientRects()].map((l) => Math.round(l.top))).size;
      // Where it sits: its centre on the window's middle (within a pixel), and its gap to the bottom edge.
      const place = [Math.abs(r.left + r.width / 2 - innerWidth / 2) <= 1, Math.round(innerHeight - r.bottom)];
      return { text: t.textContent, left: r.left, right: r.right, place, lines };
    });
  const shown = async (text: string) => {
    let seen: Awaited<ReturnType<typeof notice>> = null;
    await expect.poll(async () => (seen = await notice())?.text).toBe(text);
    return seen!;
  };
  for (const width of [476, 300]) {
    await page.setViewportSize({ width, height: 680 });
    await page.locator('.file-tile').nth(0).dblclick();
    const short = await shown('打开失败: 短');
    expect([short.lines, ...short.place]).toEqual([1, true, 14]);
    await page.locator('.file-tile').nth(1).dblclick();
    const wrapped = await shown(long);
    expect(wrapped.lines).toBeGreaterThan(1);
    expect(wrapped.left).toBeGreaterThanOrEqual(0);
    expect(wrapped.right).toBeLessThanOrEqual(width);
    expect(wrapped.place).toEqual([true, 14]);
  }
  await context.close();
});
