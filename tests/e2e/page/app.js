// The test page's own small client of the page protocol (not the product's):
// calls, answers and events over the preview's WebSocket, shown in a log and
// offered to the test as window.preview.
const state = document.getElementById('state');
const log = document.getElementById('log');
const socket = new WebSocket(`ws://${location.host}/ipc`);
const pending = new Map();
const events = [];
let next_id = 1;

function note(text, kind) {
  const item = document.createElement('li');
  item.textContent = text;
  if (kind) item.className = kind;
  log.appendChild(item);
}

const opened = new Promise((resolve, reject) => {
  socket.addEventListener('open', () => {
    state.textContent = 'open';
    state.className = 'open';
    resolve();
  });
  socket.addEventListener('close', () => {
    state.textContent = 'closed';
    state.className = 'closed';
    reject(new Error('closed'));
  });
});

socket.addEventListener('message', (message) => {
  const data = JSON.parse(message.data);
  if (typeof data.id === 'number' && pending.has(data.id)) {
    const call = pending.get(data.id);
    pending.delete(data.id);
    if ('err' in data) {
      note(`${call.cmd} → err ${JSON.stringify(data.err)}`, 'err');
      call.reject(data.err);
    } else {
      note(`${call.cmd} → ok ${JSON.stringify(data.ok).slice(0, 160)}`);
      call.resolve(data.ok);
    }
  } else if (typeof data.event === 'string') {
    events.push(data);
    note(`event ${data.event} ${JSON.stringify(data.payload)}`, 'event');
  }
});

async function invoke(cmd, args = {}) {
  await opened;
  const id = next_id++;
  return new Promise((resolve, reject) => {
    pending.set(id, { cmd, resolve, reject });
    socket.send(JSON.stringify({ id, cmd, args }));
  });
}

window.preview = { invoke, events, opened };
