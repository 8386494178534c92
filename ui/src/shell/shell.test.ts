import { beforeAll, describe, expect, test } from 'vitest';

// A stand-in for WebView2's chrome.webview, installed before the client loads.
const posted: any[] = [];
const handlers: ((event: { data: unknown }) => void)[] = [];
const deliver = (data: unknown) => handlers.forEach((h) => h({ data }));
(globalThis as any).window = {
  chrome: {
    webview: {
      postMessage: (message: unknown) => posted.push(message),
      addEventListener: (_: string, h: (event: { data: unknown }) => void) => handlers.push(h),
      removeEventListener: () => {},
    },
  },
  addEventListener: () => {},
};

let shell: import('./index').Shell;
beforeAll(async () => (shell = (await import('./index')).create_shell()));

const last = () => posted[posted.length - 1];

describe('calls', () => {
  test('one message per call; answers matched by id, in any order', async () => {
    const a = shell.invoke('get_config');
    const b = shell.invoke('list_folder', { folderPath: 'C:\\x', sortMode: 'name' });
    const c = shell.invoke('show_main_window');
    const d = shell.invoke('plugin:window|set_title', { title: 'x' });
    const [ma, mb, mc, md] = posted.slice(-4);
    expect(ma).toEqual({ id: ma.id, cmd: 'get_config', args: {} });
    expect(mb).toEqual({ id: ma.id + 1, cmd: 'list_folder', args: { folderPath: 'C:\\x', sortMode: 'name' } });
    deliver({ id: mc.id, ok: null });
    deliver({ id: mb.id, ok: [1] });
    deliver({ id: 9999, ok: 'stray' });
    deliver({ id: md.id, err: 'Command plugin:window|set_title not allowed by ACL' });
    deliver({ id: ma.id, ok: { tabs: [] } });
    deliver({ id: ma.id, ok: 'second answer ignored' });
    await expect(a).resolves.toEqual({ tabs: [] });
    await expect(b).resolves.toEqual([1]);
    await expect(c).resolves.toBeNull();
    await expect(d).rejects.toBe('Command plugin:window|set_title not allowed by ACL');
  });

  test.each<[string, () => Promise<unknown>, object, unknown]>([
    [
      'resize',
      () => shell.startResizeDragging('NorthWest'),
      { cmd: 'plugin:window|start_resize_dragging', args: { direction: 'NorthWest' } },
      null,
    ],
    [
      'folder picker',
      () => shell.openFolderDialog({ title: '选择要映射的文件夹' }),
      { cmd: 'plugin:dialog|open', args: { directory: true, multiple: false, title: '选择要映射的文件夹' } },
      'D:\\照片',
    ],
  ])('%s', async (_, run, message, answer) => {
    const result = run();
    expect(last()).toMatchObject(message);
    deliver({ id: last().id, ok: answer });
    await expect(result).resolves.toEqual(answer);
  });
});

describe('events', () => {
  test('listen gets payloads of its event until unlistened; drops arrive as drag-drop events', () => {
    const got: unknown[] = [];
    const drops: unknown[] = [];
    const unlisten = shell.listen('folder-changed', (p) => got.push(p));
    const unlisten_drops = shell.onDragDropEvent((e) => drops.push(e));
    const sent = posted.length;
    deliver({ event: 'folder-changed', payload: 'C:\\a' });
    deliver({ event: 'window-mode-changed', payload: 'pinned' });
    const drop = { type: 'drop', paths: ['C:\\x.txt'], position: { x: 1, y: 2 } };
    deliver({ event: 'tidora://drag-drop', payload: drop });
    unlisten();
    unlisten_drops();
    deliver({ event: 'folder-changed', payload: 'C:\\b' });
    deliver({ event: 'tidora://drag-drop', payload: drop });
    expect(got).toEqual(['C:\\a']);
    expect(drops).toEqual([drop]);
    expect(posted.length).toBe(sent);
  });

  test('malformed messages are ignored', () => {
    for (const m of [null, 'text', 42, [], { id: 'x', ok: 1 }, { event: 7 }]) expect(() => deliver(m)).not.toThrow();
  });
});
