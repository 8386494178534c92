// The page's cost of a large folder, in Chromium: from the arrival of the
// list_folder answer to the end of the first frame that shows the tiles, for
// 2,000 and 10,000 tiles, against a bare grid in the same run: the same
// stylesheet and element tree built in one go from the same answer (parsed,
// written as one HTML text, set as the body's contents), with every tile laid
// out and painted as a grid without off-screen skipping does (goals: at most
// 0.7 of the bare grid at 2,000 and 0.6 at 10,000).
//
// The answer is realistic: every item has a 48 x 48 PNG icon, one of 50, as
// the back end's icon cache hands them out. It reaches the page's socket
// listeners from within the page (a copy of a large message crossing the
// browser's DevTools connection would hold up the page's next frame, which no
// WebView2 host does), and its arrival is that message event's start. The
// time until the frame includes the wait for it. The end of the frame is the first
// task after the animation frame that follows the tiles' insertion: by then
// the frame's style, layout and paint have run on the main thread. The split
// comes from Chromium's trace of the same interval (self times of the main
// thread's events): parse (the answer's JSON.parse, and the HTML for the bare
// grid), script, style, layout, paint (pre-paint, paint, layerize). Each
// figure is the fastest of a few rounds, since the machine's load varies.
//
// Run: npm run build && npm run bench

import type { Browser, Page } from 'playwright-core';
import { deflateSync, crc32 } from 'node:zlib';
import { DESKTOP, FakeBackend, make_config, make_item, start_harness, type Harness } from '../tests/page/harness';

const ROUNDS = 3;
const SIZES = [2000, 10000];
const VIEWPORT = { width: 476, height: 680 };

function png_chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
  return Buffer.concat([head, data, crc]);
}

/** A 48 x 48 RGBA icon as the back end encodes them: a shaded sheet with some texture. */
function png_icon(seed: number): string {
  const size = 48;
  const rows: Buffer[] = [];
  let noise = seed * 7919 + 17;
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      noise = (noise * 1103515245 + 12345) & 0x7fffffff;
      const inside = x > 5 && x < 42 && y > 3 && y < 45;
      const o = 1 + x * 4;
      row[o] = (seed * 37 + x * 3) & 255;
      row[o + 1] = (seed * 91 + y * 4) & 255;
      row[o + 2] = (200 + (noise & 15)) & 255;
      row[o + 1] ^= (noise >> 9) & 3;
      row[o + 3] = inside ? 255 : 0;
    }
    // The Sub filter, as an encoder's adaptive filtering picks for such rows.
    row[0] = 1;
    for (let i = row.length - 1; i > 4; i--) row[i] = (row[i] - row[i - 4]) & 255;
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    png_chunk('IHDR', header),
    png_chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 3 })),
    png_chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}

const ICONS = Array.from({ length: 50 }, (_, i) => png_icon(i));

function answer_items(count: number) {
  return Array.from({ length: count }, (_, i) => {
    const dir = i % 40 === 0;
    const name = dir ? `文件夹 ${i + 1}` : `Report ${i + 1} draft.x${i % 50}`;
    return make_item(DESKTOP, name, { isDir: dir, extension: dir ? '' : `x${i % 50}`, icon: ICONS[dir ? 49 : i % 50] });
  });
}

// In the page before its own scripts: the arrival of the large answer, the
// time spent in JSON.parse of large texts, and the end of the first frame
// after the first tile appears.
function probe() {
  const w = window as any;
  w.__probe = { arrival: 0, parse: 0, end: 0 };
  const parse = JSON.parse;
  JSON.parse = function (text: string, reviver?: any) {
    if (typeof text !== 'string' || text.length < 100000) return parse(text, reviver);
    const start = performance.now();
    try {
      return parse(text, reviver);
    } finally {
      w.__probe.parse += performance.now() - start;
    }
  } as typeof JSON.parse;
  // The page's own socket, and the id of its list_folder call: the answer is
  // handed to the socket's listeners in the page itself, so that no copy of
  // it crosses the browser's DevTools connection while the bench measures.
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data: any) {
    if (typeof data === 'string' && data.includes('"list_folder"')) w.__list_id = JSON.parse(data).id;
    return send.call(this, data);
  };
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, fn: any, options?: any) {
    if (type !== 'message') return add.call(this, type, fn, options);
    w.__socket = this;
    return add.call(
      this,
      type,
      (e: Event) => {
        const data = (e as MessageEvent).data;
        if (typeof data === 'string' && data.length > 100000) w.__probe.arrival = performance.now();
        fn.call(this, e);
      },
      options,
    );
  } as typeof WebSocket.prototype.addEventListener;
  w.__frame_after_tiles = () =>
    new Promise<void>((resolve) => {
      const seen = () => {
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => {
            w.__probe.end = performance.now();
            resolve();
          };
          channel.port2.postMessage(0);
        });
      };
      if (document.querySelector('.file-tile')) return seen();
      const observer = new MutationObserver(() => {
        if (!document.querySelector('.file-tile')) return;
        observer.disconnect();
        seen();
      });
      observer.observe(document, { childList: true, subtree: true });
    });
}

