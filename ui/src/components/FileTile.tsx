import type { FileItem } from '../types';
import { FileIcon } from './FileIcon';

interface Props {
  item: FileItem;
  selected: boolean;
  dragging: boolean;
  drop_target: boolean;
}

/** One tile; its clicks are handled once for the whole grid (TileGrid), by its data-file-path. */
export function FileTile({ item, selected, dragging, drop_target }: Props) {
  let cls = 'file-tile';
  if (selected) cls += ' selected';
  if (dragging) cls += ' is-dragging';
  if (drop_target) cls += ' drop-target';
  return (
    <div class={cls} data-file-path={item.path} title={item.path}>
      <div class="file-icon-wrap">{FileIcon({ item })}</div>
      <span class="file-name">{item.displayName}</span>
    </div>
  );
}
