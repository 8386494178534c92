// The settings popover's actions, the lock, and the resize zones' presses.
// Records are built from the latest configuration (the panel's state), so a
// change landing while a command runs (the tray's layer switch) is kept.

import { error_text } from './backend';
import { find_active_tab } from './config';
import { custom_order_key } from './order';
import type { Panel } from './panel';
import type { ResizeDirection } from './shell';
import type { AppConfig, DropMode, SortMode, WindowMode } from './types';

export async function switch_window_mode(
  panel: Pick<Panel, 'state' | 'dispatch' | 'call' | 'show_toast'>,
  mode: WindowMode,
): Promise<void> {
  if (!panel.state.page_config) return;
  try {
    await panel.call('set_window_mode', { mode });
  } catch (error) {
    panel.show_toast(`切换层级失败: ${error_text(error)}`);
    return;
  }
  // No save: the back end has stored the mode itself.
  panel.dispatch({ type: 'window_mode_changed', mode });
  panel.show_toast(mode === 'pinned' ? '已切换为置顶悬浮' : '已嵌入桌面层 (Win+D 不隐藏)');
}

type AutostartNeeds = Pick<Panel, 'state' | 'dispatch' | 'call' | 'show_toast' | 'autostart_turn'>;

/**
 * Switches autostart to the opposite of its state. A click while a switch is
 * on its way waits for that answer, so each click acts on the state the one
 * before it left, and two quick clicks turn it on and off again.
 */

export function toggle_autostart(panel: AutostartNeeds): Promise<void> {
  const turn = panel.autostart_turn.current.then(() => switch_autostart(panel));
  panel.autostart_turn.current = turn;
  return turn;
}

async function switch_autostart(panel: AutostartNeeds): Promise<void> {
  let on: boolean;
  try {
    on = (await panel.call('set_autostart', { enabled: !panel.state.autostart_on })) === true;
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  panel.dispatch({ type: 'autostart_reported', on });
  panel.show_toast(on ? '已开启跟随系统启动' : '已关闭跟随系统启动');
}

export async function refresh_listing(
  panel: Pick<Panel, 'state' | 'call' | 'list_active_folder' | 'show_toast'>,
): Promise<void> {
  if (!find_active_tab(panel.state.page_config)) return;
  try {
    await panel.call('refresh_icons', {});
  } catch {
    return; // nothing follows a failed refresh, and nothing is shown
  }
  await panel.list_active_folder();
  panel.show_toast('已刷新');
}

export function open_active_folder(panel: Pick<Panel, 'state' | 'call'>): void {
  const tab = find_active_tab(panel.state.page_config);
  // Its failure shows nothing.
  if (tab) panel.call('open_folder_in_explorer', { path: tab.path }).catch(() => {});
}

export function exit_program(panel: Pick<Panel, 'call'>): void {
  // The program ends; the answer does not matter.
  panel.call('exit_app', {}).catch(() => {});
}

/** Commits one changed field of the latest configuration; no notice. */
export function commit_setting<K extends 'dropMode' | 'iconSize' | 'opacity'>(
  panel: Pick<Panel, 'state' | 'commit_config'>,
  key: K,
  value: AppConfig[K],
): void {
  const config = panel.state.page_config;
  if (config) void panel.commit_config({ ...config, [key]: value });
}

export const choose_drop_mode = (panel: Pick<Panel, 'state' | 'commit_config'>, mode: DropMode) =>
  commit_setting(panel, 'dropMode', mode);

/** A sort mode, chosen again or anew, drops the active folder's own order. */
export function choose_sort_mode(panel: Pick<Panel, 'state' | 'commit_config'>, mode: SortMode): Promise<void> {
  const config = panel.state.page_config;
  if (!config) return Promise.resolve();
  const customOrders = { ...(config.customOrders ?? {}) };
  const tab = find_active_tab(config);
  if (tab) delete customOrders[custom_order_key(tab.path)];
  return panel.commit_config({ ...config, sortMode: mode, customOrders });
}

export async function toggle_lock(panel: Pick<Panel, 'state' | 'commit_config' | 'show_toast'>): Promise<void> {
  const config = panel.state.page_config;
  if (!config) return;
  const locked = !config.locked;
  await panel.commit_config({ ...config, locked });
  panel.show_toast(locked ? '已锁定窗口位置（禁止拖动与缩放）' : '已解锁窗口（可拖动与调整大小）');
}

/** The press handler of one resize zone: any button starts the shell's resize, unless locked. */
export function start_edge_resize(
  panel: Pick<Panel, 'state' | 'shell'>,
  direction: ResizeDirection,
): (event: MouseEvent) => void {
  return (event) => {
    if (panel.state.page_config?.locked) return;
    event.preventDefault();
    // Its failure shows nothing.
    panel.shell.startResizeDragging(direction).catch(() => {});
  };
}