interface Split {
  total: number;
  parse: number;
  script: number;
  style: number;
  layout: number;
  paint: number;
  other: number;
}

const CATEGORY: Record<string, keyof Split> = {
  ParseHTML: 'parse',
  FunctionCall: 'script',
  EvaluateScript: 'script',
  RunMicrotasks: 'script',
  TimerFire: 'script',
  FireAnimationFrame: 'script',
  EventDispatch: 'script',
  'v8.run': 'script',
  'V8.Execute': 'script',
  'v8.compile': 'script',
  UpdateLayoutTree: 'style',
  RecalculateStyles: 'style',
  ParseAuthorStyleSheet: 'style',
  Layout: 'layout',
  PrePaint: 'paint',
  Paint: 'paint',
  PaintImage: 'paint',
  Layerize: 'paint',
  UpdateLayer: 'paint',
  'Decode Image': 'paint',
};

/** Self times of the renderer main thread's events inside [from, to] (trace microseconds). */
function split_of(traceEvents: any[], from_us: number, to_us: number): Omit<Split, 'total' | 'parse'> & { parse_html: number } {
  const main = traceEvents.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');

  const events = traceEvents
    .filter((e) => e.ph === 'X' && main && e.pid === main.pid && e.tid === main.tid && e.ts >= from_us && e.ts <= to_us)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const sums: Record<string, number> = { script: 0, style: 0, layout: 0, paint: 0, other: 0, parse: 0 };
  const stack: { end: number; name: string; self: number }[] = [];

  const close = (until: number) => {
    while (stack.length && stack[stack.length - 1].end <= until) {
      const done = stack.pop()!;
      sums[CATEGORY[done.name] ?? 'other'] += done.self;

    }
  };
  for (const e of events) {
    close(e.ts);

    const dur = e.dur ?? 0;
    if (stack.length) stack[stack.length - 1].self -= dur;
    stack.push({ end: e.ts + dur, name: e.name, self: dur });
  }
  close(Infinity);

  const ms = (us: number) => us / 1000;
  return {
    script: ms(sums.script),
    style: ms(sums.style),
    layout: ms(sums.layout),
    paint: ms(sums.paint),
    other: ms(sums.other),
    parse_html: ms(sums.parse),
  };
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8'];

async function traced(browser: Browser, page: Page, run: () => Promise<void>): Promise<Split> {
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  // One mark ties the page's clock to the trace's.
  const clock = await page.evaluate(() => {
    console.timeStamp('bench-clock');
    return performance.now();
  });
  await run();

  const trace = await browser.stopTracing();

  const probe = await page.evaluate(() => (window as any).__probe as { arrival: number; parse: number; end: number });
  const { traceEvents } = JSON.parse(trace.toString('utf8')) as { traceEvents: any[] };
  const mark = traceEvents.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'bench-clock');
  if (!mark) throw new Error('the trace holds no clock mark');
  const offset_us = mark.ts - clock * 1000;
  const split = split_of(traceEvents, probe.arrival * 1000 + offset_us, probe.end * 1000 + offset_us);
  return {
    total: probe.end - probe.arrival,
    parse: probe.parse + split.parse_html,
    script: Math.max(0, split.script - probe.parse),
    style: split.style,
    layout: split.layout,
    paint: split.paint,
    other: split.other,
  };
}

