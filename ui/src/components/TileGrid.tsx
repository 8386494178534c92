import { Component } from 'preact';
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { mark_name_lines } from '../name_lines';
import type { FileItem } from '../types';
import { FileTile } from './FileTile';

interface Handlers {
  on_click: (item: FileItem) => void;
  on_double_click: (item: FileItem) => void;
  on_menu: (item: FileItem, x: number, y: number) => void;
}

interface Props extends Handlers {
  items: FileItem[];
  selected_path: string | null;
  dragging_path: string | null;
  target_path: string | null;
}

interface TileProps {
  item: FileItem;
  selected: boolean;
  dragging: boolean;
  drop_target: boolean;
}

/** A tile that draws again only when its own item or marks change. */
class StillTile extends Component<TileProps> {
  shouldComponentUpdate(next: TileProps) {
    const p = this.props;
    return next.item !== p.item || next.selected !== p.selected || next.dragging !== p.dragging || next.drop_target !== p.drop_target;
  }
  render(props: TileProps) {
    return FileTile(props); // no component of its own: one per tile is enough
  }
}

function Tiles({ items, selected_path, dragging_path, target_path }: Omit<Props, keyof Handlers>) {
  return (
    <>
      {items.map((item) => (
        <StillTile
          key={item.path}
          item={item}
          selected={item.path === selected_path}
          dragging={item.path === dragging_path}
          drop_target={item.path === target_path}
        />
      ))}
    </>
  );
}

/**
 * The grid of tiles. The panel redraws at every pointer move of a drag; the
 * grid redraws only when the items, the selection or a drag mark change, and
 * then only the tiles whose marks changed, so a move over many tiles stays
 * cheap. One set of handlers on the grid serves every tile: a tile is found
 * by its data-file-path, and the handlers of this drawing are called.
 */
export function TileGrid({ items, selected_path, dragging_path, target_path, ...handlers }: Props) {
  const grid = useRef<HTMLDivElement>(null);
  const by_path = useMemo(() => new Map(items.map((item) => [item.path, item])), [items]);
  const item_of = (event: Event) => {
    const tile = event.target instanceof Element ? event.target.closest('[data-file-path]') : null;
    return tile ? by_path.get(tile.getAttribute('data-file-path')!) : undefined;
  };

  // Each tile's name lines, before the browser draws the grid, and again
  // whenever the columns change width (window size, icon size) or the
  // display's scale changes. The first tile's own box is laid out even off
  // screen, so it shows every change of width.
  useLayoutEffect(() => {
    const element = grid.current;
    const first = element?.firstElementChild;
    if (!element || !first) return;
    const names = items.map((item) => item.displayName);
    const mark = () => mark_name_lines(element, names);
    mark();
    const observer = new ResizeObserver(mark);
    observer.observe(first);
    const scale = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    scale.addEventListener('change', mark);
    return () => {
      observer.disconnect();
      scale.removeEventListener('change', mark);
    };
  }, [items]);

  const tiles = useMemo(
    () => <Tiles items={items} selected_path={selected_path} dragging_path={dragging_path} target_path={target_path} />,
    [items, selected_path, dragging_path, target_path],
  );
  return (
    <div
      class="file-grid"
      ref={grid}
      onClick={(e) => {
        const item = item_of(e);
        if (!item) return; // the grid's gaps: on to the body
        e.stopPropagation();
        handlers.on_click(item);
      }}
      onDblClick={(e) => {
        const item = item_of(e);
        if (item) handlers.on_double_click(item);
      }}
      onContextMenu={(e) => {
        const item = item_of(e);
        if (!item) return;
        e.preventDefault();
        e.stopPropagation();
        handlers.on_menu(item, e.clientX, e.clientY);
      }}
    >
      {tiles}
    </div>
  );
}
