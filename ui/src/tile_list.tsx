// The grid's tiles, built and kept by hand: a folder of thousands of files
// goes in at once, and a tile cloned from a template costs a fraction of one
// diffed element by element. The tree is the one the stylesheet knows:
// div.file-tile > div.file-icon-wrap > (img.file-icon-img | the fallback),
// then span.file-name. A new listing keeps the tiles of the paths it still
// holds and moves as few as it can; marks touch only the tiles they change.

import { render } from 'preact';
import { FileIcon } from './components/FileIcon';
import {
  NAME_LINES_ATTRIBUTE,
  box_holds,
  name_box_before,
  name_box_now,
  name_lines,
  set_name_line,
  type Lines,
  type NameBox,
} from './name_lines';
import type { FileItem } from './types';

export interface TileMarks {
  selected_path: string | null;
  dragging_path: string | null;
  target_path: string | null;
}

const NO_MARKS: TileMarks = { selected_path: null, dragging_path: null, target_path: null };
const TILE_ATTRIBUTE = 'data-file-path';

function tile_class(path: string, marks: TileMarks): string {
  let cls = 'file-tile';
  if (path === marks.selected_path) cls += ' selected';
  if (path === marks.dragging_path) cls += ' is-dragging';
  if (path === marks.target_path) cls += ' drop-target';
  return cls;
}

// What a tile's icon holder holds: the item's image, or the fallback of a folder or a file.
type Kind = 0 | 1 | 2;
const kind_of = (item: FileItem): Kind => (item.icon ? 0 : item.isDir ? 1 : 2);

function template(kind: Kind): HTMLElement {
  const holder = document.createElement('div');
  const fallback = { icon: null, isDir: kind === 1 } as FileItem;
  render(
    <div class="file-tile">
      <div class="file-icon-wrap">
        {/* the image as FileIcon draws it, without its source and text */}
        {kind === 0 ? <img class="file-icon-img" alt="" draggable={false} /> : FileIcon({ item: fallback })}
      </div>
      <span class="file-name" />
    </div>,
    holder,
  );
  return holder.firstElementChild as HTMLElement;
}

/** Positions in `from` (entries -1 left out) that form a longest increasing run: the tiles that need not move. */
function staying(from: Int32Array): Uint8Array {
  const stay = new Uint8Array(from.length);
  const tails: number[] = []; // tails[k]: the position ending the best run of length k + 1
  const before = new Int32Array(from.length).fill(-1);
  for (let i = 0; i < from.length; i++) {
    const v = from[i];
    if (v < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (from[tails[mid]] < v) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) before[i] = tails[lo - 1];
    tails[lo] = i;
  }
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) stay[i] = 1;
  return stay;
}

export class TileList {
  private items: readonly FileItem[] = [];
  private tiles: HTMLElement[] = [];
  private lines: Lines[] = [];
  private classes: string[] = [];
  private marks = NO_MARKS;
  private box: NameBox | null = null;
  // path -> positions, made when first asked for
  private positions: Map<string, number[]> | null = null;
  private readonly templates: HTMLElement[];
  private readonly observer: ResizeObserver;
  private observed: Element | null = null;
  private scale: MediaQueryList | null = null;
  private readonly on_scale = () => this.check();

  constructor(private readonly grid: HTMLElement) {
    this.templates = ([0, 1, 2] as const).map(template);
    // The columns change width with the window, the icon size and the
    // scrollbar; the first tile's own box is laid out even off screen.
    this.observer = new ResizeObserver(() => this.check());
    this.watch_scale();
  }

  dispose(): void {
    this.observer.disconnect();
    this.scale?.removeEventListener('change', this.on_scale);
  }

  /** The tiles as shown, each with the item it shows. */
  shown(): { items: readonly FileItem[]; tiles: readonly HTMLElement[] } {
    return { items: this.items, tiles: this.tiles };
  }

  /** The positions of the tiles of `paths`, ascending. */
  positions_of(paths: readonly string[]): number[] {
    const at = this.index();
    return [...new Set(paths)].flatMap((path) => at.get(path) ?? []).sort((a, b) => a - b);
  }

  private index(): Map<string, number[]> {
    if (!this.positions) {
      const positions = new Map<string, number[]>();
      this.items.forEach((item, i) => {
        const at = positions.get(item.path);
        if (at) at.push(i);
        else positions.set(item.path, [i]);
      });
      this.positions = positions;
    }
    return this.positions;
  }

  /** The item of the tile that holds `element`. */
  item_of(element: Element): FileItem | undefined {
    const tile = element.closest(`[${TILE_ATTRIBUTE}]`);
    const at = tile ? this.tiles.indexOf(tile as HTMLElement) : -1;
    return at < 0 ? undefined : this.items[at];
  }

  /** Shows `items` with `marks`. */
  show(items: readonly FileItem[], marks: TileMarks): void {
    if (items === this.items) return this.mark(marks);
    const probe = () => this.build({ path: '', displayName: 'x', icon: null, isDir: false } as FileItem, '1', 'file-tile');
    const box = name_box_before(this.grid, probe);
    const lines = box ? name_lines(items.map((i) => i.displayName), box) : items.map((): Lines => '0');
    if (box) set_name_line(this.grid, box.line);
    this.place(items, lines, marks);
    this.box = box;
    const first = this.tiles[0] ?? null;
    if (first !== this.observed) {
      if (this.observed) this.observer.unobserve(this.observed);
      if (first) this.observer.observe(first);
      this.observed = first;
    }
    if (!box) this.check();
  }