async function open(h: Harness, backend: FakeBackend, bare: boolean): Promise<Page> {
  h.backend = backend;
  const context = await h.browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await page.addInitScript(probe);

  if (bare) await page.route('**/*.js', (route) => route.fulfill({ body: '', contentType: 'text/javascript' }));
  await page.goto(h.url);
  return page;
}

async function measure_page(h: Harness, count: number): Promise<Split> {
  const items = answer_items(count);
  const backend = new FakeBackend({ get_config: () => make_config(), list_folder: () => new Promise(() => {}) });
  const page = await open(h, backend, false);
  await page.waitForSelector('.tidora-shell');

  await backend.called('list_folder');
  const id = await page.evaluate(() => (window as any).__list_id as number);
  await page.evaluate((text) => ((window as any).__answer = text), JSON.stringify({ id, ok: items }));
  const split = await traced(h.browser, page, () =>
    page.evaluate(
      () =>
        new Promise<void>((done) =>
          setTimeout(() => {
            const w = window as any;
            w.__frame_after_tiles().then(done);
            w.__socket.dispatchEvent(new MessageEvent('message', { data: w.__answer }));
          }),
        ),
    ),
  );
  if ((await page.locator('.file-tile').count()) !== count) throw new Error('not every tile was drawn');
  await page.context().close();
  return split;
}

async function measure_bare(h: Harness, count: number): Promise<Split> {
  const text = JSON.stringify(answer_items(count));
  const page = await open(h, new FakeBackend(), true);
  await page.waitForSelector('#root', { state: 'attached' });
  await page.evaluate((t) => ((window as any).__answer = t), text);
  const split = await traced(h.browser, page, async () => {
    await page.evaluate(() => new Promise<void>((done) => setTimeout(() => {
      const w = window as any;
      const shown = w.__frame_after_tiles();
      w.__probe.arrival = performance.now();
      const items = JSON.parse(w.__answer) as { path: string; displayName: string; icon: string }[];
      const esc = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
      let html =
        '<style>.file-tile{content-visibility:visible!important}</style>' +
        '<div class="tidora-shell" style="--tidora-opacity:0.42;--icon-size:44px"><header class="tidora-header"></header>' +
        '<main class="tidora-body"><div class="file-grid">';
      for (const item of items)
        html +=
          `<div class="file-tile" data-file-path="${esc(item.path)}" title="${esc(item.path)}">` +
          `<div class="file-icon-wrap"><img class="file-icon-img" src="${item.icon}" alt="${esc(item.displayName)}" draggable="false"></div>` +
          `<span class="file-name">${esc(item.displayName)}</span></div>`;
      html += '</div></main></div>';
      document.getElementById('root')!.innerHTML = html;
      shown.then(done);
    })));
  });
  await page.context().close();
  return split;
}

const f = (ms: number) => `${ms.toFixed(0)} ms`;
const describe = (s: Split) =>
  `${f(s.total)} (parse ${f(s.parse)}, script ${f(s.script)}, style ${f(s.style)}, layout ${f(s.layout)}, paint ${f(s.paint)}, other ${f(s.other)})`;
const fastest = (runs: Split[]) => runs.reduce((a, b) => (b.total < a.total ? b : a));

const h = await start_harness();
try {
  const icon_bytes = ICONS.reduce((n, icon) => n + icon.length, 0) / ICONS.length;
  console.log(`icons: ${ICONS.length} PNG data URLs of ${icon_bytes.toFixed(0)} characters on average`);
  for (const count of SIZES) {
    const page_runs: Split[] = [];
    const bare_runs: Split[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      page_runs.push(await measure_page(h, count));
      bare_runs.push(await measure_bare(h, count));
    }
    const [p, b] = [fastest(page_runs), fastest(bare_runs)];
    const goal = count <= 2000 ? 0.7 : 0.6;
    console.log(`${count} tiles, answer to first frame with tiles (fastest of ${ROUNDS}):`);
    console.log(`  page      ${describe(p)}`);
    console.log(`  bare grid ${describe(b)}`);
    console.log(`  page / bare grid: ${(p.total / b.total).toFixed(2)} (goal <= ${goal})`);
  }
} finally {
  await h.close();
}
