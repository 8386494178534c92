import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Panel } from '../panel';
import { TileList } from '../tile_list';
import type { FileItem } from '../types';

interface Props {
  items: FileItem[];
  selected_path: string | null;
  /** Where a tile drag's marks are read, and where the grid's tiles are found. */
  panel: Pick<Panel, 'state' | 'subscribe' | 'tile_list'>;
  on_click: (item: FileItem) => void;
  on_double_click: (item: FileItem) => void;
  on_menu: (item: FileItem, x: number, y: number) => void;
}

/**
 * The grid of tiles. Its tiles are kept by a TileList, before the browser
 * draws. A tile drag's marks change with the pointer, so the grid follows
 * them as the state changes, without a drawing of the panel. One set of
 * handlers on the grid serves every tile, calling this drawing's handlers.
 */
export function TileGrid({ items, selected_path, panel, ...handlers }: Props) {
  const grid = useRef<HTMLDivElement>(null);
  const list = useRef<TileList | null>(null);
  useLayoutEffect(() => {
    const tiles = new TileList(grid.current!);
    list.current = tiles;
    panel.tile_list.current = tiles;
    return () => {
      if (panel.tile_list.current === tiles) panel.tile_list.current = null;
      tiles.dispose();
    };
  }, [panel]);
  useLayoutEffect(() => {
    const show = () => {
      const drag = panel.state.tile_drag?.active ? panel.state.tile_drag : null;
      list.current!.show(items, {
        selected_path,
        dragging_path: drag?.item.path ?? null,
        target_path: drag?.targetPath ?? null,
      });
    };
    show();
    return panel.subscribe(show);
  }, [items, selected_path, panel]);

  const item_of = (event: Event) => (event.target instanceof Element ? list.current?.item_of(event.target) : undefined);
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
    />
  );
}
