import { FolderIcon, SheetIcon } from '../icons';
import type { FileItem } from '../types';

/** What a tile's icon holder shows: the shell icon, or the fallback square. */
export function FileIcon({ item }: { item: FileItem }) {
  if (item.icon) return <img class="file-icon-img" src={item.icon} alt={item.displayName} draggable={false} />;
  return (
    <div class="file-icon-fallback">
      {item.isDir ? <FolderIcon size={24} /> : <SheetIcon size={22} color="#94a3b8" />}
    </div>
  );
}
