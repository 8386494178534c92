// @ts-check
// The panel end to end: the built page in Chromium against tidora-preview.exe
// under Wine, on a fresh prefix. Scenarios run in order and share the prefix;
// each checks what the user sees and what lands on disk, in config.json and
// in the registry.

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, test } from 'vitest';
import { DEFAULT_CONFIG, ENDED_UNSEEN, Panel, RESULTS, WinePrefix, launch_browser, preview_exe, until } from './harness.mjs';

/** @type {WinePrefix} */
let wine;
/** @type {import('playwright-core').Browser} */
let browser;
/** @type {Panel | null} */
let panel = null;
let failed = false;
/** @type {Record<string, unknown>} */
const measured = {};

const AUTOSTART_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

/** The running panel with its page open; started when there is none. */
async function running() {
  if (panel && panel.child?.exitCode === null && panel.page) return panel;
  if (panel) await panel.kill();
  panel = await new Panel(wine, browser).start();
  await panel.open();
  return panel;
}

/** Exit code 0, or an end whose code Wine lost on a busy machine. */
function assert_exit_zero(/** @type {unknown} */ code, /** @type {string} */ what) {
  assert.ok(code === 0 || code === ENDED_UNSEEN, `${what}: ${String(code)}`);
}

async function restart() {
  if (panel) assert_exit_zero(await panel.quit(), 'exit code of the quit');
  panel = null;
  return running();
}

const p = () => /** @type {Panel} */ (panel).p;

// The window is translucent: pictures get a dark wallpaper behind the page.
async function screenshot(/** @type {string} */ name) {
  mkdirSync(RESULTS, { recursive: true });
  const html = p().locator('html');
  await html.evaluate((e) => (e.style.background = 'linear-gradient(160deg, #1d3557, #3a2f4f 60%, #14213d)'));
  await p().screenshot({ path: join(RESULTS, `${name}.png`) });
  await html.evaluate((e) => (e.style.background = ''));
}

/** Waits until the tiles show exactly `names`, in this order. */
async function tiles(/** @type {string[]} */ names, timeout = 5000) {
  await until(async () => JSON.stringify(await /** @type {Panel} */ (panel).tile_names()) === JSON.stringify(names), `tiles ${JSON.stringify(names)}`, timeout).catch(async (e) => {
    throw new Error(`${e.message}; shown: ${JSON.stringify(await /** @type {Panel} */ (panel).tile_names())}`);
  });
}

/** The preview's backdrop tint behind the page: the window's acrylic colour. */
function backdrop_tint() {
  return p().evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--tidora-preview-tint').trim());
}

/** Waits until config.json satisfies `check` and returns it. */
function config_where(/** @type {(c: any) => boolean} */ check, /** @type {string} */ what) {
  return until(() => {
    const c = wine.read_config();
    return check(c) && c;
  }, `config.json: ${what}`);
}

function tab_button(/** @type {string} */ name) {
  return p().locator('.tab-btn').filter({ hasText: new RegExp(`^${escape_re(name)}$`) });
}

function tile(/** @type {string} */ displayName) {
  return p().locator('.file-tile').filter({ has: p().locator('.file-name', { hasText: new RegExp(`^${escape_re(displayName)}$`) }) });
}

const escape_re = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function active_tab_name() {
  return p().locator('.tab-btn[aria-selected="true"]').textContent();
}

/** Adds a tab through the header's add button, the picker answering `dir`. */
async function add_tab(/** @type {string} */ dir) {
  const pn = /** @type {Panel} */ (panel);
  await pn.t.pick_folder(wine.win(dir));
  await p().locator('.icon-btn[title="添加文件夹映射标签"]').click();
  const path = wine.win(dir);
  const config = await config_where((c) => c.tabs.some((/** @type {any} */ t) => t.path === path), `a tab for ${path}`);
  return config.tabs.find((/** @type {any} */ t) => t.path === path);
}

async function tab_menu(/** @type {string} */ tab, /** @type {string} */ entry) {
  await tab_button(tab).click({ button: 'right' });
  await p().locator('.floating-menu .menu-item', { hasText: entry }).click();
}

async function item_menu(/** @type {string} */ name, /** @type {string} */ entry) {
  await tile(name).click({ button: 'right' });
  await p().locator('.floating-menu .menu-item', { hasText: entry }).click();
}

async function open_settings() {
  if ((await p().locator('.settings-popover').count()) === 0) await p().locator('.icon-btn[title="更多设置"]').click();
  await p().locator('.settings-popover').waitFor();
}

