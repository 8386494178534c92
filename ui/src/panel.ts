// The routines every feature of the page uses, bound once to PanelApp's state.
// Handlers that outlive a drawing read the configuration through config_ref.

import { call, error_text } from './backend';
import { find_active_tab } from './config';
import type {
  AppConfig,
  FileItem,
  FileMenuAnchor,
  RenameTarget,
  SortMode,
  TabDragState,
  TabMenuAnchor,
  TileDragState,
} from './types';

type Setter<T> = (value: T | ((old: T) => T)) => void;
type Ref<T> = { current: T };

export interface PanelSetters {
  set_page_config: Setter<AppConfig | null>;
  set_listed_items: Setter<FileItem[]>;
  set_list_loading: Setter<boolean>;
  set_list_error: Setter<string | null>;
  set_selected_path: Setter<string | null>;
  set_file_drag_over: Setter<boolean>;
  set_settings_open: Setter<boolean>;
  set_file_menu: Setter<FileMenuAnchor | null>;
  set_tab_menu: Setter<TabMenuAnchor | null>;
  set_rename_target: Setter<RenameTarget | null>;
  set_rename_value: Setter<string>;
  set_toast_text: Setter<string | null>;
  set_autostart_on: Setter<boolean>;
  set_tab_drag: Setter<TabDragState | null>;
  set_tile_drag: Setter<TileDragState | null>;
}

export interface Panel extends PanelSetters {
  config_ref: Ref<AppConfig | null>;
  visible_items_ref: Ref<FileItem[]>;
  suppress_click: Ref<boolean>;
  /** autostart_on as the back end last reported it, for a switch that waited its turn. */
  autostart_ref: Ref<boolean>;
  /** The latest autostart switch; the next one waits for it. */
  autostart_turn: Ref<Promise<void>>;
  /** Sets autostart_on to the state the back end reported. */
  adopt_autostart(on: boolean): void;
  /** Replaces the configuration at once, then saves the whole record; never fails. */
  commit_config(newConfig: AppConfig): Promise<void>;
  /** Replaces the configuration without saving: only for a window mode the back end stored itself. */
  adopt_config(config: AppConfig): void;
  /** Lists one folder into listed_items; never fails. */
  load_folder_items(folderPath: string, sortMode: SortMode): Promise<void>;
  /** Lists the tab that is active now, so a listing after a wait never fills another tab. */
  list_active_folder(): Promise<void>;
  show_toast(text: string): void;
  reveal_window_once(): void;
  dispose(): void;
}

const TOAST_MS = 2400;

/**
 * One copy of each distinct icon: the answer repeats an extension's data URL
 * for every file of it, and the page keeps the listing as long as it shows.
 */
export function share_icons(items: FileItem[]): FileItem[] {
  const seen = new Map<string, string>();
  for (const item of items) {
    if (item.icon === null) continue;
    const first = seen.get(item.icon);
    if (first === undefined) seen.set(item.icon, item.icon);
    else item.icon = first;
  }
  return items;
}

export function create_panel(setters: PanelSetters): Panel {
  const config_ref: Ref<AppConfig | null> = { current: null };
  const autostart_ref: Ref<boolean> = { current: false };
  let window_shown = false;
  let toast_timer: ReturnType<typeof setTimeout> | null = null;

  const adopt_config = (config: AppConfig) => {
    config_ref.current = config;
    setters.set_page_config(config);
  };

  const load_folder_items = async (folderPath: string, sortMode: SortMode) => {
    setters.set_list_loading(true);
    setters.set_list_error(null);
    try {
      setters.set_listed_items(share_icons(await call('list_folder', { folderPath, sortMode })));
    } catch (error) {
      setters.set_listed_items([]);
      setters.set_list_error(error_text(error));
    }
    setters.set_list_loading(false);
  };

  return {
    ...setters,
    config_ref,
    visible_items_ref: { current: [] },
    suppress_click: { current: false },
    autostart_ref,
    autostart_turn: { current: Promise.resolve() },
    adopt_autostart(on) {
      autostart_ref.current = on;
      setters.set_autostart_on(on);
    },
    adopt_config,
    async commit_config(newConfig) {
      adopt_config(newConfig);
      try {
        await call('save_app_config', { newConfig });
      } catch (error) {
        console.error('Failed to save config:', error);
      }
    },
    load_folder_items,
    async list_active_folder() {
      const config = config_ref.current;
      const tab = find_active_tab(config);
      if (config && tab) await load_folder_items(tab.path, config.sortMode);
    },
    show_toast(text) {
      setters.set_toast_text(text);
      if (toast_timer !== null) clearTimeout(toast_timer);
      toast_timer = setTimeout(() => {
        toast_timer = null;
        setters.set_toast_text(null);
      }, TOAST_MS);
    },
    reveal_window_once() {
      if (window_shown) return;
      window_shown = true;
      // Two frames: the first listing is laid out and painted before the window appears.
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          call('show_main_window', {}).catch(() => {});
        }),
      );
    },
    dispose() {
      if (toast_timer !== null) clearTimeout(toast_timer);
      toast_timer = null;
    },
  };
}
