// The page as built (dist/), served over HTTP with a fake back end behind the
// shell client's WebSocket at /ipc, in Debian's Chromium. The fake records
// every call and answers from a script of handlers.

import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { delimiter, dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { WebSocketServer, type WebSocket as Socket } from 'ws';
import { track_page_work } from '../page_work';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const DIST = resolve(UI, '../dist');
export const RESULTS = join(UI, 'test-results');

export type Handler = (args: any) => unknown;
export interface Call {
  cmd: string;
  args: any;
}

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** A handler that fails with the back end's error text. */
export const fails = (text: string) => () => Promise.reject(text);

export class FakeBackend {
  readonly calls: Call[] = [];
  readonly handlers: Record<string, Handler>;
  private sockets = new Set<Socket>();

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = {
      get_autostart: () => false,
      list_folder: () => [],
      save_app_config: () => null,
      show_main_window: () => null,
      ...handlers,
    };
  }

  attach(socket: Socket): void {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      // A marker comes back after the answers of every handler already done.
      if ('marker' in message) return void setImmediate(() => socket.send(String(data)));
      const { id, cmd, args } = message;
      this.calls.push({ cmd, args });
      const handler = this.handlers[cmd];
      if (!handler) return socket.send(JSON.stringify({ id, err: `Command ${cmd} not found` }));
      Promise.resolve()
        .then(() => handler(args))
        .then(
          (ok) => socket.send(JSON.stringify({ id, ok: ok ?? null })),
          (err) => socket.send(JSON.stringify({ id, err: String(err) })),
        );
    });
  }

  emit(event: string, payload: unknown): void {
    for (const socket of this.sockets) socket.send(JSON.stringify({ event, payload }));
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  of(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Waits until `cmd` has been called `count` times in all. */
  async called(cmd: string, count = 1, timeout = 5000): Promise<Call> {
    const until = Date.now() + timeout;
    while (this.of(cmd).length < count) {
      if (Date.now() > until) throw new Error(`${cmd} called ${this.of(cmd).length} times, wanted ${count}: ${this.names()}`);
      await new Promise((r) => setTimeout(r, 10));
    }
    return this.of(cmd)[count - 1];
  }
}

function check_build(): void {
  const index = join(DIST, 'index.html');
  if (!existsSync(index)) throw new Error('The page is not built: run npm run build first');
  const built = statSync(index).mtimeMs;
  const newest = (dir: string): number =>
    Math.max(
      ...readdirSync(dir, { withFileTypes: true }).map((e) =>
        e.isDirectory() ? newest(join(dir, e.name)) : statSync(join(dir, e.name)).mtimeMs,
      ),
    );
  if (Math.max(newest(join(UI, 'src')), statSync(join(UI, 'index.html')).mtimeMs) > built)
    throw new Error('dist/ is older than the page sources: run npm run build first');
}

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

export interface Harness {
  url: string;
  browser: Browser;
  backend: FakeBackend;
  close(): Promise<void>;
}

function chromium_path(): string {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium is not on PATH');
}

/**
 * `scrollbars`: the scrollbars take room as the web view draws them, rather
 * than the headless browser's hidden ones. `isolated`: the page is served
 * cross-origin isolated, for timers of microseconds (benchmarks).
 */
export async function start_harness(options: { scrollbars?: boolean; isolated?: boolean } = {}): Promise<Harness> {
  check_build();
  const harness = { backend: new FakeBackend() } as Harness;
  const server = http.createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = normalize(join(DIST, path));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, 'index.html');
    const isolation = options.isolated
      ? { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' }
      : {};
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', ...isolation });
    res.end(readFileSync(file));
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (req.url !== '/ipc') return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => harness.backend.attach(ws));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  harness.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
  harness.browser = await chromium.launch({
    executablePath: chromium_path(),
    headless: true,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
    ignoreDefaultArgs: options.scrollbars ? ['--hide-scrollbars'] : [],
  });
  harness.close = async () => {
    await harness.browser.close();
    for (const client of wss.clients) client.terminate();
    await new Promise((r) => server.close(r));
  };
  return harness;
}

