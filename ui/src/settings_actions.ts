// The settings popover's actions, the lock, and the resize zones' presses.
// Records are built from the latest configuration (config_ref), so a change
// landing while a command runs (the tray's layer switch) is kept.

import { call, error_text } from './backend';
import { find_active_tab } from './config';
import type { Panel } from './panel';
import { startResizeDragging, type ResizeDirection } from './shell';
import type { AppConfig, DropMode, WindowMode } from './types';

export async function switch_window_mode(panel: Panel, mode: WindowMode): Promise<void> {
  if (!panel.config_ref.current) return;
  try {
    await call('set_window_mode', { mode });
  } catch (error) {
    panel.show_toast(`切换层级失败: ${error_text(error)}`);
    return;
  }
  const config = panel.config_ref.current;
  if (config) panel.adopt_config({ ...config, windowMode: mode });
  panel.show_toast(mode === 'pinned' ? '已切换为置顶悬浮' : '已嵌入桌面层 (Win+D 不隐藏)');
}

/**
 * Switches autostart to the opposite of its state. A click while a switch is
 * on its way waits for that answer, so each click acts on the state the one
 * before it left, and two quick clicks turn it on and off again.
 */
export function toggle_autostart(panel: Panel): Promise<void> {
  const turn = panel.autostart_turn.current.then(() => switch_autostart(panel));
  panel.autostart_turn.current = turn;
  return turn;
}

async function switch_autostart(panel: Panel): Promise<void> {
  let on: boolean;
  try {
    on = (await call('set_autostart', { enabled: !panel.autostart_ref.current })) === true;
  } catch (error) {
    panel.show_toast(error_text(error));
    return;
  }
  panel.adopt_autostart(on);
  panel.show_toast(on ? '已开启跟随系统启动' : '已关闭跟随系统启动');
}

export async function refresh_listing(panel: Panel): Promise<void> {
  if (!find_active_tab(panel.config_ref.current)) return;
  try {
    await call('refresh_icons', {});
  } catch {
    return; // nothing follows a failed refresh, and nothing is shown
  }
  await panel.list_active_folder();
  panel.show_toast('已刷新');
}

export function open_active_folder(panel: Panel): void {
  const tab = find_active_tab(panel.config_ref.current);
  // Its failure shows nothing.
  if (tab) call('open_folder_in_explorer', { path: tab.path }).catch(() => {});
}

export function exit_program(): void {
  // The program ends; the answer does not matter.
  call('exit_app', {}).catch(() => {});
}

/** Commits one changed field of the latest configuration; no notice. */
export function commit_setting<K extends 'dropMode' | 'iconSize' | 'opacity'>(
  panel: Panel,
  key: K,
  value: AppConfig[K],
): void {
  const config = panel.config_ref.current;
  if (config) void panel.commit_config({ ...config, [key]: value });
}

export const choose_drop_mode = (panel: Panel, mode: DropMode) => commit_setting(panel, 'dropMode', mode);

export async function toggle_lock(panel: Panel): Promise<void> {
  const config = panel.config_ref.current;
  if (!config) return;
  const locked = !config.locked;
  await panel.commit_config({ ...config, locked });
  panel.show_toast(locked ? '已锁定窗口位置（禁止拖动与缩放）' : '已解锁窗口（可拖动与调整大小）');
}

/** The press handler of one resize zone: any button starts the shell's resize, unless locked. */
export function start_edge_resize(panel: Panel, direction: ResizeDirection): (event: MouseEvent) => void {
  return (event) => {
    if (panel.config_ref.current?.locked) return;
    event.preventDefault();
    // Its failure shows nothing.
    startResizeDragging(direction).catch(() => {});
  };
}
