// The tiles' actions and the rename dialog's submit. A listing after a wait
// lists the tab that is active when the wait ends (Panel.list_active_folder).

import { error_text } from './backend';
import { find_active_tab } from './config';
import type { Panel } from './panel';
import { trim_page_text } from './text';
import type { FileItem, RenameTarget } from './types';

export async function open_file_item(panel: Pick<Panel, 'call' | 'show_toast'>, item: FileItem): Promise<void> {
  try {
    await panel.call('open_item', { path: item.path });
  } catch (error) {
    panel.show_toast(`打开失败: ${error_text(error)}`);
  }
}

export function reveal_file_item(panel: Pick<Panel, 'call'>, item: FileItem): void {
  // Its failure shows nothing.
  panel.call('reveal_in_explorer', { path: item.path }).catch(() => {});
}

export async function trash_file_item(
  panel: Pick<Panel, 'state' | 'call' | 'list_active_folder' | 'show_toast'>,
  item: FileItem,
): Promise<void> {
  if (!find_active_tab(panel.state.page_config)) return;
  try {
    await panel.call('delete_file_item', { path: item.path, toTrash: true });
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  await panel.list_active_folder();
  panel.show_toast(`已将「${item.displayName}」移入回收站`);
}

export function start_file_rename(panel: Pick<Panel, 'dispatch'>, item: FileItem): void {
  panel.dispatch({ type: 'rename_started', target: { kind: 'file', idOrPath: item.path }, value: item.name });
}

export async function submit_rename(
  panel: Pick<Panel, 'state' | 'dispatch' | 'call' | 'commit_config' | 'list_active_folder' | 'show_toast'>,
  target: RenameTarget | null,
  value: string,
): Promise<void> {
  const config = panel.state.page_config;
  if (!target || !config) return;
  const text = trim_page_text(value);
  if (text === '') return;
  if (target.kind === 'tab') {
    const tabs = config.tabs.map((tab) => (tab.id === target.idOrPath ? { ...tab, name: text } : tab));
    await panel.commit_config({ ...config, tabs });
    panel.dispatch({ type: 'rename_closed' });
    return;
  }
  try {
    await panel.call('rename_file_item', { oldPath: target.idOrPath, newName: text });
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  panel.dispatch({ type: 'rename_closed' });
  await panel.list_active_folder();
  panel.show_toast('重命名成功');
}
