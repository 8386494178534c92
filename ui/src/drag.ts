// Drag to reorder tabs and tiles, on the page's own pointer input and the
// elements' rectangles; the web view's drag and drop carries only files from
// outside. A press makes an inactive state; until the pointer passes the
// threshold a move returns that same state, so nothing redraws.

import { useLayoutEffect } from 'preact/hooks';
import { find_active_tab } from './config';
import { choose_nearest, move_entry, passes_threshold, type DragKind, type DragTarget } from './drag_target';
import { custom_order_key } from './order';
import type { Panel } from './panel';
import type { PageAction, PageState } from './page_state';
import type { TabDragState, TileDragState } from './types';

const SUPPRESS_CLICK_MS = 50;
const TAB_ATTRIBUTE = 'data-tab-id';
const TILE_ATTRIBUTE = 'data-file-path';

function pressed_at(x: number, y: number) {
  return { startX: x, startY: y, x, y, active: false, position: 'before' as const, indicator: null };
}

/**
 * The shell's pointer-down handler: a primary-button press on a tab button or
 * a tile starts that drag. It changes nothing else, so the click still comes.
 */
export function start_drag(panel: Pick<Panel, 'state' | 'dispatch' | 'visible_items'>, event: PointerEvent): void {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const tab_id = event.target.closest(`[${TAB_ATTRIBUTE}]`)?.getAttribute(TAB_ATTRIBUTE);
  if (tab_id) {
    const tab = panel.state.page_config?.tabs.find((t) => t.id === tab_id);
    if (tab)
      panel.dispatch({ type: 'tab_drag_changed', drag: { tab, targetTabId: null, ...pressed_at(event.clientX, event.clientY) } });
    return;
  }
  const path = event.target.closest(`[${TILE_ATTRIBUTE}]`)?.getAttribute(TILE_ATTRIBUTE);
  if (!path) return;
  const item = panel.visible_items(panel.state).find((i) => i.path === path);
  if (item)
    panel.dispatch({ type: 'tile_drag_changed', drag: { item, targetPath: null, ...pressed_at(event.clientX, event.clientY) } });
}

// Measured afresh at every move: the strip scrolls and the grid reflows.
// Layout reads dominate a move over many tiles, so nothing else is read per
// candidate: the selector leaves out the dragged one's own and empty
// attributes natively, and only the winner's attribute is read.
function nearest(kind: DragKind, attribute: string, own: string, x: number, y: number): DragTarget<string> | null {
  const selector = `[${attribute}]:not([${attribute}=""]):not([${attribute}="${CSS.escape(own)}"])`;
  const elements = document.querySelectorAll(selector);
  const found = choose_nearest(kind, x, y, elements);
  return found && { ...found, key: elements[found.key].getAttribute(attribute)! };
}

// The grid's tiles are the elements that carry their paths, in the order of
// the items they show: no attribute needs reading.
function nearest_tile(panel: Pick<Panel, 'tile_list'>, own: string, x: number, y: number): DragTarget<string> | null {
  const list = panel.tile_list.current;
  if (!list) return nearest('tile', TILE_ATTRIBUTE, own, x, y);
  const { items, tiles } = list.shown();
  const found = choose_nearest('tile', x, y, tiles, list.positions_of([own, '']));
  return found && { ...found, key: items[found.key].path };
}

function track<S extends TabDragState | TileDragState>(
  kind: DragKind,
  drag: S,
  x: number,
  y: number,
  find: () => DragTarget<string> | null,
) {
  if (!drag.active && !passes_threshold(kind, drag.startX, drag.startY, x, y)) return null;
  const found = find();
  return {
    active: true,
    x,
    y,
    key: found?.key ?? null,
    position: found?.position ?? ('before' as const),
    indicator: found?.indicator ?? null,
  };
}

