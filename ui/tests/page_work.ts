// Page-side, as an init script after the IPC log: keeps count of the work the
// page has queued for its next turns, the animation-frame callbacks and
// zero-delay timers by which Preact renders and runs effects and the page
// paces itself. `__page_work.quiet()` resolves once none is left, so a test
// can wait for a reaction to run to its end rather than for a time. Timers
// set for a while (a notice's life, a pause after a drag) are not the
// reaction's; a test that needs them past waits for them itself.
export function track_page_work() {
  const w = window as any;
  const raf = window.requestAnimationFrame.bind(window);
  const caf = window.cancelAnimationFrame.bind(window);
  const set = window.setTimeout.bind(window);
  const clear = window.clearTimeout.bind(window);
  const frames = new Set<number>();
  const timers = new Set<unknown>();
  window.requestAnimationFrame = (cb) => {
    const id = raf((ts) => {
      frames.delete(id);
      cb(ts);
    });
    frames.add(id);
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    frames.delete(id);
    caf(id);
  };
  window.setTimeout = ((fn: unknown, ms?: number, ...args: unknown[]) => {
    if (typeof fn !== 'function' || Number(ms) > 0) return set(fn as TimerHandler, ms, ...args);
    const id = set(() => {
      timers.delete(id);
      fn(...args);
    });
    timers.add(id);
    return id;
  }) as typeof window.setTimeout;
  window.clearTimeout = (id) => {
    timers.delete(id);
    clear(id);
  };
  w.__page_work = {
    async quiet(timeout = 5000) {
      const until = Date.now() + timeout;
      while (frames.size + timers.size) {
        if (Date.now() > until) throw new Error(`the page kept ${frames.size} frame callbacks and ${timers.size} timers queued`);
        // A callback queued now runs after those queued before it, in the same frame or turn.
        await new Promise((next) => (frames.size ? raf(() => set(next)) : set(next)));
      }
    },
  };
}
