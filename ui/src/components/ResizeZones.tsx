import type { Panel } from '../panel';
import { start_edge_resize } from '../settings_actions';
import type { ResizeDirection } from '../shell';

const ZONES: [string, ResizeDirection][] = [
  ['resize-n', 'North'],
  ['resize-s', 'South'],
  ['resize-w', 'West'],
  ['resize-e', 'East'],
  ['resize-nw', 'NorthWest'],
  ['resize-ne', 'NorthEast'],
  ['resize-sw', 'SouthWest'],
  ['resize-se', 'SouthEast'],
];

export function ResizeZones({ panel }: { panel: Panel }) {
  return (
    <>
      {ZONES.map(([zone, direction]) => (
        <div key={zone} class={`resize-handle ${zone}`} onMouseDown={start_edge_resize(panel, direction)} />
      ))}
    </>
  );
}
