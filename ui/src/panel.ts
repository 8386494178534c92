// The page's state and the routines every feature uses, made once by PanelApp
// over the shell client the app created. The state changes only through
// page_reducer; handlers that outlive a drawing read the latest through
// `state`, which every change updates before anything redraws.

import { backend_call, error_text, type Call } from './backend';
import { find_active_tab } from './config';
import { initial_page_state, page_reducer, visible_items, type PageAction, type PageState } from './page_state';
import type { Shell } from './shell';
import type { TileList } from './tile_list';
import type { AppConfig, FileItem, SortMode, TabItem } from './types';

type Ref<T> = { current: T };

export interface Panel {
  /** The state as last changed. */
  readonly state: PageState;
  dispatch(action: PageAction): void;
  /** Calls `listener` after every change of the state; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
  /** `visible_items` of a state, computed again only when its inputs change. */
  visible_items(state: PageState): FileItem[];
  call: Call;
  shell: Shell;
  suppress_click: Ref<boolean>;
  /** The grid's tiles while a grid is drawn; a tile drag measures them. */
  tile_list: Ref<TileList | null>;
  /** The latest autostart switch; the next one waits for it. */
  autostart_turn: Ref<Promise<void>>;
  /** Replaces the configuration at once, then saves the whole record; never fails. */
  commit_config(newConfig: AppConfig): Promise<void>;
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

export function create_panel(shell: Shell): Panel {
  const call = backend_call(shell);
  let state = initial_page_state;
  const listeners = new Set<() => void>();
  let window_shown = false;
  let toast_timer: ReturnType<typeof setTimeout> | null = null;

  const dispatch = (action: PageAction) => {
    const next = page_reducer(state, action);
    if (next === state) return;
    state = next;
    for (const listener of [...listeners]) listener();
  };

  let memo: { items: FileItem[]; tab: TabItem | null; orders: AppConfig['customOrders'] | undefined; result: FileItem[] } | null =
    null;
  const visible_items_of = (of: PageState) => {
    const tab = find_active_tab(of.page_config);
    const orders = of.page_config?.customOrders;
    if (!memo || memo.items !== of.listed_items || memo.tab !== tab || memo.orders !== orders)
      memo = { items: of.listed_items, tab, orders, result: visible_items(of.listed_items, tab, orders) };
    return memo.result;
  };

  const load_folder_items = async (folderPath: string, sortMode: SortMode) => {
    dispatch({ type: 'listing_started' });
    try {
      dispatch({ type: 'listing_answered', items: share_icons(await call('list_folder', { folderPath, sortMode })) });
    } catch (error) {
      dispatch({ type: 'listing_failed', error: error_text(error) });
    }
  };

  return {
    get state() {
      return state;
    },
    dispatch,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    visible_items: visible_items_of,
    call,
    shell,
    suppress_click: { current: false },
    tile_list: { current: null },
    autostart_turn: { current: Promise.resolve() },
    async commit_config(newConfig) {
      dispatch({ type: 'config_adopted', config: newConfig });
      try {
        await call('save_app_config', { newConfig });
      } catch (error) {
        console.error('Failed to save config:', error);
      }
    },
    load_folder_items,
    async list_active_folder() {
      const config = state.page_config;
      const tab = find_active_tab(config);
      if (config && tab) await load_folder_items(tab.path, config.sortMode);
    },
    show_toast(text) {
      dispatch({ type: 'toast_shown', text });
      if (toast_timer !== null) clearTimeout(toast_timer);
      toast_timer = setTimeout(() => {
        toast_timer = null;
        dispatch({ type: 'toast_hidden' });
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
      listeners.clear();
    },
  };
}
