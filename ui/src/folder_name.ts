/** A tab's name for a folder path: its last component, trailing separators removed (D:\ gives D:). */
export function folder_base_name(path: string): string {
  const segments = path.replace(/[\\/]+$/, '').split(/[\\/]/);
  const last = segments[segments.length - 1];
  return last === '' ? path : last;
}

/** Ids of tabs made by the page: "tab-" and the time in milliseconds since the epoch. */
export function new_tab_id(now: number = Date.now()): string {
  return `tab-${now}`;
}
