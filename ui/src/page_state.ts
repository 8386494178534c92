// PanelApp's state and every change of it: one pure transition per event.
// What must not redraw (timers, the window-shown flag, the click suppression)
// stays with the panel's routines.

import { reorder_by_custom_order } from './order';
import type {
  AppConfig,
  FileItem,
  FileMenuAnchor,
  RenameTarget,
  TabDragState,
  TabItem,
  TabMenuAnchor,
  TileDragState,
  WindowMode,
} from './types';

export interface PageState {
  page_config: AppConfig | null;
  listed_items: FileItem[];
  list_loading: boolean;
  list_error: string | null;
  selected_path: string | null;
  file_drag_over: boolean;
  settings_open: boolean;
  file_menu: FileMenuAnchor | null;
  tab_menu: TabMenuAnchor | null;
  rename_target: RenameTarget | null;
  rename_value: string;
  toast_text: string | null;
  autostart_on: boolean;
  tab_drag: TabDragState | null;
  tile_drag: TileDragState | null;
}

export const initial_page_state: PageState = {
  page_config: null,
  listed_items: [],
  list_loading: false,
  list_error: null,
  selected_path: null,
  file_drag_over: false,
  settings_open: false,
  file_menu: null,
  tab_menu: null,
  rename_target: null,
  rename_value: '',
  toast_text: null,
  autostart_on: false,
  tab_drag: null,
  tile_drag: null,
};

export type PageAction =
  /** get_config answered, or the page committed a record, or set_window_mode answered. */
  | { type: 'config_adopted'; config: AppConfig }
  /** The back end switched the layer itself ("window-mode-changed"). */
  | { type: 'window_mode_changed'; mode: WindowMode }
  | { type: 'autostart_reported'; on: boolean }
  | { type: 'listing_started' }
  | { type: 'listing_answered'; items: FileItem[] }
  | { type: 'listing_failed'; error: string }
  /** The listing rule without an active tab. */
  | { type: 'listing_cleared' }
  | { type: 'tile_clicked'; path: string }
  | { type: 'background_clicked' }
  | { type: 'file_menu_opened'; anchor: FileMenuAnchor }
  | { type: 'tab_menu_opened'; anchor: TabMenuAnchor }
  | { type: 'file_menu_closed' }
  | { type: 'tab_menu_closed' }
  /** A click that reached the window. */
  | { type: 'window_clicked' }
  | { type: 'escape_pressed' }
  | { type: 'settings_toggled' }
  | { type: 'settings_closed' }
  | { type: 'rename_started'; target: RenameTarget; value: string }
  | { type: 'rename_input'; value: string }
  | { type: 'rename_closed' }
  | { type: 'toast_shown'; text: string }
  | { type: 'toast_hidden' }
  | { type: 'file_drag_over'; over: boolean }
  | { type: 'tab_drag_changed'; drag: TabDragState | null }
  | { type: 'tile_drag_changed'; drag: TileDragState | null };

/** Returns `state` itself when nothing changes, so nothing redraws. */
export function page_reducer(state: PageState, action: PageAction): PageState {
  switch (action.type) {
    case 'config_adopted':
      return set(state, { page_config: action.config });
    case 'window_mode_changed':
      if (!state.page_config) return state;
      return set(state, { page_config: { ...state.page_config, windowMode: action.mode } });
    case 'autostart_reported':
      return set(state, { autostart_on: action.on });
    case 'listing_started':
      return set(state, { list_loading: true, list_error: null });
    case 'listing_answered':
      return set(state, { listed_items: action.items, list_loading: false });
    case 'listing_failed':
      return set(state, { listed_items: [], list_error: action.error, list_loading: false });
    case 'listing_cleared':
      return set(state, { listed_items: [] });
    case 'tile_clicked':
      return set(state, { selected_path: action.path, settings_open: false });
    case 'background_clicked':
      return set(state, { selected_path: null, settings_open: false });
    case 'file_menu_opened':
      return set(state, {
        selected_path: action.anchor.item.path,
        settings_open: false,
        tab_menu: null,
        file_menu: action.anchor,
      });
    case 'tab_menu_opened':
      return set(state, { settings_open: false, file_menu: null, tab_menu: action.anchor });
    case 'file_menu_closed':
      return set(state, { file_menu: null });
    case 'tab_menu_closed':
      return set(state, { tab_menu: null });
    case 'window_clicked':
      return set(state, { file_menu: null, tab_menu: null });
    case 'escape_pressed':
      // The selection, the notice, the dialog's text and the drop overlay stay.
      return set(state, {
        file_menu: null,
        tab_menu: null,
        settings_open: false,
        rename_target: null,
        tab_drag: null,
        tile_drag: null,
      });
    case 'settings_toggled':
      return set(state, { file_menu: null, tab_menu: null, settings_open: !state.settings_open });
    case 'settings_closed':
      return set(state, { settings_open: false });
    case 'rename_started':
      return set(state, { rename_value: action.value, rename_target: action.target });
    case 'rename_input':
      return set(state, { rename_value: action.value });
    case 'rename_closed':
      return set(state, { rename_target: null });
    case 'toast_shown':
      return set(state, { toast_text: action.text });
    case 'toast_hidden':
      return set(state, { toast_text: null });
    case 'file_drag_over':
      return set(state, { file_drag_over: action.over });
    case 'tab_drag_changed':
      return set(state, { tab_drag: action.drag });
    case 'tile_drag_changed':
      return set(state, { tile_drag: action.drag });
  }
}

const same_drag = (a: TabDragState | TileDragState | null, b: TabDragState | TileDragState | null) =>
  a === b ||
  (a !== null && b !== null && a.active === b.active && ('tab' in a ? a.tab : a.item) === ('tab' in b ? b.tab : b.item));

/**
 * Whether `b` draws the panel as `a` does but for the place of a drag: the
 * pointer, the target and the bar, which the drag feedback and the grid's
 * marks draw by themselves at every move.
 */
export function alike_but_drag_place(a: PageState, b: PageState): boolean {
  for (const key in a) {
    const k = key as keyof PageState;
    if (k !== 'tab_drag' && k !== 'tile_drag' && !Object.is(a[k], b[k])) return false;
  }
  return same_drag(a.tab_drag, b.tab_drag) && same_drag(a.tile_drag, b.tile_drag);
}

/** A new state only where a value differs (by Object.is, as Preact compares). */
function set(state: PageState, changes: Partial<PageState>): PageState {
  for (const key in changes) {
    const k = key as keyof PageState;
    if (!Object.is(state[k], changes[k])) return { ...state, ...changes };
  }
  return state;
}

/** `visible_items`: with an active tab the listing in its folder's own order, else as listed. */
export function visible_items(
  listed_items: FileItem[],
  active_tab: TabItem | null,
  customOrders: AppConfig['customOrders'] | undefined,
): FileItem[] {
  return active_tab ? reorder_by_custom_order(listed_items, active_tab.path, customOrders) : listed_items;
}
