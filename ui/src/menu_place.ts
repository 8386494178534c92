// Menus are moved in from the right and bottom edges only; there is no lower bound.

export function place_tab_menu(x: number, y: number, inner_width: number, inner_height: number) {
  return { left: Math.min(x, inner_width - 190), top: Math.min(y, inner_height - 160) };
}

export function place_item_menu(x: number, y: number, inner_width: number, inner_height: number) {
  return { x: Math.min(x, inner_width - 190), y: Math.min(y, inner_height - 170) };
}
