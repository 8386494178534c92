// The one channel to the back end. Inside WebView2 the host provides
// `chrome.webview` (postMessage out, 'message' events in, objects already
// parsed); in the preview the page talks to the loopback host's WebSocket at
// /ipc on its own origin. Both carry the same JSON messages.

export interface HostWebView {
  postMessage(message: unknown): void;
  postMessageWithAdditionalObjects?(message: unknown, objects: ArrayLike<unknown>): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
  removeEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

export interface Transport {
  readonly kind: 'webview2' | 'websocket';
  send(message: object): void;
  // Files ride along so that WebView2 can hand the host their full paths.
  send_with_files?(message: object, files: ArrayLike<File>): void;
  on_message(handler: (message: unknown) => void): void;
  on_close(handler: (reason: string) => void): void;
}

export function host_webview(): HostWebView | undefined {
  const chrome = (window as { chrome?: { webview?: HostWebView } }).chrome;
  return chrome?.webview;
}

function webview2_transport(webview: HostWebView): Transport {
  return {
    kind: 'webview2',
    send: (message) => webview.postMessage(message),
    send_with_files: (message, files) => {
      if (webview.postMessageWithAdditionalObjects) webview.postMessageWithAdditionalObjects(message, files);
      else webview.postMessage(message);
    },
    on_message: (handler) => webview.addEventListener('message', (event) => handler(event.data)),
    on_close: () => {},
  };
}

function websocket_transport(url: string): Transport {
  const socket = new WebSocket(url);
  // Calls made before the socket is open wait here, in order.
  let queue: string[] | null = [];
  const close_handlers: ((reason: string) => void)[] = [];
  let closed = false;
  const close = (reason: string) => {
    if (closed) return;
    closed = true;
    queue = null;
    for (const handler of close_handlers) handler(reason);
  };
  socket.addEventListener('open', () => {
    for (const text of queue ?? []) socket.send(text);
    queue = null;
  });
  socket.addEventListener('close', () => close('IPC connection closed'));
  socket.addEventListener('error', () => close('IPC connection failed'));
  return {
    kind: 'websocket',
    send: (message) => {
      if (closed) throw new Error('IPC connection closed');
      const text = JSON.stringify(message);
      if (queue) queue.push(text);
      else socket.send(text);
    },
    on_message: (handler) =>
      socket.addEventListener('message', (event) => {
        if (typeof event.data !== 'string') return;
        let message: unknown;
        try {
          message = JSON.parse(event.data);
        } catch {
          return;
        }
        handler(message);
      }),
    on_close: (handler) => {
      if (closed) handler('IPC connection closed');
      else close_handlers.push(handler);
    },
  };
}

export function open_transport(): Transport {
  const webview = host_webview();
  if (webview) return webview2_transport(webview);
  return websocket_transport(`ws://${location.host}/ipc`);
}
