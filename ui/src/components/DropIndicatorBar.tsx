import type { DropIndicator } from '../types';

export function DropIndicatorBar({ indicator }: { indicator: DropIndicator }) {
  return (
    <div
      class="drop-indicator-bar"
      style={{ left: `${indicator.left}px`, top: `${indicator.top}px`, height: `${indicator.height}px` }}
    />
  );
}
