import { useEffect, useMemo, useState } from 'preact/hooks';
import { call, error_text } from '../backend';
import { fill_config_defaults, find_active_tab } from '../config';
import { start_drag, useDragTracking } from '../drag';
import { on_webview_drop } from '../drop';
import {
  open_file_item,
  reveal_file_item,
  start_file_rename,
  submit_rename,
  trash_file_item,
} from '../item_actions';
import { place_item_menu } from '../menu_place';
import { reorder_by_custom_order } from '../order';
import { create_panel } from '../panel';
import { toggle_lock } from '../settings_actions';
import { DRAG_REGION_ATTRIBUTE, listen, onDragDropEvent } from '../shell';
import {
  activate_tab,
  add_folder_tab,
  change_tab_folder,
  open_tab_folder,
  remove_tab,
  start_tab_rename,
} from '../tab_actions';
import type {
  AppConfig,
  FileItem,
  FileMenuAnchor,
  RenameTarget,
  TabDragState,
  TabMenuAnchor,
  TileDragState,
  WindowMode,
} from '../types';
import { DragGhostTab } from './DragGhostTab';
import { DragGhostTile } from './DragGhostTile';
import { DropIndicatorBar } from './DropIndicatorBar';
import { DropOverlay } from './DropOverlay';
import { FileBody } from './FileBody';
import { HeaderActions } from './HeaderActions';
import { ItemMenu } from './ItemMenu';
import { RenameDialog } from './RenameDialog';
import { ResizeZones } from './ResizeZones';
import { SettingsPopover } from './SettingsPopover';
import { TabMenu } from './TabMenu';
import { TabStrip } from './TabStrip';
import { Toast } from './Toast';

