import { useEffect, useMemo, useState } from 'preact/hooks';
import { find_active_tab } from '../config';
import { start_drag, useDragTracking } from '../drag';
import {
  open_file_item,
  reveal_file_item,
  start_file_rename,
  submit_rename,
  trash_file_item,
} from '../item_actions';
import { place_item_menu } from '../menu_place';
import { create_panel, type Panel } from '../panel';
import { alike_but_drag_place } from '../page_state';
import { toggle_lock } from '../settings_actions';
import { DRAG_REGION_ATTRIBUTE, type Shell } from '../shell';
import { start_page } from '../startup';
import {
  activate_tab,
  add_folder_tab,
  change_tab_folder,
  open_tab_folder,
  remove_tab,
  start_tab_rename,
} from '../tab_actions';
import { DragFeedback } from './DragFeedback';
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
import { usePanelState } from '../use_panel_state';

export function PanelApp({ shell }: { shell: Shell }) {
  const [panel] = useState(() => create_panel(shell));
  // A drag's pointer, target and bar are drawn by DragFeedback and the grid.
  const state = usePanelState(panel, alike_but_drag_place);
  const {
    page_config,
    list_loading,
    list_error,
    selected_path,
    file_drag_over,
    settings_open,
    file_menu,
    tab_menu,
    rename_target,
    rename_value,
    toast_text,
    autostart_on,
    tab_drag,
    tile_drag,
  } = state;
  const { dispatch } = panel;

  const active_tab = useMemo(() => find_active_tab(page_config), [page_config]);
  const visible_items = panel.visible_items(state);

  // Start-up and the subscriptions, once for the page's life.
  useEffect(() => start_page(panel), []);

  useDragTracking(panel, tab_drag !== null, tile_drag !== null);

  // The listing rule: keyed on the configuration's presence, the active path
  // (exact text) and the sort mode; nothing else lists.
  const has_config = page_config !== null;
  const active_path = active_tab?.path ?? null;
  const sort_mode = page_config?.sortMode ?? null;
  useEffect(() => {
    if (!has_config) return;
    if (active_path === null || sort_mode === null) {
      dispatch({ type: 'listing_cleared' });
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
          on_menu={(tab, x, y) => dispatch({ type: 'tab_menu_opened', anchor: { x, y, tab } })}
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
            dispatch({ type: 'settings_toggled' });
          }}
        />
      </header>
      <FileBody
        active_tab={active_tab}
        list_error={list_error}
        list_loading={list_loading}
        visible_items={visible_items}
        selected_path={selected_path}
        panel={panel}
        on_background_click={() => dispatch({ type: 'background_clicked' })}
        on_add_folder={() => void add_folder_tab(panel)}
        on_change_folder={(tab) => void change_tab_folder(panel, tab)}
        on_tile_click={(item) => {
          if (!panel.suppress_click.current) dispatch({ type: 'tile_clicked', path: item.path });
        }}
        on_tile_double_click={(item) => {
          if (!panel.suppress_click.current) void open_file_item(panel, item);
        }}
        on_tile_menu={(item, x, y) =>
          dispatch({
            type: 'file_menu_opened',
            anchor: { ...place_item_menu(x, y, window.innerWidth, window.innerHeight), item },
          })
        }
      />
      <DragFeedback panel={panel} />
      {file_drag_over && <DropOverlay config={page_config} active_tab={active_tab} />}
      {settings_open && page_config && (
        <SettingsPopover panel={panel} config={page_config} active_tab={active_tab} autostart_on={autostart_on} />
      )}
      {file_menu && (
        <ItemMenu
          anchor={file_menu}
          on_close={() => dispatch({ type: 'file_menu_closed' })}
          on_open={(item) => void open_file_item(panel, item)}
          on_reveal={(item) => reveal_file_item(panel, item)}
          on_rename={(item) => start_file_rename(panel, item)}
          on_trash={(item) => void trash_file_item(panel, item)}
        />
      )}
      {tab_menu && (
        <TabMenu
          anchor={tab_menu}
          on_close={() => dispatch({ type: 'tab_menu_closed' })}
          on_rename={(tab) => start_tab_rename(panel, tab)}
          on_change_folder={(tab) => void change_tab_folder(panel, tab)}
          on_open_folder={(tab) => open_tab_folder(panel, tab)}
          on_remove={(tab) => remove_tab(panel, tab)}
        />
      )}
      {rename_target && (
        <RenameDialog
          target={rename_target}
          value={rename_value}
          on_input={(value) => dispatch({ type: 'rename_input', value })}
          on_submit={() => submit_rename(panel, rename_target, rename_value)}
          on_close={() => dispatch({ type: 'rename_closed' })}
        />
      )}
      <Toast text={toast_text} />
      {!locked && <ResizeZones panel={panel} />}
    </div>
  );
}
