import type { TabDragState } from '../types';

export function DragGhostTab({ drag }: { drag: TabDragState }) {
  return (
    <div class="drag-ghost-tab" style={{ left: `${drag.x}px`, top: `${drag.y}px` }}>
      {drag.tab.name}
    </div>
  );
}