export function PanelApp() {
  const [page_config, set_page_config] = useState<AppConfig | null>(null);
  const [listed_items, set_listed_items] = useState<FileItem[]>([]);
  const [list_loading, set_list_loading] = useState(false);
  const [list_error, set_list_error] = useState<string | null>(null);
  const [selected_path, set_selected_path] = useState<string | null>(null);
  const [file_drag_over, set_file_drag_over] = useState(false);
  const [settings_open, set_settings_open] = useState(false);
  const [file_menu, set_file_menu] = useState<FileMenuAnchor | null>(null);
  const [tab_menu, set_tab_menu] = useState<TabMenuAnchor | null>(null);
  const [rename_target, set_rename_target] = useState<RenameTarget | null>(null);
  const [rename_value, set_rename_value] = useState('');
  const [toast_text, set_toast_text] = useState<string | null>(null);
  const [autostart_on, set_autostart_on] = useState(false);
  const [tab_drag, set_tab_drag] = useState<TabDragState | null>(null);
  const [tile_drag, set_tile_drag] = useState<TileDragState | null>(null);

  const [panel] = useState(() =>
    create_panel({
      set_page_config,
      set_listed_items,
      set_list_loading,
      set_list_error,
      set_selected_path,
      set_file_drag_over,
      set_settings_open,
      set_file_menu,
      set_tab_menu,
      set_rename_target,
      set_rename_value,
      set_toast_text,
      set_autostart_on,
      set_tab_drag,
      set_tile_drag,
    }),
  );

  const active_tab = useMemo(() => find_active_tab(page_config), [page_config]);
  const custom_orders = page_config?.customOrders;
  const visible_items = useMemo(
    () => (active_tab ? reorder_by_custom_order(listed_items, active_tab.path, custom_orders) : listed_items),
    [listed_items, active_tab, custom_orders],
  );
  panel.config_ref.current = page_config;
  panel.visible_items_ref.current = visible_items;

  // Start-up and the subscriptions, once for the page's life.
  useEffect(() => {
    let alive = true;
    call('get_config', {})
      .then(fill_config_defaults)
      .then(
        (config) => {
          if (alive) panel.adopt_config(config);
        },
        (error) => {
          if (!alive) return;
          console.error('Failed to load config:', error_text(error));
          call('show_main_window', {}).catch(() => {});
        },
      );
    call('get_autostart', {}).then(
      (on) => {
        if (alive) panel.adopt_autostart(on === true);
      },
      () => {},
    );

    const unlisten_folder = listen('folder-changed', () => {
      const config = panel.config_ref.current;
      const tab = find_active_tab(config);
      if (config && tab) void panel.load_folder_items(tab.path, config.sortMode);
    });
    const unlisten_drop = onDragDropEvent((event) => void on_webview_drop(panel, event));
    const unlisten_mode = listen<WindowMode>('window-mode-changed', (mode) => {
      const config = panel.config_ref.current;
      if (config && (mode === 'desktop' || mode === 'pinned')) panel.adopt_config({ ...config, windowMode: mode });
    });
    const on_click = () => {
      set_file_menu(null);
      set_tab_menu(null);
    };
    const on_key_down = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      set_file_menu(null);
      set_tab_menu(null);
      set_settings_open(false);
      set_rename_target(null);
      set_tab_drag(null);
      set_tile_drag(null);
    };
    window.addEventListener('click', on_click);
    window.addEventListener('keydown', on_key_down);
    return () => {
      alive = false;
      unlisten_folder();
      unlisten_mode();
      unlisten_drop();
      window.removeEventListener('click', on_click);
      window.removeEventListener('keydown', on_key_down);
      panel.dispose();
    };
  }, []);

  useDragTracking(panel, tab_drag, tile_drag);

  // The listing rule: keyed on the configuration's presence, the active path
  // (exact text) and the sort mode; nothing else lists.
  const has_config = page_config !== null;
  const active_path = active_tab?.path ?? null;
  const sort_mode = page_config?.sortMode ?? null;
  useEffect(() => {
    if (!has_config) return;
    if (active_path === null || sort_mode === null) {
      set_listed_items([]);
      panel.reveal_window_once();
      return;
    }
    void panel.load_folder_items(active_path, sort_mode).then(panel.reveal_window_once);
  }, [has_config, active_path, sort_mode]);

  const locked = page_config?.locked ?? false;
  const shell_style = {
    '--tidora-opacity': String(page_config?.opacity ?? 0.42),
    '--icon-size': `${page_config?.iconSize ?? 44}px`,
  };
  const drag_region = locked ? {} : { [DRAG_REGION_ATTRIBUTE]: 'true' };
  const active_tab_drag = tab_drag?.active ? tab_drag : null;
  const active_tile_drag = tile_drag?.active ? tile_drag : null;

  return (
    <div
      class="tidora-shell"
      style={shell_style}
      onContextMenu={(e) => e.preventDefault()}
      onPointerDown={(e) => start_drag(panel, e)}
    >
      <header class="tidora-header">
        <TabStrip
          tabs={page_config?.tabs ?? []}
          active_id={active_tab?.id ?? null}
          dragging_id={active_tab_drag?.tab.id ?? null}
          on_click={(tab) => activate_tab(panel, tab)}
          on_menu={(tab, x, y) => {
            set_settings_open(false);
            set_file_menu(null);
            set_tab_menu({ x, y, tab });
          }}
        />
        <div
          class={locked ? 'header-drag-spacer locked' : 'header-drag-spacer'}
          title={locked ? '窗口已锁定，点击右上角图钉解锁' : '按住拖动Tidora位置'}
          {...drag_region}
        />
        <HeaderActions
          locked={locked}
          on_lock={() => void toggle_lock(panel)}
          on_add={() => void add_folder_tab(panel)}
          on_settings={(e) => {
            // Kept from the window, whose click handler would close only the menus.
            e.stopPropagation();
            set_file_menu(null);
            set_tab_menu(null);
            set_settings_open((open) => !open);
          }}
        />
      </header>
      <FileBody
        active_tab={active_tab}
        list_error={list_error}
        list_loading={list_loading}
        visible_items={visible_items}
        selected_path={selected_path}
        tile_drag={tile_drag}
        on_background_click={() => {
          set_selected_path(null);
          set_settings_open(false);
        }}
        on_add_folder={() => void add_folder_tab(panel)}
        on_change_folder={(tab) => void change_tab_folder(panel, tab)}
        on_tile_click={(item) => {
          if (panel.suppress_click.current) return;
          set_selected_path(item.path);
          set_settings_open(false);
        }}
        on_tile_double_click={(item) => {
          if (!panel.suppress_click.current) void open_file_item(panel, item);
        }}
        on_tile_menu={(item, x, y) => {
          set_selected_path(item.path);
          set_settings_open(false);
          set_tab_menu(null);
          set_file_menu({ ...place_item_menu(x, y, window.innerWidth, window.innerHeight), item });
        }}
      />
      {active_tab_drag?.indicator && <DropIndicatorBar indicator={active_tab_drag.indicator} />}
      {active_tile_drag?.indicator && <DropIndicatorBar indicator={active_tile_drag.indicator} />}
      {active_tab_drag && <DragGhostTab drag={active_tab_drag} />}
      {active_tile_drag && <DragGhostTile drag={active_tile_drag} />}
      {file_drag_over && <DropOverlay config={page_config} active_tab={active_tab} />}
      {settings_open && page_config && (
        <SettingsPopover panel={panel} config={page_config} active_tab={active_tab} autostart_on={autostart_on} />
      )}
      {file_menu && (
        <ItemMenu
          anchor={file_menu}
          on_close={() => set_file_menu(null)}
          on_open={(item) => void open_file_item(panel, item)}
          on_reveal={reveal_file_item}
          on_rename={(item) => start_file_rename(panel, item)}
          on_trash={(item) => void trash_file_item(panel, item)}
        />
      )}
      {tab_menu && (
        <TabMenu
          anchor={tab_menu}
          on_close={() => set_tab_menu(null)}
          on_rename={(tab) => start_tab_rename(panel, tab)}
          on_change_folder={(tab) => void change_tab_folder(panel, tab)}
          on_open_folder={open_tab_folder}
          on_remove={(tab) => remove_tab(panel, tab)}
        />
      )}
      {rename_target && (
        <RenameDialog
          target={rename_target}
          value={rename_value}
          on_input={set_rename_value}
          on_submit={() => submit_rename(panel, rename_target, rename_value)}
          on_close={() => set_rename_target(null)}
        />
      )}
      <Toast text={toast_text} />
      {!locked && <ResizeZones panel={panel} />}
    </div>
  );
}
