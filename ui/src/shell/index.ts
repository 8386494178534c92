/**
 * Page-side client of the window shell: the only code of the page that touches
 * the transport (WebView2's chrome.webview, or the preview's WebSocket at
 * ws://<host>/ipc). No global API object is installed.
 *
 * Protocol, one JSON object per message:
 *   call    page → host  {"id": n, "cmd": name, "args": object}
 *   answer  host → page  {"id": n, "ok": value} or {"id": n, "err": text}, exactly one per call
 *   event   host → page  {"event": name, "payload": value}
 *
 * Shell operations are calls too, named "plugin:<group>|<operation>":
 *   plugin:window|start_dragging            {}                   left press on a drag region
 *   plugin:window|internal_toggle_maximize  {}                   double press on a drag region
 *   plugin:window|start_resize_dragging     {"direction": d}     d: North South West East
 *                                                                NorthWest NorthEast SouthWest SouthEast
 *   plugin:dialog|open                      {"directory": true, "multiple": false, "title": text}
 *                                           answers the chosen folder's path, or null when cancelled
 *
 * Events: the host pushes every event it emits to the page; listen() only
 * keeps the page's own list of handlers and sends nothing.
 *
 * File drag-and-drop: the host pushes the event "tidora://drag-drop" with the
 * payload {"type": "enter"|"over"|"drop"|"leave", "paths": [text], "position": {"x": n, "y": n}}
 * (full paths of the dragged items for enter and drop, [] otherwise; position
 * in CSS px of the viewport). Under WebView2 the host cannot watch the drag
 * itself, so the page reports it: for each drag of files over the window it
 * posts the non-call message {"event": "tidora://drag-drop", "payload": {"type", "paths": [], "position"}},
 * the drop with the dropped File objects attached through
 * postMessageWithAdditionalObjects; the host puts the attached files' full
 * paths into "paths" and pushes the message back as the event.
 */

import { install_drag_regions } from './drag_region';
import { forward_webview_drags } from './drag_drop';
import { open_transport, type Transport } from './transport';

export { DRAG_REGION_ATTRIBUTE } from './drag_region';

export const DRAG_DROP_EVENT = 'tidora://drag-drop';

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'West'
  | 'East'
  | 'NorthWest'
  | 'NorthEast'
  | 'SouthWest'
  | 'SouthEast';

export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

type Pending = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export interface Shell {
  /** Calls a command or shell operation; rejects with the host's error text. */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Calls `handler` with the payload of every emission of `event`; returns the unsubscribe. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  /** The folder picker: one folder; answers its path, or null when cancelled. */
  openFolderDialog(options: { title: string }): Promise<string | null>;
  onDragDropEvent(handler: (event: DragDropEvent) => void): () => void;
}

/**
 * The page's one client of the window shell, made by the app at start: it
 * opens the transport on its first call or subscription and, from its
 * creation, watches presses on drag regions for the page's life.
 */
export function create_shell(): Shell {
  let transport: Transport | null = null;
  let next_id = 1;
  let closed_reason: string | null = null;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const receive = (message: unknown): void => {
    if (typeof message !== 'object' || message === null) return;
    const m = message as Record<string, unknown>;
    if (typeof m.id === 'number') {
      const call = pending.get(m.id);
      if (!call) return;
      pending.delete(m.id);
      if ('err' in m) call.reject(m.err);
      else call.resolve(m.ok === undefined ? null : m.ok);
    } else if (typeof m.event === 'string') {
      for (const handler of [...(listeners.get(m.event) ?? [])]) handler(m.payload);
    }
  };

  const connect = (): Transport => {
    if (transport) return transport;
    const opened = open_transport();
    transport = opened;
    opened.on_message(receive);
    opened.on_close((reason) => {
      closed_reason = reason;
      for (const call of pending.values()) call.reject(reason);
      pending.clear();
    });
    if (opened.kind === 'webview2') forward_webview_drags(opened, DRAG_DROP_EVENT);
    return opened;
  };

  const invoke = <T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const channel = connect();
    if (closed_reason !== null) return Promise.reject(closed_reason);
    const id = next_id++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      try {
        channel.send({ id, cmd, args });
      } catch (error) {
        pending.delete(id);
        reject(error instanceof Error ? error.message : String(error));
      }
    });
  };

  const listen = <T = unknown>(event: string, handler: (payload: T) => void): (() => void) => {
    connect();
    const wrapped = (payload: unknown) => handler(payload as T);
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(wrapped);
    return () => {
      set.delete(wrapped);
    };
  };

  install_drag_regions((cmd) => {
    invoke(cmd).catch(() => {});
  });

  return {
    invoke,
    listen,
    startResizeDragging: (direction) => invoke<void>('plugin:window|start_resize_dragging', { direction }),
    openFolderDialog: (options) =>
      invoke<string | null>('plugin:dialog|open', { directory: true, multiple: false, title: options.title }),
    onDragDropEvent: (handler) => listen<DragDropEvent>(DRAG_DROP_EVENT, handler),
  };
}
