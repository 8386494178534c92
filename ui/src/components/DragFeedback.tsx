import type { PageState } from '../page_state';
import type { Panel } from '../panel';
import { usePanelState } from '../use_panel_state';
import { DragGhostTab } from './DragGhostTab';
import { DragGhostTile } from './DragGhostTile';
import { DropIndicatorBar } from './DropIndicatorBar';

const same_drags = (a: PageState, b: PageState) => a.tab_drag === b.tab_drag && a.tile_drag === b.tile_drag;

/**
 * The insertion bars and the ghosts of active drags. They follow the
 * pointer, so they draw on their own: a move redraws them and nothing else.
 */
export function DragFeedback({ panel }: { panel: Pick<Panel, 'state' | 'subscribe'> }) {
  const { tab_drag, tile_drag } = usePanelState(panel, same_drags);
  const tab = tab_drag?.active ? tab_drag : null;
  const tile = tile_drag?.active ? tile_drag : null;
  return (
    <>
      {tab?.indicator && <DropIndicatorBar indicator={tab.indicator} />}
      {tile?.indicator && <DropIndicatorBar indicator={tile.indicator} />}
      {tab && <DragGhostTab drag={tab} />}
      {tile && <DragGhostTile drag={tile} />}
    </>
  );
}
