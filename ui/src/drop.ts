// Files dragged from the shell over the panel: the overlay while they are
// over it, and the drop into the active tab's folder.

import { error_text } from './backend';
import { find_active_tab } from './config';
import type { Panel } from './panel';
import type { DragDropEvent } from './shell';
import type { DropMode, DropResult } from './types';

export const DROP_MODE_HINTS: Record<DropMode, string> = {
  smart: '智能 (同盘移/跨盘复)',
  move: '总是移动',
  copy: '总是复制',
  shortcut: '创建快捷方式',
};

/** The one notice a drop's outcome gets, or none. */
export function drop_notice(result: DropResult, tab_name: string): string | null {
  if (result.errors.length > 0) return `部分失败: ${result.errors[0]}`;
  if (result.succeeded > 0) return `已添加 ${result.succeeded} 个项目到「${tab_name}」`;
  if (result.skipped > 0) return '项目已在当前文件夹中';
  return null;
}

export async function on_webview_drop(
  panel: Pick<Panel, 'state' | 'dispatch' | 'call' | 'list_active_folder' | 'show_toast'>,
  event: DragDropEvent,
): Promise<void> {
  if (event.type === 'enter' || event.type === 'over') return panel.dispatch({ type: 'file_drag_over', over: true });
  panel.dispatch({ type: 'file_drag_over', over: false });
  if (event.type !== 'drop') return;
  // Read once: the drop goes where the overlay said, whatever changes meanwhile.
  const config = panel.state.page_config;
  if (!config) return;
  const tab = find_active_tab(config);
  if (!tab) return panel.show_toast('请先点击右上角 + 添加映射文件夹');
  if (event.paths.length === 0) return;
  let result: DropResult;
  try {
    result = await panel.call('drop_files', { sources: event.paths, targetDir: tab.path, dropMode: config.dropMode });
  } catch (error) {
    return panel.show_toast(`拖入失败: ${error_text(error)}`);
  }
  const notice = drop_notice(result, tab.name);
  if (notice !== null) panel.show_toast(notice);
  await panel.list_active_folder();
}