async function choose(/** @type {string} */ label) {
  await open_settings();
  await p().locator('.settings-popover .seg-btn').getByText(label, { exact: true }).click();
}

/** Presses at the centre of `from`, moves to `to` in steps and lets go. */
async function drag(/** @type {import('playwright-core').Locator} */ from, /** @type {{x: number, y: number}} */ to) {
  const box = await from.boundingBox();
  assert.ok(box);
  const mouse = p().mouse;
  await mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await mouse.down();
  await mouse.move(to.x, to.y, { steps: 8 });
  await mouse.up();
}

async function centre(/** @type {import('playwright-core').Locator} */ locator) {
  const box = await locator.boundingBox();
  assert.ok(box);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

/** Waits until the notice on screen reads `text`. */
async function shows(/** @type {string} */ text) {
  await until(async () => (await p().locator('.toast').allTextContents()).includes(text), `the notice "${text}"`).catch(async (e) => {
    throw new Error(`${e.message}; notices: ${JSON.stringify(await /** @type {Panel} */ (panel).notices())}`);
  });
}

/**
 * Drops `paths` onto the window; checks the back end's DropResult (when
 * given) and the notice on screen, and returns the result. (Two drops in a
 * row may show the same notice text, so the text alone would not tell them apart.)
 * @param {string[]} paths
 * @param {{succeeded: number, skipped: number, errors: string[]}} [expected]
 * @param {string} [notice]
 */
async function dropped(paths, expected, notice) {
  const pn = /** @type {Panel} */ (panel);
  const before = (await pn.calls('drop_files')).length;
  await pn.t.drop(paths);
  const answer = await pn.answer('drop_files', before, 30000);
  assert.ok('ok' in answer, `drop_files failed: ${answer.err}`);
  assert.deepEqual((await pn.calls('drop_files'))[before].args.sources, paths);
  if (expected) assert.deepEqual(answer.ok, expected);
  if (notice) await shows(notice);
  return answer.ok;
}

const notices_now = async () => (await /** @type {Panel} */ (panel).notices()).length;

beforeAll(async () => {
  wine = new WinePrefix();
  // What the user has on the desktop before the first start.
  mkdirSync(join(wine.desktop, '项目'));
  writeFileSync(join(wine.desktop, '报告.txt'), '季度报告');
  writeFileSync(join(wine.desktop, 'desktop.ini'), '[.ShellClassInfo]');
  writeFileSync(join(wine.desktop, '.hidden'), 'not listed');
  const booted = performance.now();
  wine.boot();
  measured.prefix_boot_ms = Math.round(performance.now() - booted);
  browser = await launch_browser();
});

afterAll(async () => {
  await panel?.kill();
  await browser?.close();
  if (panel?.console.length) console.log('page console:', panel.console);
  // A failed run keeps its prefix for a look.
  wine?.close({ keep: failed && process.env.TIDORA_E2E_KEEP === '1' });
  if (failed && process.env.TIDORA_E2E_KEEP === '1') console.log('prefix kept:', wine.root);
  mkdirSync(RESULTS, { recursive: true });
  writeFileSync(join(RESULTS, 'measurements.json'), JSON.stringify(measured, null, 2));
  console.log('measurements:', JSON.stringify(measured, null, 2));
});

/** @param {string} name @param {() => Promise<void>} body */
function scenario(name, body, timeout = 240000) {
  test(name, { timeout }, async () => {
    try {
      await body();
    } catch (error) {
      failed = true;
      if (panel?.page) await screenshot(`failed-${name.slice(0, 2).trim()}`).catch(() => {});
      if (panel) console.log(`back end stderr: ${panel.stderr.slice(-2000)}`);
      if (panel?.page) {
        const tail = (await panel.ipc().catch(() => [])).slice(-12);
        for (const m of tail) console.log(`ipc ${m.dir} ${Math.round(m.t)} ${JSON.stringify(m.msg).slice(0, 300)}`);
      }
      throw error;
    }
  });
}

describe('the panel on a fresh Wine prefix', { sequential: true }, () => {
  scenario('1 first start: default tabs, the desktop listed with icons, shown once, the default record', async () => {
    panel = await new Panel(wine, browser).start();
    await panel.open();
    measured.first_start = {
      listening_ms: Math.round(/** @type {number} */ (panel.listening_at) - /** @type {number} */ (panel.started_at)),
      shown_ms: Math.round(/** @type {number} */ (panel.shown_at) - /** @type {number} */ (panel.started_at)),
    };
    assert.deepEqual(await panel.tab_names(), ['桌面', '文档', '下载']);
    assert.equal(await active_tab_name(), '桌面');
    // Folders first, then by name; the program's own shortcut is made on the desktop at start.
    await tiles(['项目', 'Tidora', '报告.txt']);
    assert.ok(existsSync(join(wine.desktop, 'Tidora.lnk')));

    // Real shell icons: PNG data URLs, the folder's unlike the files'.
    const icons = await p().locator('.file-tile img.file-icon-img').evaluateAll((imgs) =>
      imgs.map((i) => ({ src: /** @type {HTMLImageElement} */ (i).src, w: /** @type {HTMLImageElement} */ (i).naturalWidth })),
    );
    assert.equal(icons.length, 3);
    for (const icon of icons) {
      assert.match(icon.src, /^data:image\/png;base64,/);
      assert.deepEqual([...Buffer.from(icon.src.split(',')[1], 'base64').subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10]);
      assert.ok(icon.w >= 32, `icon width ${icon.w}`);
    }
    assert.notEqual(icons[0].src, icons[2].src);

    // Shown once: one show_main_window, and the Wine window is visible.
    await panel.idle();
    assert.equal((await panel.calls('show_main_window')).length, 1);
    assert.equal(await panel.t.window('is_visible'), true);
    const show = (await panel.ipc()).find((m) => m.msg.cmd === 'show_main_window');
    const listed = (await panel.ipc()).filter((m) => m.msg.cmd === 'list_folder');
    assert.equal(listed.length, 1);
    assert.ok(/** @type {any} */ (show).t > listed[0].t);

    // Placed near the top right of the 1920 x 1080 screen.
    assert.deepEqual(await panel.t.window('outer_position'), { x: 1920 - 24 - 476, y: 18 });
    assert.deepEqual(await panel.t.window('outer_size'), { width: 476, height: 680 });
    // The set-up step's acrylic tint for the default opacity 0.42 (alpha 88) lies behind the page.
    await until(async () => (await backdrop_tint()) === 'rgba(18, 24, 34, 0.3451)', 'the backdrop tint of 0.42');

    // The default record, written pretty at the first start; showing the
    // window may report a move, after which the placed position is stored.
    const user = wine.user;
    const stored = wine.read_config();
    const expected = {
      ...DEFAULT_CONFIG,
      tabs: [
        { id: 'tab-desktop', name: '桌面', path: `C:\\users\\${user}\\Desktop` },
        { id: 'tab-documents', name: '文档', path: `C:\\users\\${user}\\Documents` },
        { id: 'tab-downloads', name: '下载', path: `C:\\users\\${user}\\Downloads` },
      ],
      activeTabId: 'tab-desktop',
      windowX: stored.windowX === null ? null : 1420,
      windowY: stored.windowY === null ? null : 18,
    };
    assert.equal(wine.read_config_text(), JSON.stringify(expected, null, 2));
    await screenshot('1-first-start');
  });

  scenario('2 a file made by another program shows up; renamed and deleted ones go away', async () => {
    await running();
    await tiles(['项目', 'Tidora', '报告.txt']);
    const made = performance.now();
    writeFileSync(join(wine.desktop, '新建笔记.txt'), 'hello');
    await tiles(['项目', 'Tidora', '报告.txt', '新建笔记.txt']);
    measured.watcher_new_file_ms = Math.round(performance.now() - made);

    // Each change one after the other; the watcher reports a change held back
    // by its interval once the interval is over, so none needs a pause.
    const changes = [
      () => renameSync(join(wine.desktop, '新建笔记.txt'), join(wine.desktop, 'a-note.txt')),
      () => rmSync(join(wine.desktop, 'a-note.txt')),
      () => mkdirSync(join(wine.desktop, '新文件夹')),
      () => rmSync(join(wine.desktop, '新文件夹'), { recursive: true }),
    ];
    const shown = [
      ['项目', 'a-note.txt', 'Tidora', '报告.txt'],
      ['项目', 'Tidora', '报告.txt'],
      ['新文件夹', '项目', 'Tidora', '报告.txt'],
      ['项目', 'Tidora', '报告.txt'],
    ];
    for (const [i, change] of changes.entries()) {
      change();
      await tiles(shown[i]);
    }
  });

  scenario('3 tabs: add through the picker, switch, rename, re-point, remove; the file follows and survives a restart', async () => {
    await running();
    const [alpha, beta, gamma] = ['alpha', 'beta', 'gamma'].map((n) => {
      const dir = wine.c_folder(n);
      writeFileSync(join(dir, `${n}-1.txt`), n);
      return dir;
    });

    const a = await add_tab(alpha);
    assert.match(a.id, /^tab-\d+$/);
    assert.equal(a.name, 'alpha');
    assert.equal(wine.read_config().activeTabId, a.id);
    await tiles(['alpha-1.txt']);
    assert.equal(await active_tab_name(), 'alpha');

    // A cancelled picker changes nothing.
    // The picker's call is answered before the next seam: an answer set early
    // would be taken by this call.
    const before_cancel = wine.read_config_text();
    const [picks, saves] = [(await panel?.calls('plugin:dialog|open'))?.length, (await panel?.calls('save_app_config'))?.length];
    await panel?.t.pick_folder(null);
    await p().locator('.icon-btn[title="添加文件夹映射标签"]').click();
    assert.deepEqual(await panel?.answer('plugin:dialog|open', /** @type {number} */ (picks)), {
      id: (await panel?.calls('plugin:dialog|open'))?.[/** @type {number} */ (picks)].id,
      ok: null,
    });
    assert.equal((await panel?.calls('save_app_config'))?.length, saves);
    assert.equal(wine.read_config_text(), before_cancel);
    assert.deepEqual(await panel?.tab_names(), ['桌面', '文档', '下载', 'alpha']);

    // The same folder again, in other letter case: the existing tab is activated.
    const b = await add_tab(beta);
    await tiles(['beta-1.txt']);
    let from = await notices_now();
    await panel?.t.pick_folder(wine.win(alpha).toUpperCase());
    await p().locator('.icon-btn[title="添加文件夹映射标签"]').click();
    await panel?.notice('已切换到现有标签「alpha」', from);
    await config_where((c) => c.activeTabId === a.id && c.tabs.length === 5, 'alpha active again, no new tab');

    await tab_button('文档').click();
    await config_where((c) => c.activeTabId === 'tab-documents', 'documents active');
    await p().locator('.empty-state p', { hasText: '「文档」是空的' }).waitFor();
    await tab_button('alpha').click();
    await tiles(['alpha-1.txt']);

    await tab_menu('alpha', '重命名标签');
    assert.equal(await p().locator('.modal-title').textContent(), '重命名标签');
    assert.equal(await p().locator('.modal-input').inputValue(), 'alpha');
    await p().locator('.modal-input').fill('  项目A\u3000');
    await p().locator('.modal-input').press('Enter');
    await config_where((c) => c.tabs[3].name === '项目A', 'alpha renamed');
    await p().locator('.modal-backdrop').waitFor({ state: 'detached' });
    assert.deepEqual(await panel?.tab_names(), ['桌面', '文档', '下载', '项目A', 'beta']);

    from = await notices_now();
    await panel?.t.pick_folder(wine.win(gamma));
    await tab_menu('项目A', '更改映射文件夹');
    await panel?.notice('映射文件夹已更新', from);
    await tiles(['gamma-1.txt']);
    const repointed = wine.read_config();
    assert.deepEqual(repointed.tabs[3], { id: a.id, name: '项目A', path: wine.win(gamma) });

    await tab_menu('beta', '移除此标签');
    await config_where((c) => !c.tabs.some((/** @type {any} */ t) => t.id === b.id), 'beta removed');
    assert.deepEqual(await panel?.tab_names(), ['桌面', '文档', '下载', '项目A']);
    assert.ok(existsSync(beta), 'the removed tab leaves its folder alone');

    const stored = wine.read_config_text();
    await restart();
    assert.deepEqual(await panel?.tab_names(), ['桌面', '文档', '下载', '项目A']);
    assert.equal(await active_tab_name(), '项目A');
    await tiles(['gamma-1.txt']);
    assert.equal(wine.read_config_text(), stored, 'a start writes nothing');
  });

  scenario('4 drops in each mode: collision numbered, cross-drive copy, self-nesting refused with nothing lost', async () => {
    await running();
    const inbox = wine.c_folder('inbox');
    const outbox = wine.c_folder('outbox');
    writeFileSync(join(inbox, 'same.txt'), 'already here');
    for (const name of ['smart.txt', 'moved.txt', 'same.txt']) writeFileSync(join(outbox, name), name);
    mkdirSync(join(outbox, 'docs'));
    writeFileSync(join(wine.t_drive, 'far.txt'), 'from T:');
    await add_tab(inbox);
    await tiles(['same.txt']);
    const src = (/** @type {string} */ n) => wine.win(join(outbox, n));

    // The overlay while files are over the window.
    await panel?.t.drag('enter', [src('smart.txt')]);
    await p().locator('.drop-overlay').waitFor();
    assert.equal(await p().locator('.drop-overlay-title').textContent(), '松开以放入「inbox」');
    assert.equal(await p().locator('.drop-overlay-sub').textContent(), '智能 (同盘移/跨盘复)');
    await screenshot('4a-drop-overlay');
    await panel?.t.drag('leave');
    await p().locator('.drop-overlay').waitFor({ state: 'detached' });

    // Smart: the same drive moves, another drive copies.
    await dropped([src('smart.txt'), wine.win(join(wine.t_drive, 'far.txt'))], { succeeded: 2, skipped: 0, errors: [] }, '已添加 2 个项目到「inbox」');
    await tiles(['far.txt', 'same.txt', 'smart.txt']);
    assert.ok(!existsSync(join(outbox, 'smart.txt')), 'moved within C:');
    assert.equal(readFileSync(join(wine.t_drive, 'far.txt'), 'utf8'), 'from T:', 'copied from T:, the source stays');
    assert.equal(readFileSync(join(inbox, 'far.txt'), 'utf8'), 'from T:');

    await choose('移动');
    await config_where((c) => c.dropMode === 'move', 'drop mode move');
    await dropped([src('moved.txt')], { succeeded: 1, skipped: 0, errors: [] }, '已添加 1 个项目到「inbox」');
    assert.ok(!existsSync(join(outbox, 'moved.txt')) && existsSync(join(inbox, 'moved.txt')));

    // Copy onto a name that is taken: numbered, nothing replaced.
    await choose('复制');
    await config_where((c) => c.dropMode === 'copy', 'drop mode copy');
    await dropped([src('same.txt')], { succeeded: 1, skipped: 0, errors: [] }, '已添加 1 个项目到「inbox」');
    assert.equal(readFileSync(join(inbox, 'same.txt'), 'utf8'), 'already here');
    assert.equal(readFileSync(join(inbox, 'same (1).txt'), 'utf8'), 'same.txt');
    assert.ok(existsSync(join(outbox, 'same.txt')));
    // A file already in the folder is skipped.
    await dropped([wine.win(join(inbox, 'same.txt'))], { succeeded: 0, skipped: 1, errors: [] }, '项目已在当前文件夹中');

    await choose('快捷方式');
    await config_where((c) => c.dropMode === 'shortcut', 'drop mode shortcut');
    await dropped([src('docs')], { succeeded: 1, skipped: 0, errors: [] }, '已添加 1 个项目到「inbox」');
    assert.ok(existsSync(join(inbox, 'docs.lnk')) && existsSync(join(outbox, 'docs')));
    await p().keyboard.press('Escape');
    await tiles(['docs', 'far.txt', 'moved.txt', 'same (1).txt', 'same.txt', 'smart.txt']);
    await screenshot('4b-after-drops');

    // A folder dropped into its own sub-folder: an error notice, nothing lost.
    await choose('同盘移/跨盘复');
    await p().keyboard.press('Escape');
    const nest = wine.c_folder('nest');
    const inner = wine.c_folder('nest/inner');
    writeFileSync(join(nest, 'keep.txt'), 'keep');
    writeFileSync(join(inner, 'deep.txt'), 'deep');
    await add_tab(inner);
    await tiles(['deep.txt']);
    const result = await dropped([wine.win(nest)]);
    assert.equal(result.succeeded + result.skipped, 0);
    assert.equal(result.errors.length, 1);
    assert.match(result.errors[0], /^nest: /);
    await shows(`部分失败: ${result.errors[0]}`);
    measured.self_nesting_notice = `部分失败: ${result.errors[0]}`;
    assert.equal(readFileSync(join(nest, 'keep.txt'), 'utf8'), 'keep');
    assert.equal(readFileSync(join(inner, 'deep.txt'), 'utf8'), 'deep');
    assert.deepEqual(readdirSync(inner).sort(), ['deep.txt'], 'nothing copied into the folder itself');
  });

  scenario('5 rename (forbidden character, existing name) and recycle from the item menu', async () => {
    await running();
    const dir = wine.c_folder('items');
    writeFileSync(join(dir, 'old.txt'), 'old');
    writeFileSync(join(dir, 'other.txt'), 'other');
    await add_tab(dir);
    await tiles(['old.txt', 'other.txt']);

    await item_menu('old.txt', '重命名');
    assert.equal(await p().locator('.modal-title').textContent(), '重命名项目');
    assert.equal(await p().locator('.modal-input').inputValue(), 'old.txt');
    for (const [name, text] of [
      ['bad:name.txt', '文件名包含非法字符'],
      ['other.txt', '目标名称已存在'],
    ]) {
      const from = await notices_now();
      await p().locator('.modal-input').fill(name);
      await p().locator('.modal-card .primary-btn').click();
      await panel?.notice(text, from);
      assert.equal(await p().locator('.modal-input').inputValue(), name, 'the dialog stays with the text');
    }
    assert.deepEqual(readdirSync(dir).sort(), ['old.txt', 'other.txt']);
    assert.equal(readFileSync(join(dir, 'other.txt'), 'utf8'), 'other');

    let from = await notices_now();
    await p().locator('.modal-input').fill(' 新名字.txt ');
    await p().locator('.modal-input').press('Enter');
    await panel?.notice('重命名成功', from);
    await p().locator('.modal-backdrop').waitFor({ state: 'detached' });
    assert.deepEqual(readdirSync(dir).sort(), ['other.txt', '新名字.txt']);
    await tiles(['other.txt', '新名字.txt']);

    from = await notices_now();
    await item_menu('新名字.txt', '移入回收站');
    await panel?.notice('已将「新名字.txt」移入回收站', from);
    await tiles(['other.txt']);
    assert.deepEqual(readdirSync(dir), ['other.txt']);
    const trash = join(wine.home, '.local/share/Trash/files');
    assert.ok(readdirSync(trash).includes('新名字.txt'), `in the recycle bin: ${readdirSync(trash)}`);
    assert.equal(readFileSync(join(trash, '新名字.txt'), 'utf8'), 'old');
  });

  scenario('6 tiles and tabs re-ordered by dragging persist over a restart; a sort change drops the order', async () => {
    await running();
    const dir = wine.c_folder('order');
    const names = ['a.txt', 'b.txt', 'c.txt', 'd.txt'];
    // Modified times in reverse name order, so "modified" sorts d, c, b, a.
    names.forEach((n, i) => {
      writeFileSync(join(dir, n), n);
      utimesSync(join(dir, n), 1700000000 + i * 100, 1700000000 + i * 100);
    });
    const tab = await add_tab(dir);
    await tiles(names);

    // a.txt to the right of c.txt.
    const c = await centre(tile('c.txt'));
    await drag(tile('a.txt'), { x: c.box.x + c.box.width * 0.75, y: c.y });
    await tiles(['b.txt', 'c.txt', 'a.txt', 'd.txt']);
    const key = wine.win(dir).toLowerCase();
    await config_where((cfg) => JSON.stringify(cfg.customOrders[key]) === JSON.stringify(['b.txt', 'c.txt', 'a.txt', 'd.txt']), 'the folder order');

    // 下载 in front of 桌面.
    const desk = await centre(tab_button('桌面'));
    await drag(tab_button('下载'), { x: desk.box.x + 3, y: desk.y });
    await until(async () => JSON.stringify((await panel?.tab_names())?.slice(0, 3)) === JSON.stringify(['下载', '桌面', '文档']), 'the tab order').catch(async (e) => {
      throw new Error(`${e.message}; tabs: ${await panel?.tab_names()}`);
    });
    const ids = (await config_where((cfg) => cfg.tabs[0].id === 'tab-downloads', 'the tab order stored')).tabs.map((/** @type {any} */ t) => t.id);
    assert.equal(ids[1], 'tab-desktop');
    assert.equal(wine.read_config().activeTabId, tab.id, 'dragging does not activate');

    await restart();
    assert.deepEqual((await panel?.tab_names())?.slice(0, 3), ['下载', '桌面', '文档']);
    await tiles(['b.txt', 'c.txt', 'a.txt', 'd.txt']);

    await choose('时间');
    await tiles(['d.txt', 'c.txt', 'b.txt', 'a.txt']);
    const stored = await config_where((cfg) => cfg.sortMode === 'modified', 'sort mode modified');
    assert.ok(!(key in stored.customOrders), 'the folder order is gone');
    await choose('名称');
    await tiles(names);
    await p().keyboard.press('Escape');
  });

  scenario('7 settings: layer, drop mode, sort, sliders, autostart, refresh, lock, quit', async () => {
    await running();
    await open_settings();
    const pn = /** @type {Panel} */ (panel);

    let from = await notices_now();
    await choose('嵌入桌面层');
    await pn.notice('切换层级失败: Unable to find Windows desktop shell window', from);
    from = await notices_now();
    await choose('置顶悬浮');
    await pn.notice('已切换为置顶悬浮', from);
    await config_where((c) => c.windowMode === 'pinned', 'window mode pinned');
    assert.equal(await p().locator('.settings-popover .seg-btn.active').first().textContent(), '置顶悬浮');

    await choose('复制');
    await config_where((c) => c.dropMode === 'copy', 'drop mode copy');
    await choose('类型');
    await config_where((c) => c.sortMode === 'type', 'sort mode type');

    const sliders = p().locator('.settings-popover .slider-row input[type=range]');
    await sliders.nth(0).fill('60');
    await config_where((c) => c.iconSize === 60, 'icon size 60');
    assert.equal(await p().locator('.settings-popover .slider-row .slider-val').nth(0).textContent(), '60px');
    assert.equal(await p().locator('.tidora-shell').evaluate((e) => /** @type {HTMLElement} */ (e).style.getPropertyValue('--icon-size')), '60px');
    // On the slider's steps of .02 from .05.
    await sliders.nth(1).fill('0.71');
    await config_where((c) => Math.abs(c.opacity - 0.71) < 1e-6, 'opacity 0.71');
    assert.equal(await p().locator('.settings-popover .slider-row .slider-val').nth(1).textContent(), '71%');
    // Behind the page, the window's acrylic tint follows: alpha round(0.71 * 210) = 149.
    await until(async () => (await backdrop_tint()) === 'rgba(18, 24, 34, 0.5843)', 'the backdrop tint of 0.71');

    // Autostart: the Run value holds the executable's quoted path, and goes again.
    assert.equal(wine.reg_value(AUTOSTART_KEY, 'Tidora'), null);
    from = await notices_now();
    await p().locator('.settings-popover .toggle-row').click();
    await pn.notice('已开启跟随系统启动', from);
    await p().locator('.settings-popover .toggle-pill.on').waitFor();
    const value = wine.reg_value(AUTOSTART_KEY, 'Tidora');
    assert.equal(value?.type, 'REG_SZ');
    assert.equal(value?.data, `"${wine.win(preview_exe())}"`);
    await screenshot('7-settings');
    from = await notices_now();
    await p().locator('.settings-popover .toggle-row').click();
    await pn.notice('已关闭跟随系统启动', from);
    assert.equal(wine.reg_value(AUTOSTART_KEY, 'Tidora'), null);

    from = await notices_now();
    const listings = (await pn.calls('list_folder')).length;
    await p().locator('.settings-popover .menu-item', { hasText: '刷新列表与图标' }).click();
    await pn.notice('已刷新', from);
    assert.equal(await p().locator('.settings-popover').count(), 0);
    assert.equal((await pn.calls('list_folder')).length, listings + 1);

    // Lock: no drag region, no resize zones, the window not resizable; and back.
    assert.equal(await pn.t.window('is_resizable'), true);
    from = await notices_now();
    await p().locator('.header-actions .icon-btn').first().click();
    await pn.notice('已锁定窗口位置（禁止拖动与缩放）', from);
    await config_where((c) => c.locked === true, 'locked');
    const spacer = p().locator('.header-drag-spacer');
    assert.equal(await spacer.getAttribute('data-tidora-drag-region'), null);
    assert.match(/** @type {string} */ (await spacer.getAttribute('class')), /\blocked\b/);
    assert.equal(await p().locator('.resize-handle').count(), 0);
    assert.equal(await pn.t.window('is_resizable'), false);
    from = await notices_now();
    await p().locator('.header-actions .icon-btn').first().click();
    await pn.notice('已解锁窗口（可拖动与调整大小）', from);
    assert.equal(await spacer.getAttribute('data-tidora-drag-region'), 'true');
    assert.equal(await p().locator('.resize-handle').count(), 8);
    assert.equal(await pn.t.window('is_resizable'), true);

    await open_settings();
    await p().locator('.settings-popover .menu-item.danger', { hasText: '退出Tidora' }).click();
    assert_exit_zero(await pn.stopped(), 'exit code of the quit from the menu');
    panel = null;
    const stored = wine.read_config();
    assert.deepEqual(
      [stored.windowMode, stored.dropMode, stored.sortMode, stored.iconSize, stored.locked],
      ['pinned', 'copy', 'type', 60, false],
    );
  });

  scenario('8 a second start brings the running panel to the front and writes nothing', async () => {
    await running();
    const pn = /** @type {Panel} */ (panel);
    // Another program takes the foreground.
    const other = wine.spawn(['notepad']);
    try {
      await until(async () => (await pn.t.window('is_focused')) === false, 'notepad in front', 15000);
      const dir = join(wine.profile, 'AppData/Roaming/tidora');
      const before_files = readdirSync(dir).map((n) => [n, statSync(join(dir, n)).mtimeMs]);
      const text = wine.read_config_text();

      const second = wine.run([preview_exe()], 30000);
      assert_exit_zero(second.code, 'exit code of the second start');
      assert.doesNotMatch(second.stdout, /preview:/);
      await until(async () => (await pn.t.window('is_focused')) === true, 'the panel in front');
      assert.equal(await pn.t.window('is_visible'), true);
      assert.deepEqual(readdirSync(dir).map((n) => [n, statSync(join(dir, n)).mtimeMs]), before_files);
      assert.equal(wine.read_config_text(), text);
      assert.equal(pn.child?.exitCode, null, 'the first instance still runs');
    } finally {
      other.kill();
    }
  });

  scenario('measure: start to shown, listing and drawing 2,000 files, back-end memory', async () => {
    await restart();
    const pn = /** @type {Panel} */ (panel);
    measured.warm_start = {
      listening_ms: Math.round(/** @type {number} */ (pn.listening_at) - /** @type {number} */ (pn.started_at)),
      shown_ms: Math.round(/** @type {number} */ (pn.shown_at) - /** @type {number} */ (pn.started_at)),
    };
    const rss_before = pn.rss_kb();
    const big = wine.c_folder('big');
    const exts = ['txt', 'png', 'pdf', 'docx', 'zip'];
    for (let i = 0; i < 2000; i++) writeFileSync(join(big, `file-${String(i).padStart(4, '0')}.${exts[i % exts.length]}`), '');

    // The page's view: the answer's time after the call, and until the 2,000 tiles are drawn.
    await p().evaluate(() => {
      const w = /** @type {any} */ (window);
      w.__draw = null;
      const seen = w.__ipc.length;
      const poll = () => {
        const log = w.__ipc.slice(seen);
        const call = log.find((/** @type {any} */ m) => m.dir === 'out' && m.msg.cmd === 'list_folder');
        const answer = call && log.find((/** @type {any} */ m) => m.dir === 'in' && m.msg.id === call.msg.id);
        if (answer && document.querySelectorAll('.file-tile').length === 2000) {
          // This frame lays the tiles out and paints them; the next one starts after.
          const built = performance.now();
          requestAnimationFrame(() => (w.__draw = { sent: call.t, answered: answer.t, built, drawn: performance.now() }));
          return;
        }
        requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    });
    await add_tab(big);
    const draw = await until(() => p().evaluate(() => /** @type {any} */ (window).__draw), 'the 2,000 tiles drawn', 300000);
    measured.page_2000 = {
      list_folder_answer_ms: Math.round(draw.answered - draw.sent),
      // Until the tiles are in the document, and until the frame that shows them is done.
      tiles_built_ms: Math.round(draw.built - draw.answered),
      draw_ms: Math.round(draw.drawn - draw.answered),
    };
    // The back end alone, icons cached, over the tool connection.
    const times = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      const items = await pn.t.call('list_folder', { folderPath: wine.win(big), sortMode: 'name' });
      times.push(Math.round(performance.now() - t0));
      assert.equal(items.length, 2000);
      measured.list_folder_2000_answer_bytes = Buffer.byteLength(JSON.stringify(items));
    }
    measured.tool_list_folder_2000_ms = times;
    measured.backend_rss_kb = { before_listing: rss_before, after_listing: pn.rss_kb() };
    assert_exit_zero(await pn.quit(), 'exit code of the quit');
    panel = null;
    // Icons for 2,000 files and their tiles: minutes when every core is busy.
  }, 900000);
});
