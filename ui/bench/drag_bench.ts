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
// measurement that every move has to make, taken as a task of its own after
// every tenth move's frame, as a move finds the page, so that moves and bare
// passes also meet the same load; the ratio is that of the two medians in
// each round. Printed beside it: the pass repeated twenty times in a row,
// which runs warmer than any single pass. The page is cross-origin isolated
// for timers of a few microseconds. The machine's load varies, so each
// figure is the fastest of a few rounds, and the ratio the median of them.
//
// Run: npm run build && npm run bench

import type { Page } from 'playwright-core';
import { DESKTOP, FakeBackend, make_config, make_items, open_panel, start_harness, type Harness } from '../tests/page/harness';

const MOVES = 300;

async function measure(h: Harness, tiles: number) {
  const items = make_items(DESKTOP, tiles);
  const backend = new FakeBackend({ get_config: () => make_config(), list_folder: () => items });
  const { page, context } = await open_panel(h, backend);
  if (!(await page.evaluate(() => crossOriginIsolated))) throw new Error('the page is not cross-origin isolated');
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
  const bare: number[] = [];
  for (let i = 0; i < MOVES; i++) {
    const x = 20 + ((i * 37) % 440);
    const y = 60 + ((Math.floor(i / 12) * 53) % 560);
    await page.mouse.move(x, y);
    if (i % 10 === 9) bare.push(await bare_pass(page));
  }
  const script_after = await script_seconds(cdp);
  // For comparison: the same pass twenty times in a row, the median; caches
  // and the processor warm to the loop, which neither a move nor a single
  // pass finds in its own task.
  const warm = await page.evaluate(() => {
    const runs = Array.from({ length: 20 }, () => (window as any).__bare() as number);
    return runs.sort((a, b) => a - b)[10];
  });
  const times: number[] = await page.evaluate(() => (window as any).__move_ms);
  const targets = await page.evaluate(() => (window as any).__targets as number);
  await page.mouse.up();
  await context.close();
  if (times.length < MOVES * 0.9) throw new Error(`only ${times.length} of ${MOVES} moves were seen`);
  times.sort((a, b) => a - b);
  const sum = (list: number[]) => list.reduce((a, b) => a + b, 0);
  const mean = sum(times) / times.length;
  const median = times[Math.floor(times.length / 2)];
  // The bare passes ran as script in the page too.
  const bare_ms = sum(bare);
  bare.sort((a, b) => a - b);
  return {
    tiles,
    moves: times.length,
    targets,
    median,
    p95: times[Math.floor(times.length * 0.95)],
    max: times[times.length - 1],
    mean,
    bare: bare[Math.floor(bare.length / 2)],
    ratio: median / bare[Math.floor(bare.length / 2)],
    warm,
    chromium_script: ((script_after - script_before) * 1000 - bare_ms) / times.length,
  };
}

/**
 * One getBoundingClientRect of every tile, once the frame after the last move
 * has run, so that layout is up to date; by one function kept in the page,
 * which warms up as the page's own move does.
 */
function bare_pass(page: Page): Promise<number> {
  return page.evaluate(() => new Promise<number>((done) => requestAnimationFrame(() => setTimeout(() => done((window as any).__bare())))));
}

async function install_timer(page: Page) {
  await page.evaluate(() => {
    const w = window as any;
    w.__bare = () => {
      const tiles = document.querySelectorAll('.file-tile');
      let sink = 0;
      const start = performance.now();
      for (let i = 0; i < tiles.length; i++) sink += tiles[i].getBoundingClientRect().left;
      const ms = performance.now() - start;
      w.__sink = sink;
      return ms;
    };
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

const f = (ms: number) => `${ms.toFixed(3)} ms`;

const ROUNDS = 3;
type Figures = Awaited<ReturnType<typeof measure>>;
const fastest = (runs: Figures[]) => runs.reduce((a, b) => (b.median < a.median ? b : a));

const h = await start_harness({ isolated: true });
try {
  const SIZES = [200, 2000, 10000];
  const runs: Record<number, Figures[]> = { 200: [], 2000: [], 10000: [] };
  for (let round = 0; round < ROUNDS; round++) for (const tiles of SIZES) runs[tiles].push(await measure(h, tiles));
  const [small, large] = [fastest(runs[200]), fastest(runs[2000])];
  for (const r of SIZES.map((t) => fastest(runs[t]))) {
    console.log(
      `${r.tiles} tiles, ${r.moves} moves (${r.targets} target changes): per move median ${f(r.median)}, ` +
        `mean ${f(r.mean)}, p95 ${f(r.p95)}, max ${f(r.max)}; Chromium ScriptDuration per move ${f(r.chromium_script)}; ` +
        `bare getBoundingClientRect of every tile ${f(r.bare)} (move / bare ${r.ratio.toFixed(2)}; ` +
        `against ${f(r.warm)}, the pass repeated in a row: ${(r.median / r.warm).toFixed(2)})`,
    );
  }
  for (const [label, ratio] of [
    ['move / bare', (r: Figures) => r.ratio],
    ['move / the pass repeated in a row', (r: Figures) => r.median / r.warm],
  ] as const) {
    const ratios = (t: number) => runs[t].map(ratio).sort((a, b) => a - b);
    console.log(
      `${label} in each round: ${SIZES.map((t) => `${t}: ${ratios(t).map((v) => v.toFixed(2)).join(', ')}`).join('; ')}; ` +
        `medians: ${SIZES.map((t) => `${t}: ${ratios(t)[Math.floor(ROUNDS / 2)].toFixed(2)}`).join(', ')}`,
    );
  }
  console.log(`medians of ${ROUNDS} rounds: ${SIZES.map((t) => `${t}: ${runs[t].map((r) => f(r.median)).join(', ')}`).join('; ')}`);
  console.log(`2000 / 200 tiles, median: ${(large.median / small.median).toFixed(1)}x; goal for 2000: under 8 ms; move / bare: at most 1.1`);
} finally {
  await h.close();
}
