import type { FileItem } from '../types';
import { FileIcon } from './FileIcon';

interface Props {
  item: FileItem;
  selected: boolean;
  dragging: boolean;
  drop_target: boolean;
  on_click: (item: FileItem) => void;
  on_double_click: (item: FileItem) => void;
  on_menu: (item: FileItem, x: number, y: number) => void;
}

export function FileTile({ item, selected, dragging, drop_target, on_click, on_double_click, on_menu }: Props) {
  let cls = 'file-tile';
  if (selected) cls += ' selected';
  if (dragging) cls += ' is-dragging';
  if (drop_target) cls += ' drop-target';
  return (
    <div
      class={cls}
      data-file-path={item.path}
      title={item.path}
      onClick={(e) => {
        e.stopPropagation();
        on_click(item);
      }}
      onDblClick={() => on_double_click(item)}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        on_menu(item, e.clientX, e.clientY);
      }}
    >
      <div class="file-icon-wrap">
        <FileIcon item={item} />
      </div>
      <span class="file-name">{item.displayName}</span>
    </div>
  );
}
