import { lower_case } from './text';
import type { FileItem } from './types';

/** The key of a folder in customOrders: trailing separators removed, lower-cased. */
export function custom_order_key(folder_path: string): string {
  return lower_case(folder_path.replace(/[\\/]+$/, ''));
}

/** The items in display order: those named in the folder's entry by rank, then the rest as listed. */
export function reorder_by_custom_order(
  items: FileItem[],
  tab_path: string,
  orders: Record<string, string[]> | null | undefined,
): FileItem[] {
  if (!orders) return items;
  const entry = orders[custom_order_key(tab_path)];
  if (!entry || entry.length === 0) return items;
  const rank = new Map<string, number>();
  entry.forEach((name, index) => rank.set(lower_case(name), index));
  const ranked: { item: FileItem; rank: number }[] = [];
  const rest: FileItem[] = [];
  for (const item of items) {
    const r = rank.get(lower_case(item.name));
    if (r === undefined) rest.push(item);
    else ranked.push({ item, rank: r });
  }
  // Array.prototype.sort is stable, so equal ranks keep their listing order.
  ranked.sort((a, b) => a.rank - b.rank);
  return [...ranked.map((r) => r.item), ...rest];
}