  private build(item: FileItem, lines: Lines, cls: string): HTMLElement {
    const tile = this.templates[kind_of(item)].cloneNode(true) as HTMLElement;
    if (cls !== 'file-tile') tile.className = cls;
    tile.setAttribute(TILE_ATTRIBUTE, item.path);
    tile.title = item.path;
    if (lines !== '1') tile.setAttribute(NAME_LINES_ATTRIBUTE, lines);
    if (item.icon) {
      const img = tile.firstChild!.firstChild as HTMLImageElement;
      img.src = item.icon;
      img.alt = item.displayName;
    }
    tile.lastChild!.textContent = item.displayName;
    return tile;
  }

  private set_lines(tile: HTMLElement, was: Lines, lines: Lines): void {
    if (lines === was) return;
    if (lines === '1') tile.removeAttribute(NAME_LINES_ATTRIBUTE);
    else tile.setAttribute(NAME_LINES_ATTRIBUTE, lines);
  }

  private place(items: readonly FileItem[], lines: Lines[], marks: TileMarks): void {
    const old = { items: this.items, tiles: this.tiles, lines: this.lines, classes: this.classes };
    // The first tile of each path can serve again.
    const reusable = new Map<string, number>();
    for (let j = old.items.length - 1; j >= 0; j--) reusable.set(old.items[j].path, j);
    const n = items.length;
    const tiles = new Array<HTMLElement>(n);
    const classes = new Array<string>(n);
    const from = new Int32Array(n).fill(-1);
    const kept = new Uint8Array(old.tiles.length);
    for (let i = 0; i < n; i++) {
      const item = items[i];
      const cls = tile_class(item.path, marks);
      classes[i] = cls;
      const j = reusable.get(item.path);
      if (j !== undefined) {
        reusable.delete(item.path);
        const was = old.items[j];
        if (kind_of(was) === kind_of(item)) {
          const tile = old.tiles[j];
          if (item.icon !== was.icon) (tile.firstChild!.firstChild as HTMLImageElement).src = item.icon!;
          if (item.displayName !== was.displayName) {
            if (item.icon) (tile.firstChild!.firstChild as HTMLImageElement).alt = item.displayName;
            tile.lastChild!.textContent = item.displayName;
          }
          this.set_lines(tile, old.lines[j], lines[i]);
          if (cls !== old.classes[j]) tile.className = cls;
          tiles[i] = tile;
          from[i] = j;
          kept[j] = 1;
          continue;
        }
      }
      tiles[i] = this.build(item, lines[i], cls);
    }
    if (kept.indexOf(1) < 0) {
      const all = document.createDocumentFragment();
      for (const tile of tiles) all.appendChild(tile);
      this.grid.replaceChildren(all);
    } else {
      for (let j = 0; j < old.tiles.length; j++) if (!kept[j]) old.tiles[j].remove();
      const stay = staying(from);
      let next: HTMLElement | null = null;
      for (let i = n - 1; i >= 0; i--) {
        if (!stay[i]) this.grid.insertBefore(tiles[i], next);
        next = tiles[i];
      }
    }
    this.items = items;
    this.tiles = tiles;
    this.lines = lines;
    this.classes = classes;
    this.marks = marks;
    this.positions = null;
  }

  private mark(marks: TileMarks): void {
    const was = this.marks;
    if (
      marks.selected_path === was.selected_path &&
      marks.dragging_path === was.dragging_path &&
      marks.target_path === was.target_path
    )
      return;
    this.marks = marks;
    const at = this.index();
    const paths = [
      was.selected_path,
      was.dragging_path,
      was.target_path,
      marks.selected_path,
      marks.dragging_path,
      marks.target_path,
    ];
    for (const path of new Set(paths)) {
      if (path === null) continue;
      for (const i of at.get(path) ?? []) {
        const cls = tile_class(path, marks);
        if (cls === this.classes[i]) continue;
        this.tiles[i].className = cls;
        this.classes[i] = cls;
      }
    }
  }

  private watch_scale(): void {
    this.scale?.removeEventListener('change', this.on_scale);
    this.scale = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    this.scale.addEventListener('change', this.on_scale);
  }

  /** Marks the names again when the grid as laid out is not what they were marked for. */
  private check(): void {
    if (this.scale && !this.scale.matches) this.watch_scale();
    const first = this.tiles[0];
    if (!first) return;
    const now = name_box_now(this.grid, first);
    if (!now || (this.box && box_holds(this.box, now))) return;
    this.box = now;
    set_name_line(this.grid, now.line);
    const lines = name_lines(
      this.items.map((i) => i.displayName),
      now,
    );
    for (let i = 0; i < lines.length; i++) this.set_lines(this.tiles[i], this.lines[i], lines[i]);
    this.lines = lines;
  }
}
