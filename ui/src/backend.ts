// The back end's commands with their argument keys and results.

import type { Shell } from './shell';
import type { AppConfig, DropMode, DropResult, FileItem, SortMode, WindowMode } from './types';

interface Commands {
  get_config: [Record<string, never>, AppConfig];
  get_autostart: [Record<string, never>, boolean];
  set_window_mode: [{ mode: WindowMode }, null];
  list_folder: [{ folderPath: string; sortMode: SortMode }, FileItem[]];
  refresh_icons: [Record<string, never>, null];
  drop_files: [{ sources: string[]; targetDir: string; dropMode: DropMode }, DropResult];
  open_item: [{ path: string }, null];
  reveal_in_explorer: [{ path: string }, null];
  open_folder_in_explorer: [{ path: string }, null];
  rename_file_item: [{ oldPath: string; newName: string }, string];
  delete_file_item: [{ path: string; toTrash: boolean }, null];
  save_app_config: [{ newConfig: AppConfig }, null];
  set_autostart: [{ enabled: boolean }, boolean];
  show_main_window: [Record<string, never>, null];
  exit_app: [Record<string, never>, null];
}

export type Call = <K extends keyof Commands>(cmd: K, args: Commands[K][0]) => Promise<Commands[K][1]>;

/** The back end's commands, typed, over the shell's one channel. */
export function backend_call(shell: Pick<Shell, 'invoke'>): Call {
  return (cmd, args) => shell.invoke(cmd, args);
}

/** A failed call's error as the text to show: the back end sends a text. */
export function error_text(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
