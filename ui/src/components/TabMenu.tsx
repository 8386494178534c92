import { BinIcon, FolderIcon, FolderOpenIcon, PencilIcon } from '../icons';
import { place_tab_menu } from '../menu_place';
import type { TabItem, TabMenuAnchor } from '../types';
import { FloatingMenu, MenuItem } from './Menu';

interface Props {
  anchor: TabMenuAnchor;
  on_close: () => void;
  on_rename: (tab: TabItem) => void;
  on_change_folder: (tab: TabItem) => void;
  on_open_folder: (tab: TabItem) => void;
  on_remove: (tab: TabItem) => void;
}

export function TabMenu({ anchor, on_close, on_rename, on_change_folder, on_open_folder, on_remove }: Props) {
  // Placed from the stored pointer position at every drawing.
  const { left, top } = place_tab_menu(anchor.x, anchor.y, window.innerWidth, window.innerHeight);
  const choose = (action: (tab: TabItem) => void) => () => {
    on_close();
    action(anchor.tab);
  };
  return (
    <FloatingMenu left={left} top={top}>
      <MenuItem icon={<PencilIcon size={14} />} text="重命名标签" on_choose={choose(on_rename)} />
      <MenuItem icon={<FolderIcon size={14} />} text="更改映射文件夹" on_choose={choose(on_change_folder)} />
      <MenuItem icon={<FolderOpenIcon size={14} />} text="打开所在文件夹" on_choose={choose(on_open_folder)} />
      <div class="menu-sep" />
      <MenuItem icon={<BinIcon size={14} />} text="移除此标签" danger on_choose={choose(on_remove)} />
    </FloatingMenu>
  );
}
