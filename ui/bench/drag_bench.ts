// Script time of one pointer move during an active tile drag, in Chromium,
// with 200, 2,000 (goal: under 8 ms) and 10,000 tiles, off-screen tiles
// skipping their layout and paint as the page draws them; and each against
// one bare getBoundingClientRect pass over the same tiles (goal: at most 1.1).
//
// Per move, in the page: from a capturing window listener, which runs before
// any other, to a window listener added after the page's own, by which time
// the page has measured every tile, chosen the target and redrawn (the
// redraw runs as a microtask of its handler). Cross-check: Chromium's own
// ScriptDuration over all moves, divided by their number. For the ratio, in
// the same page: the bare cost of one getBoundingClientRect per tile, the
// measurement that every move has to make. The machine's load varies, so
// each figure is the fastest of a few rounds.
//
// Run: npm run build && npm run bench

import type { Page } from 'playwright-core';
import { DESKTOP, FakeBackend, make_config, make_items, open_panel, start_harness, type Harness } from '../tests/page/harness';

const MOVES = 300;

async function measure(h: Harness, tiles: number) {
  const items = make_items(DESKTOP, tiles);
  const backend = new FakeBackend({ get_config: () => make_config(), list_folder: () => items });
  const { page, context } = await open_panel(h, backend);
  await page.locator('.file-tile').nth(tiles - 1).waitFor({ state: 'attached' });
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');

  const first = (await page.locator('.file-tile').first().boundingBox())!;
  const [x0, y0] = [first.x + first.width / 2, first.y + first.height / 2];
  await page.mouse.move(x0, y0);
  await page.mouse.down();
  await page.mouse.move(x0 + 20, y0 + 20, { steps: 2 });
  if ((await page.locator('.drag-ghost-tile').count()) !== 1) throw new Error('the drag did not start');
  await install_timer(page);

  const script_before = await script_seconds(cdp);
  // A zigzag over the visible grid, so that the target keeps changing.
  for (let i = 0; i < MOVES; i++) {
    const x = 20 + ((i * 37) % 440);
    const y = 60 + ((Math.floor(i / 12) * 53) % 560);
    await page.mouse.move(x, y);
  }
  const script_after = await script_seconds(cdp);
  const times: number[] = await page.evaluate(() => (window as any).__move_ms);
  const targets = await page.evaluate(() => (window as any).__targets as number);
  const bare = await page.evaluate(() => {
    const tiles = [...document.querySelectorAll('.file-tile')];
    const runs: number[] = [];
    let sink = 0;
    for (let r = 0; r < 20; r++) {
      const start = performance.now();
      for (const tile of tiles) sink += tile.getBoundingClientRect().left;
      runs.push(performance.now() - start);
    }
    (window as any).__sink = sink;
    return runs.sort((a, b) => a - b)[10];
  });
  await page.mouse.up();
  await context.close();
  if (times.length < MOVES * 0.9) throw new Error(`only ${times.length} of ${MOVES} moves were seen`);
  times.sort((a, b) => a - b);
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return {
    tiles,
    moves: times.length,
    targets,
    median: times[Math.floor(times.length / 2)],
    p95: times[Math.floor(times.length * 0.95)],
    max: times[times.length - 1],
    mean,
    bare,
    chromium_script: ((script_after - script_before) * 1000) / times.length,
  };
}

async function install_timer(page: Page) {
  await page.evaluate(() => {
    const w = window as any;
    w.__move_ms = [];
    w.__targets = 0;
    let start = 0;
    let target: string | null = null;
    window.addEventListener('pointermove', () => (start = performance.now()), { capture: true });
    window.addEventListener('pointermove', () => {
      w.__move_ms.push(performance.now() - start);
      const now = document.querySelector('.drop-target')?.getAttribute('data-file-path') ?? null;
      if (now !== target) w.__targets++;
      target = now;
    });
  });
}

async function script_seconds(cdp: { send(method: 'Performance.getMetrics'): Promise<{ metrics: { name: string; value: number }[] }> }) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'ScriptDuration')!.value;
}

const f = (ms: number) => `${ms.toFixed(2)} ms`;

const ROUNDS = 3;
type Figures = Awaited<ReturnType<typeof measure>>;
const fastest = (runs: Figures[]) => runs.reduce((a, b) => (b.median < a.median ? b : a));

const h = await start_harness();
try {
  const SIZES = [200, 2000, 10000];
  const runs: Record<number, Figures[]> = { 200: [], 2000: [], 10000: [] };
  for (let round = 0; round < ROUNDS; round++) for (const tiles of SIZES) runs[tiles].push(await measure(h, tiles));
  const [small, large] = [fastest(runs[200]), fastest(runs[2000])];
  for (const r of SIZES.map((t) => fastest(runs[t]))) {
    console.log(
      `${r.tiles} tiles, ${r.moves} moves (${r.targets} target changes): per move median ${f(r.median)}, ` +
        `mean ${f(r.mean)}, p95 ${f(r.p95)}, max ${f(r.max)}; Chromium ScriptDuration per move ${f(r.chromium_script)}; ` +
        `bare getBoundingClientRect of every tile ${f(r.bare)} (move / bare ${(r.median / r.bare).toFixed(2)})`,
    );
  }
  console.log(`medians of ${ROUNDS} rounds: ${SIZES.map((t) => `${t}: ${runs[t].map((r) => f(r.median)).join(', ')}`).join('; ')}`);
  console.log(`2000 / 200 tiles, median: ${(large.median / small.median).toFixed(1)}x; goal for 2000: under 8 ms; move / bare: at most 1.1`);
} finally {
  await h.close();
}
