// The tiles' actions and the rename dialog's submit. A listing after a wait
// lists the tab that is active when the wait ends (Panel.list_active_folder).

import { call, error_text } from './backend';
import { find_active_tab } from './config';
import type { Panel } from './panel';
import { trim_page_text } from './text';
import type { FileItem, RenameTarget } from './types';

export async function open_file_item(panel: Panel, item: FileItem): Promise<void> {
  try {
    await call('open_item', { path: item.path });
  } catch (error) {
    panel.show_toast(`打开失败: ${error_text(error)}`);
  }
}

export function reveal_file_item(item: FileItem): void {
  // Its failure shows nothing.
  call('reveal_in_explorer', { path: item.path }).catch(() => {});
}

export async function trash_file_item(panel: Panel, item: FileItem): Promise<void> {
  if (!find_active_tab(panel.config_ref.current)) return;
  try {
    await call('delete_file_item', { path: item.path, toTrash: true });
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  await panel.list_active_folder();
  panel.show_toast(`已将「${item.displayName}」移入回收站`);
}

export function start_file_rename(panel: Panel, item: FileItem): void {
  panel.set_rename_value(item.name);
  panel.set_rename_target({ kind: 'file', idOrPath: item.path });
}

export async function submit_rename(panel: Panel, target: RenameTarget | null, value: string): Promise<void> {
  const config = panel.config_ref.current;
  if (!target || !config) return;
  const text = trim_page_text(value);
  if (text === '') return;
  if (target.kind === 'tab') {
    const tabs = config.tabs.map((tab) => (tab.id === target.idOrPath ? { ...tab, name: text } : tab));
    await panel.commit_config({ ...config, tabs });
    panel.set_rename_target(null);
    return;
  }
  try {
    await call('rename_file_item', { oldPath: target.idOrPath, newName: text });
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  panel.set_rename_target(null);
  await panel.list_active_folder();
  panel.show_toast('重命名成功');
}
