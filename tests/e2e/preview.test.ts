// The real back end (tidora-preview-test.exe under Wine, X11 driver) with a
// small test page from its embedded table, in Debian's Chromium.

import type { ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import WebSocket from 'ws';
import { ENDED_UNSEEN, Panel, RESULTS, WinePrefix, launch_browser, test_page_exe, windows_exit } from './harness.mjs';

type Preview = { process: ChildProcess; port: number };

/** A local tool's connection: no Origin header. */
function tool(port: number): Promise<WebSocket> {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/ipc`);
  return new Promise((ok, fail) => {
    socket.once('open', () => ok(socket));
    socket.once('error', fail);
  });
}

function ask(socket: WebSocket, message: { id: number } & Record<string, unknown>): Promise<any> {
  return ask_text(socket, message.id, JSON.stringify(message));
}

/** Sends `text` as it stands and waits for the answer with `id`. */
function ask_text(socket: WebSocket, id: number, text: string): Promise<any> {
  return new Promise((ok) => {
    const listener = (data: WebSocket.RawData) => {
      const answer = JSON.parse(String(data));
      if (answer.id !== id) return;
      socket.off('message', listener);
      ok(answer);
    };
    socket.on('message', listener);
    socket.send(text);
  });
}

type PreviewWindow = Window & {
  preview: { invoke(cmd: string, args?: object): Promise<unknown>; events: { event: string; payload: unknown }[] };
};

async function invoke(page: Page, cmd: string, args: object = {}): Promise<{ ok?: unknown; err?: unknown }> {
  return page.evaluate(
    async ([cmd, args]) => {
      try {
        return { ok: await (window as unknown as PreviewWindow).preview.invoke(cmd as string, args as object) };
      } catch (err) {
        return { err };
      }
    },
    [cmd, args] as const,
  );
}

function wait_for_event(page: Page, name: string, timeout = 10000) {
  return page.waitForFunction(
    (name) => (window as unknown as PreviewWindow).preview.events.find((e) => e.event === name),
    name,
    { timeout },
  );
}

let wine: WinePrefix;
let panel: Panel;
let preview: Preview;
let browser: Browser;
let page: Page;
let base: string;

beforeAll(async () => {
  wine = new WinePrefix();
  wine.boot();
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  browser = await launch_browser(args);
  panel = await new Panel(wine, browser, test_page_exe()).start();
  base = panel.url as string;
  preview = { process: panel.child!, port: Number(new URL(base).port) };
  page = await browser.newPage({ viewport: { width: 760, height: 520 } });
});

afterAll(async () => {
  await browser?.close();
  await panel?.kill();
  wine?.close();
});

describe('the preview back end', () => {
  test('serves the test page from the embedded table', async () => {
    const response = await page.goto(base);
    expect(response?.status()).toBe(200);
    expect(response?.headers()['content-type']).toBe('text/html');
    expect(await page.title()).toBe('Tidora preview test');
    const script = await page.request.get(`${base}app.js`);
    expect(script.headers()['content-type']).toBe('text/javascript');
    await page.waitForSelector('#state.open');
  });

  test('answers the configuration, unknown commands and refused operations', async () => {
    const config = await invoke(page, 'get_config');
    expect(config.err).toBeUndefined();
    expect(Object.keys(config.ok as object)).toEqual(expect.arrayContaining(['tabs', 'activeTabId', 'opacity', 'windowMode']));
    expect((config.ok as { tabs: unknown[] }).tabs.length).toBeGreaterThan(0);
    expect(await invoke(page, 'no_such_command')).toEqual({ err: 'Command no_such_command not found' });
    expect(await invoke(page, 'plugin:window|set_title', { value: 'x' })).toEqual({
      err: 'Command plugin:window|set_title not allowed by ACL',
    });
  });

  test('set_size changes the size of the Wine window "main"', async () => {
    expect(await invoke(page, 'plugin:window|set_size', { width: 612, height: 455 })).toEqual({ ok: null });
    expect(await invoke(page, 'plugin:window|outer_size')).toEqual({ ok: { width: 612, height: 455 } });
    expect(await invoke(page, 'plugin:window|set_size', { width: 476, height: 680 })).toEqual({ ok: null });
  });

  test('events reach the page: the folder watcher and a drop through the test seam', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'tidora-e2e-'));
    try {
      const folder_path = 'Z:' + folder.replaceAll('/', '\\');
      expect(await invoke(page, 'list_folder', { folderPath: folder_path, sortMode: 'name' })).toEqual({ ok: [] });
      writeFileSync(join(folder, 'new.txt'), 'x');
      const changed = await wait_for_event(page, 'folder-changed');
      expect(await changed.jsonValue()).toEqual({ event: 'folder-changed', payload: folder_path });

      // Deleted and made again: the folder now at that path is watched. Listed
      // with a trailing separator, so its events tell the new watcher apart.
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder);
      const again_path = folder_path + '\\';
      expect(await invoke(page, 'list_folder', { folderPath: again_path, sortMode: 'name' })).toEqual({ ok: [] });
      writeFileSync(join(folder, 'again.txt'), 'x');
      await page.waitForFunction(
        (payload) =>
          (window as unknown as PreviewWindow).preview.events.some(
            (e) => e.event === 'folder-changed' && e.payload === payload,
          ),
        again_path,
        { timeout: 10000 },
      );
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    const socket = await tool(preview.port);
    const paths = ['C:\\users\\root\\a.txt', 'C:\\users\\root\\文件夹'];
    expect(await ask(socket, { id: 1, test: 'drag_drop', type: 'drop', paths, position: { x: 5, y: 6 } } as never)).toEqual(
      { id: 1, ok: null },
    );
    const dropped = await wait_for_event(page, 'tidora://drag-drop');
    expect(await dropped.jsonValue()).toEqual({
      event: 'tidora://drag-drop',
      payload: { type: 'drop', paths, position: { x: 5, y: 6 } },
    });
    socket.close();
  });

  test('refuses WebSockets of another origin', async () => {
    // A page of another origin (localhost is not 127.0.0.1) in the same browser.
    const other = await browser.newPage();
    await other.goto(`http://localhost:${preview.port}/`);
    const outcome = await other.evaluate(
      (port) =>
        new Promise<string>((done) => {
          // window's own WebSocket: the bare name is the `ws` import here.
          const socket = new window.WebSocket(`ws://127.0.0.1:${port}/ipc`);
          socket.onopen = () => done('open');
          socket.onerror = () => done('refused');
        }),
      preview.port,
    );
    expect(outcome).toBe('refused');
    await other.close();
    const refused = await new Promise<number>((done) => {
      const socket = new WebSocket(`ws://127.0.0.1:${preview.port}/ipc`, { origin: 'http://evil.example' });
      socket.on('unexpected-response', (_request, response) => done(response.statusCode ?? 0));
      socket.on('open', () => done(101));
    });
    expect(refused).toBe(403);
  });

  test('screenshot of the test page', async () => {
    await page.screenshot({ path: join(RESULTS, 'preview-test-page.png') });
  });

  test('refuses a deep and an oversized message and a long path and still answers get_config', async () => {
    const socket = await tool(preview.port);
    const deep = `{"id":1,"cmd":"get_autostart","args":{"x":${'['.repeat(11000)}${']'.repeat(11000)}}}`;
    expect(await ask_text(socket, 1, deep)).toEqual({ id: 1, err: 'invalid message: nested deeper than 128 levels' });
    expect((await ask(socket, { id: 2, cmd: 'get_config', args: {} })).ok).toHaveProperty('tabs');

    const closed = new Promise<number>((done) => socket.once('close', done));
    socket.send(`{"id":3,"cmd":"get_autostart","args":[${'0,'.repeat(8 << 20)}0]}`);
    expect(await closed).toBe(1009);
    const again = await tool(preview.port);
    // Longer than the shell call takes: refused before it, in the command's
    // words with the system's (worded by the prefix's language) behind them.
    const path = `C:\\${'a'.repeat(997)}`;
    expect(path.length).toBe(1000);
    const long_path = await ask(again, { id: 4, cmd: 'open_item', args: { path } });
    expect(Object.keys(long_path)).toEqual(['id', 'err']);
    expect(long_path.err).toMatch(/^ShellExecuteW failed \(code 206\): C:\\a{997}: .+ \(os error 206\)$/);
    expect((await ask(again, { id: 5, cmd: 'get_config', args: {} })).ok).toHaveProperty('tabs');
    expect((await invoke(page, 'get_config')).ok).toHaveProperty('tabs');
    again.close();
  });

  test('exit_app ends the back end with exit code 0', async () => {
    const exited = new Promise<number | string | null>((done) =>
      preview.process.once('exit', (code, signal) => done(windows_exit(code, signal))),
    );
    const socket = await tool(preview.port);
    socket.send(JSON.stringify({ id: 1, cmd: 'exit_app', args: {} }));
    expect([0, ENDED_UNSEEN]).toContain(await exited);
  });
});
