import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { FakeBackend, make_config, open_panel, start_harness, type Harness } from './harness';

let h: Harness;
beforeAll(async () => (h = await start_harness()));
afterAll(() => h?.close());

// WebView2's chrome.webview, faked in the page: records what the page posts
// and answers calls from a table.
function fake_webview(config: unknown) {
  const w = window as any;
  const listeners: ((e: { data: unknown }) => void)[] = [];
  const answers: Record<string, unknown> = { get_config: config, get_autostart: false, list_folder: [] };
  w.__posted = [];
  w.__deliver = (data: unknown) => listeners.forEach((fn) => fn({ data }));
  w.chrome = {
    webview: {
      postMessage(message: any) {
        w.__posted.push({ message: JSON.parse(JSON.stringify(message)) });
        if (typeof message.id === 'number')
          setTimeout(() => w.__deliver({ id: message.id, ok: answers[message.cmd] ?? null }), 0);
      },
      postMessageWithAdditionalObjects(message: unknown, objects: ArrayLike<File>) {
        w.__posted.push({ message, files: Array.from(objects).map((f) => f.name) });
      },
      addEventListener: (_: string, fn: (e: { data: unknown }) => void) => listeners.push(fn),
      removeEventListener: () => {},
    },
  };
}

async function webview_panel() {
  const context = await h.browser.newContext({ viewport: { width: 476, height: 680 } });
  const page = await context.newPage();
  await page.addInitScript(fake_webview, make_config());
  // Nothing may reach the preview socket when WebView2 is there.
  h.backend = new FakeBackend();
  await page.goto(h.url);
  await page.locator('.tab-btn').first().waitFor();
  const posted = () => page.evaluate(() => (window as any).__posted as { message: any; files?: string[] }[]);
  const commands = async () => (await posted()).map((p) => p.message.cmd).filter(Boolean);
  return { context, page, posted, commands };
}

describe('WebView2 transport', () => {
  test('calls and events go through chrome.webview', async () => {
    const { context, page, commands } = await webview_panel();
    await expect.poll(commands).toContain('show_main_window');
    expect((await commands()).slice(0, 3)).toEqual(['get_config', 'get_autostart', 'list_folder']);
    await page.evaluate(() => (window as any).__deliver({ event: 'folder-changed', payload: 'x' }));
    await expect.poll(async () => (await commands()).filter((c) => c === 'list_folder').length).toBe(2);
    expect(h.backend.calls).toEqual([]);
    await context.close();
  });

  test('drag regions: a press moves, a double press maximizes, other presses do nothing', async () => {
    const { context, page, commands } = await webview_panel();
    await expect.poll(commands).toContain('show_main_window');
    const before = (await commands()).length;
    const spacer = (await page.locator('.header-drag-spacer').boundingBox())!;
    const [x, y] = [spacer.x + spacer.width / 2, spacer.y + spacer.height / 2];
    await page.mouse.click(x, y);
    await page.mouse.click(x, y, { button: 'right' });
    await page.mouse.dblclick(x, y);
    await page.locator('.tab-btn').first().click();
    await page.locator('.tab-btn').first().dblclick();
    await expect.poll(async () => (await commands()).slice(before).filter((c) => c.startsWith('plugin:'))).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|start_dragging',
      'plugin:window|internal_toggle_maximize',
    ]);
    await context.close();
  });

  test('a drag of files is reported to the host, the drop with its files attached', async () => {
    const { context, page, posted } = await webview_panel();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'a.txt'));
      data.items.add(new File(['y'], 'b.txt'));
      const fire = (type: string, target: EventTarget, related: EventTarget | null) =>
        target.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, clientX: 40, clientY: 90, relatedTarget: related }),
        );
      const body = document.querySelector('.tidora-body')!;
      const header = document.querySelector('.tidora-header')!;
      fire('dragenter', body, null);
      fire('dragleave', body, header);
      fire('dragenter', header, body);
      fire('dragover', header, null);
      fire('dragleave', header, null);
      fire('drop', body, null);
    });
    const drags = (await posted()).filter((p) => p.message.event === 'tidora://drag-drop');
    expect(drags.map((p) => [p.message.payload.type, p.files ?? null])).toEqual([
      ['enter', null],
      ['over', null],
      ['leave', null],
      ['drop', ['a.txt', 'b.txt']],
    ]);
    expect(drags[0].message.payload).toEqual({ type: 'enter', paths: [], position: { x: 40, y: 90 } });
    await context.close();
  });
});

test('the preview socket carries the drag region too', async () => {
  const backend = new FakeBackend({ get_config: () => make_config() });
  const { page, context } = await open_panel(h, backend);
  await backend.called('show_main_window');
  await page.locator('.header-drag-spacer').dispatchEvent('mousedown', { button: 0, detail: 1 });
  expect((await backend.called('plugin:window|start_dragging')).args).toEqual({});
  await context.close();
});
