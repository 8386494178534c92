import { useLayoutEffect, useState } from 'preact/hooks';
import type { PageState } from './page_state';
import type { Panel } from './panel';

/**
 * The panel's state as a component draws it: every change draws again,
 * unless `alike` says the component draws the new state as the one drawn.
 */
export function usePanelState(
  panel: Pick<Panel, 'state' | 'subscribe'>,
  alike: (drawn: PageState, next: PageState) => boolean,
): PageState {
  const [state, set_state] = useState(panel.state);
  useLayoutEffect(() => {
    const update = () => set_state((drawn) => (alike(drawn, panel.state) ? drawn : panel.state));
    update();
    return panel.subscribe(update);
  }, [panel]);
  return state;
}
