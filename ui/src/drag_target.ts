// The geometry of a tab or tile drag, on plain rectangles: when a press
// becomes a drag, which candidate is the target, which side of it, and where
// the insertion bar goes. Coordinates are CSS px of the viewport.

import type { DropIndicator } from './types';

export type DragKind = 'tab' | 'tile';

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Candidate<K> {
  key: K;
  rect: Rect;
}

export interface DragTarget<K> {
  key: K;
  position: 'before' | 'after';
  indicator: DropIndicator;
}

interface Geometry {
  threshold: number;
  vertical_weight: number; // 0: only the horizontal distance counts
  bar_gap: number;
  bar_inset: number;
  bar_min_height: number;
  bar_shrink: number;
}

const GEOMETRY: Record<DragKind, Geometry> = {
  tab: { threshold: 5, vertical_weight: 0, bar_gap: 1, bar_inset: 2, bar_min_height: 18, bar_shrink: 4 },
  tile: { threshold: 6, vertical_weight: 1.4, bar_gap: 2, bar_inset: 8, bar_min_height: 44, bar_shrink: 16 },
};

/** A press becomes a drag once the pointer is strictly farther than the threshold from it. */
export function passes_threshold(kind: DragKind, start_x: number, start_y: number, x: number, y: number): boolean {
  return Math.hypot(x - start_x, y - start_y) > GEOMETRY[kind].threshold;
}

/** What a drag measures: an element, or a rectangle standing for one. */
export interface Measurable {
  getBoundingClientRect(): Rect;
}

/**
 * The nearest of `elements` to the pointer, each measured once, leaving out
 * the positions in `left_out` (ascending); the earlier one on equal
 * distances; null without candidates. Only the horizontal position decides
 * the side.
 */
export function choose_nearest(
  kind: DragKind,
  x: number,
  y: number,
  elements: ArrayLike<Measurable>,
  left_out: readonly number[] = [],
): DragTarget<number> | null {
  const g = GEOMETRY[kind];
  const weight = g.vertical_weight;
  let best = -1;
  let best_rect: Rect | null = null;
  // Squared distances order the candidates as the distances do.
  let best_distance = Infinity;
  let out = 0;
  let next_out = left_out.length ? left_out[0] : -1;
  for (let i = 0; i < elements.length; i++) {
    if (i === next_out) {
      next_out = ++out < left_out.length ? left_out[out] : -1;
      continue;
    }
    const rect = elements[i].getBoundingClientRect();
    const dx = x - (rect.left + rect.width / 2);
    let distance = dx * dx;
    // Not strictly nearer already: the vertical part is not needed.
    if (distance >= best_distance) continue;
    if (weight !== 0) {
      const dy = weight * (y - (rect.top + rect.height / 2));
      distance += dy * dy;
      if (distance >= best_distance) continue;
    }
    best = i;
    best_rect = rect;
    best_distance = distance;
  }
  if (best_rect === null) return null;
  const { left, top, width, height } = best_rect;
  const position = x < left + width / 2 ? 'before' : 'after';
  return {
    key: best,
    position,
    indicator: {
      left: position === 'before' ? left - g.bar_gap : left + width + g.bar_gap,
      top: top + g.bar_inset,
      height: Math.max(g.bar_min_height, height - g.bar_shrink),
    },
  };
}

/** choose_nearest over candidates measured already, with their keys. */
export function choose_drag_target<K>(kind: DragKind, x: number, y: number, candidates: readonly Candidate<K>[]): DragTarget<K> | null {
  const found = choose_nearest(
    kind,
    x,
    y,
    candidates.map((c) => ({ getBoundingClientRect: () => c.rect })),
  );
  return found && { ...found, key: candidates[found.key].key };
}

/**
 * The list with the dragged entry taken out and put in front of or behind the
 * target; null when either is not in the list or they are the same entry.
 */
export function move_entry<T, K>(
  list: readonly T[],
  key_of: (entry: T) => K,
  dragged: K,
  target: K,
  position: 'before' | 'after',
): T[] | null {
  if (dragged === target) return null;
  const from = list.findIndex((entry) => key_of(entry) === dragged);
  if (from < 0) return null;
  const rest = [...list.slice(0, from), ...list.slice(from + 1)];
  const at = rest.findIndex((entry) => key_of(entry) === target);
  if (at < 0) return null;
  rest.splice(position === 'after' ? at + 1 : at, 0, list[from]);
  return rest;
}
