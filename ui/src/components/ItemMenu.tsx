import { BinIcon, FolderIcon, FolderOpenIcon, PencilIcon } from '../icons';
import type { FileItem, FileMenuAnchor } from '../types';
import { FloatingMenu, MenuItem } from './Menu';

interface Props {
  anchor: FileMenuAnchor;
  on_close: () => void;
  on_open: (item: FileItem) => void;
  on_reveal: (item: FileItem) => void;
  on_rename: (item: FileItem) => void;
  on_trash: (item: FileItem) => void;
}

export function ItemMenu({ anchor, on_close, on_open, on_reveal, on_rename, on_trash }: Props) {
  // The position was moved in from the edges once, when the menu opened.
  const choose = (action: (item: FileItem) => void) => () => {
    on_close();
    action(anchor.item);
  };
  return (
    <FloatingMenu left={anchor.x} top={anchor.y}>
      <MenuItem icon={<FolderOpenIcon size={14} />} text="打开" on_choose={choose(on_open)} />
      <MenuItem icon={<FolderIcon size={14} />} text="在资源管理器中显示" on_choose={choose(on_reveal)} />
      <MenuItem icon={<PencilIcon size={14} />} text="重命名" on_choose={choose(on_rename)} />
      <div class="menu-sep" />
      <MenuItem icon={<BinIcon size={14} />} text="移入回收站" danger on_choose={choose(on_trash)} />
    </FloatingMenu>
  );
}