// Page-side instrumentation: a frame counter (one step per displayed frame),
// the IPC messages with the frame and time they crossed, the notice's text
// over time, and `__caught_up()`, which sends a marker through each socket
// (the fake back end echoes it; the page's own code never sees it) until a
// round passes in which nothing else crossed and no work stayed queued.
function instrument() {
  const w = window as any;
  let frames = 0;
  let last = -1;
  const raf = window.requestAnimationFrame.bind(window);
  const counted = (cb: FrameRequestCallback) =>
    raf((ts) => {
      if (ts !== last) {
        last = ts;
        frames++;
      }
      cb(ts);
    });
  window.requestAnimationFrame = counted;
  const tick = () => counted(tick);
  tick();
  w.__ipc = [];
  let crossed = 0;
  let markers = 0;
  const echoes = new Map<number, () => void>();
  const sockets = new Set<WebSocket>();
  const is_marker = (e: MessageEvent) => typeof e.data === 'string' && e.data.startsWith('{"marker":');
  const proto = w.WebSocket.prototype;
  const send = proto.send;
  proto.send = function (this: unknown, data: string) {
    crossed++;
    w.__ipc.push({ dir: 'out', frame: frames, t: performance.now(), msg: JSON.parse(data) });
    return send.call(this, data);
  };
  const add = proto.addEventListener;
  proto.addEventListener = function (this: WebSocket, type: string, fn: (e: MessageEvent) => void, options?: unknown) {
    if (!sockets.has(this)) {
      sockets.add(this);
      add.call(this, 'message', (e: MessageEvent) => {
        if (is_marker(e)) echoes.get(JSON.parse(e.data).marker)?.();
        else crossed++;
      });
    }
    if (type !== 'message') return add.call(this, type, fn, options);
    return add.call(
      this,
      type,
      (e: MessageEvent) => {
        if (is_marker(e)) return;
        w.__ipc.push({ dir: 'in', frame: frames, t: performance.now(), msg: JSON.parse(e.data) });
        fn.call(this, e);
      },
      options,
    );
  };
  // The marker reaches the back end after every call the page sent before it,
  // and comes back after every answer and event sent on the socket before it.
  const round_trip = (socket: WebSocket) =>
    new Promise<void>((done) => {
      if (socket.readyState > WebSocket.OPEN) return done();
      const marker = ++markers;
      const end = () => {
        echoes.delete(marker);
        done();
      };
      echoes.set(marker, end);
      add.call(socket, 'close', end);
      const go = () => send.call(socket, JSON.stringify({ marker }));
      // Opened later, the page's own queued calls go first.
      if (socket.readyState === WebSocket.CONNECTING) add.call(socket, 'open', go);
      else go();
    });
  w.__caught_up = async () => {
    for (;;) {
      const before = crossed;
      await Promise.all([...sockets].map(round_trip));
      await w.__page_work.quiet();
      if (crossed === before) return;
    }
  };
  w.__toasts = [];
  let shown: string | null = null;
  new MutationObserver(() => {
    const text = document.querySelector('.toast')?.textContent ?? null;
    if (text !== shown) w.__toasts.push({ t: performance.now(), text: (shown = text) });
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

export interface PanelPage {
  page: Page;
  context: BrowserContext;
  console: string[];
}

export interface PanelOptions {
  viewport?: { width: number; height: number };
  /** The page's clock is Playwright's: it runs as real time until a test pauses it. */
  clock?: boolean;
}

export async function open_panel(h: Harness, backend: FakeBackend, options: PanelOptions = {}): Promise<PanelPage> {
  h.backend = backend;
  const context = await h.browser.newContext({ viewport: options.viewport ?? { width: 476, height: 680 } });
  context.setDefaultTimeout(5000);
  if (options.clock) await context.clock.install();
  const page = await context.newPage();
  const console: string[] = [];
  page.on('console', (m) => console.push(m.text()));
  page.on('pageerror', (e) => console.push(`pageerror: ${e.message}`));
  await page.addInitScript(instrument);
  await page.addInitScript(track_page_work);
  await page.goto(h.url);
  await page.waitForSelector('.tidora-shell');
  return { page, context, console };
}

/** A panel on `config` (null: get_config fails), once it has asked for its window to be shown. */
export async function shown_panel(
  h: Harness,
  config: Record<string, unknown> | null,
  handlers: Record<string, Handler> = {},
  options: PanelOptions = {},
): Promise<PanelPage & { backend: FakeBackend }> {
  const backend = new FakeBackend({
    get_config: () => config ?? Promise.reject('Failed to read config'),
    ...handlers,
  });
  const opened = await open_panel(h, backend, options);
  await backend.called('show_main_window');
  return { backend, ...opened };
}

// Fixtures.

export const DESKTOP = 'C:\\Users\\me\\Desktop';
export const DOCS = 'C:\\Users\\me\\Documents';

/** The default record as the back end stores it, the one copy the tests share. */
export const DEFAULT_CONFIG: Record<string, unknown> = JSON.parse(readFileSync(resolve(UI, '../tests/config/default_config.json'), 'utf8'));

/** The default record with two tabs, placed; `overrides` replace fields. */
export function make_config(overrides: Record<string, unknown> = {}) {
  return {
    ...DEFAULT_CONFIG,
    tabs: [
      { id: 'tab-1', name: '桌面', path: DESKTOP },
      { id: 'tab-2', name: '文档', path: DOCS },
    ],
    activeTabId: 'tab-1',
    windowX: 1400,
    windowY: 40,
    ...overrides,
  };
}

const HUES = [210, 30, 140, 280, 0, 50, 180, 320];

function svg_icon(i: number): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><rect x="6" y="4" width="36" height="40" rx="5" fill="hsl(${HUES[i % HUES.length]},70%,55%)"/><rect x="12" y="14" width="24" height="3" fill="#fff"/><rect x="12" y="22" width="18" height="3" fill="#fff"/></svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}

export function make_item(folder: string, name: string, extra: Record<string, unknown> = {}) {
  return {
    name,
    displayName: name.replace(/\.lnk$/i, ''),
    path: `${folder}\\${name}`,
    isDir: !name.includes('.'),
    extension: name.includes('.') ? name.slice(name.lastIndexOf('.') + 1) : '',
    modified: 1718000000,
    size: 100,
    icon: null as string | null,
    ...extra,
  };
}

export function make_items(folder: string, count: number, with_icons = true) {
  return Array.from({ length: count }, (_, i) =>
    make_item(folder, i % 7 === 3 ? `文件夹 ${i + 1}` : `文件 ${i + 1}.txt`, {
      icon: with_icons && i % 5 !== 4 ? svg_icon(i) : null,
    }),
  );
}

/** Every IPC message the page sent or received, with the frame and time it crossed. */
export async function ipc_log(page: Page): Promise<{ dir: string; frame: number; t: number; msg: any }[]> {
  return page.evaluate(() => (window as any).__ipc);
}

export async function toast_log(page: Page): Promise<{ t: number; text: string | null }[]> {
  return page.evaluate(() => (window as any).__toasts);
}

/**
 * The computed `props` of the first element `selector` matches, read once the
 * element's transitions and animations have run out: a colour read in the
 * middle of a transition is a value between two looks.
 */
export const settled_style = (page: Page, selector: string, props: string[]) =>
  page
    .locator(selector)
    .first()
    .evaluate(async (el, props) => {
      // getAnimations() brings style up to date first, so a transition just set off is among them.
      for (let running = el.getAnimations(); running.length; running = el.getAnimations())
        await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
      const style = getComputedStyle(el);
      return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
    }, props);

/**
 * Resolves once every timer the page has set to fire within `ms` has run: a
 * timer the page sets now for `ms` comes after them all, however busy it is.
 */
export const past_page_timers = (page: Page, ms: number) =>
  page.evaluate((ms) => new Promise<void>((done) => setTimeout(done, ms)), ms);

/**
 * Resolves once the page has done all that earlier events, clicks and answers
 * set off, and the fake back end has every call that came of it: the check
 * that nothing (more) happened. What the test holds back (a deferred answer,
 * a page timer set for a while) is not waited for.
 */
export const caught_up = (page: Page) => page.evaluate(() => (window as any).__caught_up());
