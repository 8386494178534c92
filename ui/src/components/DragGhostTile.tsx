import { useMemo } from 'preact/hooks';
import type { TileDragState } from '../types';
import { FileIcon } from './FileIcon';

export function DragGhostTile({ drag }: { drag: TileDragState }) {
  // Drawn at every move: only the place changes.
  const content = useMemo(
    () => (
      <>
        <div class="file-icon-wrap" style={{ marginBottom: '4px' }}>
          <FileIcon item={drag.item} />
        </div>
        <span class="file-name">{drag.item.displayName}</span>
      </>
    ),
    [drag.item],
  );
  return (
    <div class="drag-ghost-tile" style={{ left: `${drag.x}px`, top: `${drag.y}px` }}>
      {content}
    </div>
  );
}
