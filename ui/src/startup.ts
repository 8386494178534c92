// The page's start-up and its subscriptions, once for the page's life; the
// returned function removes every one of them.

import { error_text } from './backend';
import { fill_config_defaults, find_active_tab } from './config';
import { on_webview_drop } from './drop';
import type { Panel } from './panel';
import type { WindowMode } from './types';

export function start_page(panel: Panel): () => void {
  const { call, dispatch, shell } = panel;
  let alive = true;
  call('get_config', {})
    .then(fill_config_defaults)
    .then(
      (config) => {
        if (alive) dispatch({ type: 'config_adopted', config });
      },
      (error) => {
        if (!alive) return;
        console.error('Failed to load config:', error_text(error));
        call('show_main_window', {}).catch(() => {});
      },
    );
  call('get_autostart', {}).then(
    (on) => {
      if (alive) dispatch({ type: 'autostart_reported', on: on === true });
    },
    () => {},
  );

  const unlisten_folder = shell.listen('folder-changed', () => {
    const config = panel.state.page_config;
    const tab = find_active_tab(config);
    if (config && tab) void panel.load_folder_items(tab.path, config.sortMode);
  });
  const unlisten_drop = shell.onDragDropEvent((event) => void on_webview_drop(panel, event));
  const unlisten_mode = shell.listen<WindowMode>('window-mode-changed', (mode) => {
    if (mode === 'desktop' || mode === 'pinned') dispatch({ type: 'window_mode_changed', mode });
  });
  const on_click = () => dispatch({ type: 'window_clicked' });
  const on_key_down = (event: KeyboardEvent) => {
    if (event.key === 'Escape') dispatch({ type: 'escape_pressed' });
  };
  window.addEventListener('click', on_click);
  window.addEventListener('keydown', on_key_down);
  return () => {
    alive = false;
    unlisten_folder();
    unlisten_mode();
    unlisten_drop();
    window.removeEventListener('click', on_click);
    window.removeEventListener('keydown', on_key_down);
    panel.dispose();
  };
}
