// Presses on an element that itself carries the drag-region attribute move
// the window, or toggle maximize on the second press of a double click.
// Presses on elements inside it do nothing, so controls can sit in a region.

export const DRAG_REGION_ATTRIBUTE = 'data-tidora-drag-region';

export function drag_region_command(target: EventTarget | null, button: number, detail: number): string | null {
  if (!(target instanceof Element) || button !== 0) return null;
  const value = target.getAttribute(DRAG_REGION_ATTRIBUTE);
  if (value === null || value === 'false') return null;
  if (detail === 1) return 'plugin:window|start_dragging';
  if (detail === 2) return 'plugin:window|internal_toggle_maximize';
  return null;
}

export function install_drag_regions(send: (cmd: string) => void): void {
  if (typeof document === 'undefined') return;
  document.addEventListener('mousedown', (event) => {
    const cmd = drag_region_command(event.target, event.button, event.detail);
    if (!cmd) return;
    event.preventDefault();
    send(cmd);
  });
}
