import { FolderIcon, UploadIcon } from '../icons';
import type { Panel } from '../panel';
import type { FileItem, TabItem } from '../types';
import { TileGrid } from './TileGrid';

interface Props {
  active_tab: TabItem | null;
  list_error: string | null;
  list_loading: boolean;
  visible_items: FileItem[];
  selected_path: string | null;
  /** Where the grid reads a tile drag's marks, and leaves its tiles for a drag to measure. */
  panel: Pick<Panel, 'state' | 'subscribe' | 'tile_list'>;
  on_background_click: () => void;
  on_add_folder: () => void;
  on_change_folder: (tab: TabItem) => void;
  on_tile_click: (item: FileItem) => void;
  on_tile_double_click: (item: FileItem) => void;
  on_tile_menu: (item: FileItem, x: number, y: number) => void;
}

export function FileBody(props: Props) {
  return (
    <main class="tidora-body" onClick={props.on_background_click}>
      <BodyContent {...props} />
    </main>
  );
}

function BodyContent(props: Props) {
  const { active_tab, list_error, list_loading, visible_items } = props;
  if (!active_tab) {
    return (
      <div class="empty-state">
        <FolderIcon size={36} strokeWidth={1.5} />
        <p>还没有映射任何文件夹</p>
        <small>点击右上角 + 选择文件夹，或点击下方按钮开始</small>
        <button class="primary-btn" onClick={props.on_add_folder}>
          选择映射文件夹
        </button>
      </div>
    );
  }
  if (list_error !== null) {
    return (
      <div class="empty-state">
        <p>{list_error}</p>
        <button class="primary-btn" onClick={() => props.on_change_folder(active_tab)}>
          重新选择文件夹
        </button>
      </div>
    );
  }
  if (visible_items.length === 0 && !list_loading) {
    return (
      <div class="empty-state">
        <UploadIcon size={30} strokeWidth={1.5} />
        <p>「{active_tab.name}」是空的</p>
        <small>将文件或快捷方式直接拖入此处即可收纳</small>
      </div>
    );
  }
  return (
    <TileGrid
      items={visible_items}
      selected_path={props.selected_path}
      panel={props.panel}
      on_click={props.on_tile_click}
      on_double_click={props.on_tile_double_click}
      on_menu={props.on_tile_menu}
    />
  );
}
