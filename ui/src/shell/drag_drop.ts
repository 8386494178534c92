// Under WebView2 the drag of files from the shell reaches only the page's DOM;
// the page reports it to the host, which knows the dropped files' full paths
// (see the protocol note in index.ts).

import type { Transport } from './transport';

function carries_files(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function forward_webview_drags(transport: Transport, event_name: string): void {
  const report = (type: string, event: DragEvent, files?: FileList) => {
    const message = { event: event_name, payload: { type, paths: [], position: { x: event.clientX, y: event.clientY } } };
    if (files && files.length > 0 && transport.send_with_files) transport.send_with_files(message, files);
    else transport.send(message);
  };
  // relatedTarget is null only when the pointer crosses the window's own edge;
  // moves between the page's elements fire enter/leave pairs that are not ours.
  window.addEventListener('dragenter', (event) => {
    if (!carries_files(event)) return;
    event.preventDefault();
    if (event.relatedTarget === null) report('enter', event);
  });
  window.addEventListener('dragover', (event) => {
    if (!carries_files(event)) return;
    event.preventDefault();
    report('over', event);
  });
  window.addEventListener('dragleave', (event) => {
    if (!carries_files(event)) return;
    if (event.relatedTarget === null) report('leave', event);
  });
  window.addEventListener('drop', (event) => {
    if (!carries_files(event)) return;
    event.preventDefault();
    report('drop', event, event.dataTransfer?.files);
  });
}
