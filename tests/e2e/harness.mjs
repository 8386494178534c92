// @ts-check
// The real back end (tidora-preview.exe, or tidora-preview-test.exe with the
// small test page of tests/e2e/page, under Wine with the X11 driver) and its
// page in Debian's Chromium. One Wine prefix per test file, in a temporary
// folder; files live in the prefix's own folders. A tool connection (a WebSocket
// without an Origin header) sets the folder picker's answer, feeds file drops
// and asks the window's state; everything else goes through the page.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { track_page_work } from '../../ui/tests/page_work';

// The page's own packages serve the suite too.
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');
const { WebSocket } = require('ws');

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const RESULTS = join(ROOT, 'tests/e2e/results');
const WINE_RUN = join(ROOT, 'tools/wine-run');

/** The default record as the back end stores it, the one copy the tests share. */
export const DEFAULT_CONFIG = JSON.parse(readFileSync(join(ROOT, 'tests/config/default_config.json'), 'utf8'));

export const sleep = (/** @type {number} */ ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A Windows program's exit code as its Wine process reports it. Once the
 * program's last thread has ended, wineserver kills a process that has not
 * left a second later; on a busy machine the code it ended with is then lost:
 * such an end counts as `ENDED_UNSEEN`, never as another program's code.
 * @param {number | null} code @param {string | null} signal
 */
export function windows_exit(code, signal) {
  return signal === 'SIGKILL' ? ENDED_UNSEEN : signal ?? code;
}
export const ENDED_UNSEEN = 'ended, its code lost to the kill after its end';

/**
 * Polls `probe` until it returns a truthy value (which is returned) or throws
 * after `timeout` ms with the last value or error in the message.
 * @template T
 * @param {() => T | Promise<T>} probe
 * @param {string} what
 */
export async function until(probe, what, timeout = 5000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}; last: ${describe_value(last)}`);
    await sleep(25);
  }
}

function describe_value(/** @type {unknown} */ value) {
  if (value instanceof Error) return value.message;
  try {
    return JSON.stringify(value);
  } catch {
    return String(value);
  }
}

/** A built program, or the one the environment variable `name` names. */
function built(/** @type {string} */ name, /** @type {string} */ path) {
  const exe = resolve(process.env[name] ?? join(ROOT, 'build/windows', path));
  if (!existsSync(exe)) throw new Error(`${exe} does not exist: build it (tools/build) or set ${name}`);
  return exe;
}

export const preview_exe = () => built('TIDORA_PREVIEW', 'tidora-preview.exe');

/** The preview serving the small test page (tests/e2e/page) in place of the product's. */
export const test_page_exe = () => built('TIDORA_PREVIEW_TEST', 'tests/e2e/tidora-preview-test.exe');

function chromium_path() {
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser'])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  throw new Error('chromium is not on PATH');
}

/** A fresh Wine prefix with the X11 driver, its scratch home and a second drive T:. */
export class WinePrefix {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'tidora-e2e-'));
    this.env = {
      ...process.env,
      TIDORA_WINE_ROOT: this.root,
      TIDORA_WINE_X11: '1',
    };
    this.prefix = join(this.root, 'prefix-x11');
    this.home = join(this.root, 'home-x11');
    // What the back end sees as the user's desktop, and a second drive.
    this.desktop = join(this.home, 'Desktop');
    this.t_drive = join(this.root, 'drive-t');
    for (const dir of ['Desktop', 'Documents', 'Downloads', '.local/share/Trash']) mkdirSync(join(this.home, dir), { recursive: true });
    mkdirSync(this.t_drive);
    /** @type {string | null} */
    this.user = null;
  }

  /** Creates the prefix (first run of tools/wine-run) and maps T:. */
  boot() {
    // wineboot takes 5 to 60 s, by the machine's load.
    const r = this.run(['cmd', '/c', 'exit'], 240000);
    if (r.code !== 0) throw new Error(`the Wine prefix did not start (${r.code}): ${r.stderr}`);
    const users = readdirSync(join(this.prefix, 'drive_c/users')).filter((u) => u !== 'Public');
    if (users.length !== 1) throw new Error(`expected one Wine user, found ${users}`);
    this.user = users[0];
    symlinkSync(this.t_drive, join(this.prefix, 'dosdevices/t:'));
  }

  /** Runs a Windows program in the prefix and waits for it. */
  run(/** @type {string[]} */ args, timeout = 60000) {
    const r = spawnSync(WINE_RUN, args, { env: this.env, encoding: 'utf8', timeout, stdio: ['ignore', 'pipe', 'pipe'] });
    if (r.error) throw r.error;
    return { code: windows_exit(r.status, r.signal), stdout: r.stdout, stderr: r.stderr };
  }

  /** Starts a Windows program in the prefix without waiting. */
  spawn(/** @type {string[]} */ args) {
    return spawn(WINE_RUN, args, { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
  }

  /** The user's C:\users\<user> folder on the Linux side. */
  get profile() {
    return join(this.prefix, 'drive_c/users', /** @type {string} */ (this.user));
  }

  get config_path() {
    return join(this.profile, 'AppData/Roaming/tidora/config.json');
  }

  read_config_text() {
    return readFileSync(this.config_path, 'utf8');
  }

  read_config() {
    return JSON.parse(this.read_config_text());
  }

  /** The Windows path of a Linux path inside C:, T: or elsewhere (Z:). */
  win(/** @type {string} */ path) {
    const under = (/** @type {string} */ base) => {
      const rel = relative(base, path);
      return rel.startsWith('..') ? null : rel.split(sep).filter(Boolean).join('\\');
    };
    // The desktop is the home's folder behind C:\users\<user>\Desktop.
    let rel = under(this.desktop);
    if (rel !== null) return `C:\\users\\${this.user}\\Desktop${rel ? '\\' + rel : ''}`;
    rel = under(join(this.prefix, 'drive_c'));
    if (rel !== null) return `C:\\${rel}`;
    rel = under(this.t_drive);
    if (rel !== null) return `T:\\${rel}`;
    return `Z:${path.replaceAll('/', '\\')}`;
  }

  /** A folder under C:\e2e (Linux path). */
  c_folder(/** @type {string} */ name) {
    const dir = join(this.prefix, 'drive_c/e2e', name);
    mkdirSync(dir, { recursive: true });
    return dir;
  }

  /** The value of a registry entry, or null when it is missing. */
  reg_value(/** @type {string} */ key, /** @type {string} */ name) {
    const r = this.run(['reg', 'query', key, '/v', name]);
    if (r.code !== 0) return null;
    const line = r.stdout.split(/\r?\n/).find((l) => l.trim().startsWith(name));
    if (!line) return null;
    const m = /^\s*\S+\s+(REG_\w+)\s+(.*)$/.exec(line);
    return m ? { type: m[1], data: m[2] } : null;
  }

  close({ keep = false } = {}) {
    spawnSync('wineserver', ['-k'], { env: { ...this.env, WINEPREFIX: this.prefix }, stdio: 'ignore' });
    if (!keep) rmSync(this.root, { recursive: true, force: true, maxRetries: 3 });
  }
}

/** A local tool's connection to the back end: calls, test seams and events. */
export class ToolClient {
  /** @param {string} url */
  static async connect(url) {
    const socket = new WebSocket(url);
    await new Promise((res, rej) => {
      socket.once('open', res);
      socket.once('error', rej);
    });
    return new ToolClient(socket);
  }

  /** @param {any} socket */
  constructor(socket) {
    this.socket = socket;
    this.next_id = 1;
    /** @type {Map<number, {resolve: (v: any) => void, reject: (e: any) => void}>} */
    this.pending = new Map();
    /** @type {{event: string, payload: any}[]} */
    this.events = [];
    socket.on('message', (/** @type {any} */ data) => {
      const msg = JSON.parse(String(data));
      if ('event' in msg) return void this.events.push(msg);
      const call = this.pending.get(msg.id);
      if (!call) return;
      this.pending.delete(msg.id);
      if ('err' in msg) call.reject(new Error(msg.err));
      else call.resolve(msg.ok);
    });
    socket.on('close', () => {
      for (const call of this.pending.values()) call.reject(new Error('connection closed'));
      this.pending.clear();
    });
  }

  /** @param {object} message */
  send(message) {
    const id = this.next_id++;
    return /** @type {Promise<any>} */ (
      new Promise((resolve, reject) => {
        this.pending.set(id, { resolve, reject });
        this.socket.send(JSON.stringify({ id, ...message }));
      })
    );
  }

  call(/** @type {string} */ cmd, args = {}) {
    return this.send({ cmd, args });
  }

  /** The next folder-picker answer (null: cancelled). */
  pick_folder(/** @type {string | null} */ answer) {
    return this.send({ test: 'pick_folder', answer });
  }

  /** A file drag over the window, as the web view would report it. */
  drag(/** @type {'enter'|'over'|'drop'|'leave'} */ type, /** @type {string[]} */ paths = [], position = { x: 200, y: 300 }) {
    return this.send({ test: 'drag_drop', type, paths, position });
  }

  /** Drags files in and drops them, as a user's drop from the shell. */
  async drop(/** @type {string[]} */ paths) {
    await this.drag('enter', paths);
    await this.drag('over');
    await this.drag('drop', paths);
  }

  window(/** @type {string} */ op, args = {}) {
    return this.call(`plugin:window|${op}`, args);
  }

  close() {
    this.socket.close();
  }
}

// Page-side instrumentation: every IPC message with its time, each drawn
// frame, and the notice's text over time.
function instrument() {
  const w = /** @type {any} */ (window);
  w.__ipc = [];
  w.__toasts = [];
  const proto = w.WebSocket.prototype;
  const send = proto.send;
  proto.send = function (/** @type {string} */ data) {
    w.__ipc.push({ dir: 'out', t: performance.now(), msg: JSON.parse(data) });
    return send.call(this, data);
  };
  const add = proto.addEventListener;
  proto.addEventListener = function (/** @type {string} */ type, /** @type {any} */ fn, /** @type {any} */ options) {
    if (type !== 'message') return add.call(this, type, fn, options);
    const wrapped = (/** @type {MessageEvent} */ e) => {
      w.__ipc.push({ dir: 'in', t: performance.now(), msg: JSON.parse(e.data) });
      fn.call(this, e);
    };
    return add.call(this, type, wrapped, options);
  };
  let shown = /** @type {string | null} */ (null);
  new MutationObserver(() => {
    const text = document.querySelector('.toast')?.textContent ?? null;
    if (text !== shown) w.__toasts.push({ t: performance.now(), text: (shown = text) });
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

/** One run of the back end, its tool connection and (once opened) its page. */
export class Panel {
  /**
   * @param {WinePrefix} wine
   * @param {import('playwright-core').Browser} browser
   * @param {string} exe the back end: tidora-preview.exe unless given
   */
  constructor(wine, browser, exe = preview_exe()) {
    this.wine = wine;
    this.browser = browser;
    this.exe = exe;
    this.stdout = '';
    this.stderr = '';
    /** @type {import('playwright-core').Page | null} */
    this.page = null;
    /** @type {ToolClient | null} */
    this.tool = null;
    this.console = /** @type {string[]} */ ([]);
  }

  /** Starts the back end and waits for its preview line. */
  async start(timeout = 90000) {
    this.started_at = performance.now();
    const child = this.wine.spawn([this.exe]);
    this.child = child;
    this.pid = child.pid;
    const exit = new Promise((res) => child.on('exit', (code, signal) => res(windows_exit(code, signal))));
    this.exit = exit;
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => (this.stderr += d));
    this.url = await new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error(`no preview line in ${timeout} ms; stdout: ${this.stdout}; stderr: ${this.stderr}`)), timeout);
      child.stdout.on('data', (d) => {
        this.stdout += d;
        const m = /preview: (http:\/\/127\.0\.0\.1:\d+\/)/.exec(this.stdout);
        if (m) {
          clearTimeout(timer);
          res(m[1]);
        }
      });
      exit.then((code) => {
        clearTimeout(timer);
        rej(new Error(`${basename(this.exe)} ended (${code}) before listening; stdout: ${this.stdout}; stderr: ${this.stderr}`));
      });
    });
    this.listening_at = performance.now();
    this.tool = await ToolClient.connect(this.url.replace('http:', 'ws:') + 'ipc');
    return this;
  }

  /** Opens the page as the web view would and waits until it asked for the window to be shown. */
  async open() {
    const context = await this.browser.newContext({ viewport: { width: 476, height: 680 } });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    page.on('console', (m) => this.console.push(m.text()));
    page.on('pageerror', (e) => this.console.push(`pageerror: ${e.message}`));
    await page.addInitScript(instrument);
    await page.addInitScript(track_page_work);
    await page.goto(/** @type {string} */ (this.url));
    this.page = page;
    const shown = await until(async () => {
      const log = await this.ipc();
      const show = log.find((m) => m.dir === 'out' && m.msg.cmd === 'show_main_window');
      return show && log.find((m) => m.dir === 'in' && m.msg.id === show.msg.id);
    }, 'show_main_window to be answered', 30000);
    this.shown_at = performance.now();
    /** The page's clock at its own start: times in the IPC log are relative to it. */
    this.page_shown_t = shown.t;
    return page;
  }

  get p() {
    if (!this.page) throw new Error('the page is not open');
    return this.page;
  }

  get t() {
    if (!this.tool) throw new Error('no tool connection');
    return this.tool;
  }

  /** @returns {Promise<{dir: string, t: number, msg: any}[]>} */
  ipc() {
    return this.p.evaluate(() => /** @type {any} */ (window).__ipc);
  }

  /**
   * Resolves once the page has run all that its messages so far set off and
   * has every call it made answered; events the back end sends later are not
   * waited for.
   */
  idle() {
    return until(
      () =>
        this.p.evaluate(async () => {
          const w = /** @type {any} */ (window);
          const log = /** @type {{dir: string, msg: any}[]} */ (w.__ipc);
          const seen = log.length;
          await w.__page_work.quiet();
          const answered = new Set(log.filter((m) => m.dir === 'in').map((m) => m.msg.id));
          return log.length === seen && log.every((m) => m.dir === 'in' || answered.has(m.msg.id));
        }),
      'the page to have run its messages and its calls to be answered',
    );
  }

  /** The page's calls of one command, in order. */
  async calls(/** @type {string} */ cmd) {
    return (await this.ipc()).filter((m) => m.dir === 'out' && m.msg.cmd === cmd).map((m) => m.msg);
  }

  /** Waits for the answer to the page's call number `index` (from 0) of `cmd`. */
  async answer(/** @type {string} */ cmd, /** @type {number} */ index, timeout = 10000) {
    return until(async () => {
      const log = await this.ipc();
      const call = log.filter((m) => m.dir === 'out' && m.msg.cmd === cmd)[index];
      return call && log.find((m) => m.dir === 'in' && m.msg.id === call.msg.id)?.msg;
    }, `the answer to ${cmd} #${index}`, timeout);
  }

  /** @returns {Promise<(string|null)[]>} */
  async notices() {
    return (await this.p.evaluate(() => /** @type {any} */ (window).__toasts)).map((/** @type {any} */ n) => n.text);
  }

  /** Waits for a notice with `text` among those shown after the first `from`. */
  async notice(/** @type {string} */ text, from = 0, timeout = 5000) {
    await until(async () => (await this.notices()).slice(from).includes(text), `the notice "${text}"`, timeout).catch(async (e) => {
      throw new Error(`${e.message}; notices: ${JSON.stringify((await this.notices()).slice(from))}`);
    });
  }

  /** Names shown on the tiles, in order. */
  tile_names() {
    return this.p.locator('.file-tile .file-name').allTextContents();
  }

  tab_names() {
    return this.p.locator('.tab-btn').allTextContents();
  }

  /** Resident memory of the back end's process (kB), from /proc. */
  rss_kb() {
    // tools/wine-run and wine exec, so the child's process is the program's own.
    const cmdline = readFileSync(`/proc/${this.pid}/cmdline`, 'utf8');
    if (!cmdline.includes(basename(this.exe))) throw new Error(`process ${this.pid} is not the back end: ${cmdline}`);
    const status = readFileSync(`/proc/${this.pid}/status`, 'utf8');
    const m = /VmRSS:\s+(\d+) kB/.exec(status);
    return m ? Number(m[1]) : null;
  }

  /** Quits through the page's exit_app (as the settings' quit does) and returns the exit code. */
  async quit() {
    await this.t.call('exit_app').catch(() => {});
    return this.stopped();
  }

  async stopped(timeout = 90000) {
    const code = await Promise.race([this.exit, sleep(timeout).then(() => 'timeout')]);
    await this.close_page();
    this.tool?.close();
    return code;
  }

  async close_page() {
    if (this.page) await this.page.context().close();
    this.page = null;
  }

  /** Ends the process if it still runs (after a failed test). */
  async kill() {
    await this.close_page().catch(() => {});
    this.tool?.close();
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await this.exit;
    }
  }
}

export async function launch_browser(/** @type {string[]} */ args = []) {
  return chromium.launch({
    executablePath: chromium_path(),
    headless: true,
    args,
    // Root cannot use Chromium's sandbox: Playwright then passes --no-sandbox.
    chromiumSandbox: process.getuid?.() !== 0,
  });
}
