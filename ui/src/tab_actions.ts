// The tab strip's actions. Those that wait for the folder picker build their
// record from the configuration as it is when the picker answers (the latest
// state), so a change made meanwhile (such as the tray's layer switch) is kept.

import { folder_base_name, new_tab_id } from './folder_name';
import type { Panel } from './panel';
import type { Shell } from './shell';
import { lower_case } from './text';
import type { TabItem } from './types';

async function pick_folder(shell: Pick<Shell, 'openFolderDialog'>, title: string): Promise<string | null> {
  try {
    const path = await shell.openFolderDialog({ title });
    return typeof path === 'string' && path !== '' ? path : null;
  } catch {
    return null;
  }
}

export function activate_tab(panel: Pick<Panel, 'state' | 'suppress_click' | 'commit_config'>, tab: TabItem): void {
  const config = panel.state.page_config;
  if (panel.suppress_click.current || !config) return;
  void panel.commit_config({ ...config, activeTabId: tab.id });
}

export async function add_folder_tab(panel: Pick<Panel, 'state' | 'shell' | 'commit_config' | 'show_toast'>): Promise<void> {
  if (!panel.state.page_config) return;
  const path = await pick_folder(panel.shell, '选择要映射的文件夹');
  const config = panel.state.page_config;
  if (path === null || !config) return;
  const wanted = lower_case(path);
  const existing = config.tabs.find((tab) => lower_case(tab.path) === wanted);
  if (existing) {
    await panel.commit_config({ ...config, activeTabId: existing.id });
    panel.show_toast(`已切换到现有标签「${existing.name}」`);
    return;
  }
  const tab: TabItem = { id: new_tab_id(), name: folder_base_name(path), path };
  await panel.commit_config({ ...config, tabs: [...config.tabs, tab], activeTabId: tab.id });
}

export async function change_tab_folder(
  panel: Pick<Panel, 'state' | 'shell' | 'commit_config' | 'show_toast'>,
  tab: TabItem,
): Promise<void> {
  if (!panel.state.page_config) return;
  const path = await pick_folder(panel.shell, `更改「${tab.name}」映射文件夹`);
  const config = panel.state.page_config;
  if (path === null || !config) return;
  const tabs = config.tabs.map((t) => (t.id === tab.id ? { ...t, path } : t));
  await panel.commit_config({ ...config, tabs });
  panel.show_toast('映射文件夹已更新');
}

export function remove_tab(panel: Pick<Panel, 'state' | 'commit_config'>, tab: TabItem): void {
  const config = panel.state.page_config;
  if (!config) return;
  const tabs = config.tabs.filter((t) => t.id !== tab.id);
  const activeTabId = config.activeTabId === tab.id ? (tabs[0]?.id ?? '') : config.activeTabId;
  void panel.commit_config({ ...config, tabs, activeTabId });
}

export function open_tab_folder(panel: Pick<Panel, 'call'>, tab: TabItem): void {
  // Its failure shows nothing.
  panel.call('open_folder_in_explorer', { path: tab.path }).catch(() => {});
}

export function start_tab_rename(panel: Pick<Panel, 'dispatch'>, tab: TabItem): void {
  panel.dispatch({ type: 'rename_started', target: { kind: 'tab', idOrPath: tab.id }, value: tab.name });
}
