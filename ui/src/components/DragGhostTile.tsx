import type { TileDragState } from '../types';
import { FileIcon } from './FileIcon';

export function DragGhostTile({ drag }: { drag: TileDragState }) {
  return (
    <div class="drag-ghost-tile" style={{ left: `${drag.x}px`, top: `${drag.y}px` }}>
      <div class="file-icon-wrap" style={{ marginBottom: '4px' }}>
        <FileIcon item={drag.item} />
      </div>
      <span class="file-name">{drag.item.displayName}</span>
    </div>
  );
}
