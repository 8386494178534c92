import { Component } from 'preact';
import { useMemo, useRef, useState } from 'preact/hooks';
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

interface TileProps extends Handlers {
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
    return <FileTile {...props} />;
  }
}

function Tiles({ items, selected_path, dragging_path, target_path, handlers }: Omit<Props, keyof Handlers> & { handlers: Handlers }) {
  return (
    <div class="file-grid">
      {items.map((item) => (
        <StillTile
          key={item.path}
          item={item}
          selected={item.path === selected_path}
          dragging={item.path === dragging_path}
          drop_target={item.path === target_path}
          {...handlers}
        />
      ))}
    </div>
  );
}

/**
 * The grid of tiles. The panel redraws at every pointer move of a drag; the
 * grid redraws only when the items, the selection or a drag mark change, and
 * then only the tiles whose marks changed, so a move over 2,000 tiles stays
 * cheap. The handlers, new at every drawing, are called through a ref.
 */
export function TileGrid({ items, selected_path, dragging_path, target_path, ...handlers }: Props) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const [stable] = useState<Handlers>(() => ({
    on_click: (item) => latest.current.on_click(item),
    on_double_click: (item) => latest.current.on_double_click(item),
    on_menu: (item, x, y) => latest.current.on_menu(item, x, y),
  }));
  return useMemo(
    () => (
      <Tiles
        items={items}
        selected_path={selected_path}
        dragging_path={dragging_path}
        target_path={target_path}
        handlers={stable}
      />
    ),
    [items, selected_path, dragging_path, target_path],
  );
}