export function track_tab_drag(drag: TabDragState, x: number, y: number): TabDragState {
  const moved = track('tab', drag, x, y, () => nearest('tab', TAB_ATTRIBUTE, drag.tab.id, x, y));
  if (!moved) return drag;
  const { key, ...rest } = moved;
  return { ...drag, ...rest, targetTabId: key };
}

export function track_tile_drag(panel: Pick<Panel, 'tile_list'>, drag: TileDragState, x: number, y: number): TileDragState {
  const moved = track('tile', drag, x, y, () => nearest_tile(panel, drag.item.path, x, y));
  if (!moved) return drag;
  const { key, ...rest } = moved;
  return { ...drag, ...rest, targetPath: key };
}

type FinishNeeds = Pick<Panel, 'state' | 'visible_items' | 'suppress_click' | 'commit_config'>;

function suppress_clicks(panel: Pick<Panel, 'suppress_click'>): void {
  panel.suppress_click.current = true;
  // Each ended drag has its own timer, as a click after the latest drag must wait too.
  setTimeout(() => (panel.suppress_click.current = false), SUPPRESS_CLICK_MS);
}

export function finish_tab_drag(panel: FinishNeeds, drag: TabDragState): void {
  if (!drag.active) return;
  suppress_clicks(panel);
  const config = panel.state.page_config;
  if (!config || drag.targetTabId === null) return;
  const tabs = move_entry(config.tabs, (t) => t.id, drag.tab.id, drag.targetTabId, drag.position);
  if (tabs) void panel.commit_config({ ...config, tabs });
}

/** Stores the order shown at the release, with every listed name, as the active folder's own. */
export function finish_tile_drag(panel: FinishNeeds, drag: TileDragState): void {
  if (!drag.active) return;
  suppress_clicks(panel);
  const config = panel.state.page_config;
  const tab = find_active_tab(config);
  if (!config || !tab || drag.targetPath === null) return;
  const items = move_entry(panel.visible_items(panel.state), (i) => i.path, drag.item.path, drag.targetPath, drag.position);
  if (!items) return;
  const customOrders = { ...(config.customOrders ?? {}), [custom_order_key(tab.path)]: items.map((i) => i.name) };
  void panel.commit_config({ ...config, customOrders });
}

/**
 * Listens on the window for pointer moves, releases and cancels while a drag
 * state exists. A layout effect, so the listeners are in place before the
 * next input event: a quick release must not leave a pressed state behind.
 */
function useTracking<S>(
  panel: Panel,
  live: boolean,
  read: (state: PageState) => S | null,
  changed: (drag: S | null) => PageAction,
  move: (s: S, x: number, y: number) => S,
  end: (s: S) => void,
) {
  useLayoutEffect(() => {
    if (!live) return;
    const on_move = (event: PointerEvent) => {
      const drag = read(panel.state);
      if (drag === null) return;
      const next = move(drag, event.clientX, event.clientY);
      if (next !== drag) panel.dispatch(changed(next));
    };
    const on_end = () => {
      const drag = read(panel.state);
      if (drag === null) return;
      end(drag);
      panel.dispatch(changed(null));
    };
    window.addEventListener('pointermove', on_move);
    window.addEventListener('pointerup', on_end);
    window.addEventListener('pointercancel', on_end);
    return () => {
      window.removeEventListener('pointermove', on_move);
      window.removeEventListener('pointerup', on_end);
      window.removeEventListener('pointercancel', on_end);
    };
  }, [live]);
}

export function useDragTracking(panel: Panel, tab_dragging: boolean, tile_dragging: boolean): void {
  useTracking(
    panel,
    tab_dragging,
    (state) => state.tab_drag,
    (drag) => ({ type: 'tab_drag_changed', drag }),
    track_tab_drag,
    (drag) => finish_tab_drag(panel, drag),
  );
  useTracking(
    panel,
    tile_dragging,
    (state) => state.tile_drag,
    (drag) => ({ type: 'tile_drag_changed', drag }),
    (drag, x, y) => track_tile_drag(panel, drag, x, y),
    (drag) => finish_tile_drag(panel, drag),
  );
}
