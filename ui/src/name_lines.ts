// Off screen, a tile skips its layout and paint (content-visibility in the
// stylesheet) and takes the size it would have: the icon frame and one or two
// lines of name. Which of the two is found here, from the name's width in the
// tile's font, and written to the tile as data-name-lines: absent for one
// line, "2" for two, "0" where the measurement is too close to call, which
// keeps that tile laid out like any on screen. So an off-screen tile's box,
// and the grid's height, are those of the tiles drawn in full.
//
// The marks hold for a range of column widths (a NameBox), so that a listing
// can be marked before its tiles go in: the columns it will have are those of
// the grid now, give or take the body's scrollbar, which the listing may bring
// or take away. Once laid out, the real widths are checked against the range.

export const NAME_LINES_ATTRIBUTE = 'data-name-lines';
export const NAME_LINE_PROPERTY = '--name-line';

export type Lines = '1' | '2' | '0';

/** What a name's lines depend on. */
export interface NameBox {
  /** The name's font, as the canvas takes it. */
  font: string;
  /** The height of one line as laid out, px. */
  line: number;
  /** The content widths of the narrowest and the widest column the marks hold for, px. */
  narrowest: number;
  widest: number;
  scale: number;
}

// Over the measured line height: layout floors each line to its own units
// (1/64 of a device pixel), so the sum in the stylesheet must not fall below.
const LINE_SLACK_PX = 0.001;
// Layout shares a grid's width out in its own units (1/64 px), so columns,
// and one column from one listing to the next, differ by one: the same width
// for a name, which the margin below leaves ample room for.
const SAME_PX = 1 / 32;

// Closer than this to the width of a line, a name is not guessed at.
const MARGIN_PX = 1;
// What the tile's text layout does not do as plainly as a sum of advances:
// controls, soft hyphens, zero-width and direction marks, line separators.
const UNMEASURABLE = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u115f\u1160\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff]/;
// White space that the tile does not show as it is written: runs collapse to
// one space, and the first and the last go.
const UNEVEN_SPACE = /[\t\n\r\f]| {2}|^ | $/;

// Letters, digits and CJK ideographs in one font, side by side: a name of
// these is about as wide as its characters' advances added up (pair kerning
// and ligatures change that by far less than the margin below). All of them
// are single UTF-16 units.
const SIMPLE = /^[\u0020-\u007e\u00a0-\u024f\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]*$/;
const ESTIMATE_MARGIN = 0.1;

let canvas: CanvasRenderingContext2D | null | undefined;
// Per font and scale: each character's advance (0: not measured yet) and each
// name's own measured width.
let fonts_for = '';
let advances = new Float64Array(0);
let widths = new Map<string, number>();

function context(): CanvasRenderingContext2D | null {
  if (canvas === undefined) canvas = document.createElement('canvas').getContext('2d');
  return canvas;
}

function use_font(ctx: CanvasRenderingContext2D, box: NameBox): void {
  const key = `${box.font}|${box.scale}`;
  if (key === fonts_for) return;
  fonts_for = key;
  advances = new Float64Array(0x10000);
  widths = new Map();
  ctx.font = box.font;
}

function estimate(text: string, ctx: CanvasRenderingContext2D): number {
  let sum = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    let a = advances[code];
    if (a === 0) {
      a = ctx.measureText(text[i]).width;
      advances[code] = a;
    }
    sum += a;
  }
  return sum;
}

function measured(text: string, ctx: CanvasRenderingContext2D): number {
  let width = widths.get(text);
  if (width === undefined) {
    width = ctx.measureText(text).width;
    widths.set(text, width);
  }
  return width;
}

function lines_of(name: string, box: NameBox, ctx: CanvasRenderingContext2D): Lines {
  const text = UNEVEN_SPACE.test(name) ? name.replace(/[ \t\n\r\f]+/g, ' ').replace(/^ | $/g, '') : name;
  if (text === '' || UNMEASURABLE.test(text)) return '0';
  if (SIMPLE.test(text)) {
    // Far from the line's width either way, the sum decides; near it, the text is measured whole.
    const sum = estimate(text, ctx);
    if (sum < box.narrowest * (1 - ESTIMATE_MARGIN) - 2) return '1';
    if (sum > box.widest * (1 + ESTIMATE_MARGIN) + 2) return '2';
  }
  const advance = measured(text, ctx);
  if (advance <= box.narrowest - MARGIN_PX) return '1';
  if (advance > box.widest + MARGIN_PX) return '2';
  return '0';
}

/** Each name's lines in `box`; all "0" (laid out in full) when no canvas can measure them. */
export function name_lines(names: readonly string[], box: NameBox): Lines[] {
  const ctx = context();
  if (!ctx) return names.map(() => '0');
  use_font(ctx, box);
  const lines = new Array<Lines>(names.length);
  for (let i = 0; i < names.length; i++) lines[i] = lines_of(names[i], box, ctx);
  return lines;
}

const px = (value: string) => parseFloat(value) || 0;

/** The narrowest and widest content width of the grid's columns as laid out now. */
function column_widths(grid: Element, tile: Element): [number, number] | null {
  const tracks = getComputedStyle(grid).gridTemplateColumns.split(' ').map(parseFloat);
  if (tracks.length === 0 || tracks.some((t) => !(t > 0))) return null;
  // The name fills the tile's content box, and the tile its column.
  const s = getComputedStyle(tile);
  const inset = px(s.paddingLeft) + px(s.paddingRight) + px(s.borderLeftWidth) + px(s.borderRightWidth);
  let narrowest = Infinity;
  let widest = 0;
  for (const t of tracks) {
    narrowest = Math.min(narrowest, t - inset);
    widest = Math.max(widest, t - inset);
  }
  return narrowest > 0 ? [narrowest, widest] : null;
}

/** The line height the grid's stylesheet sum uses now, if it was set. */
function line_set(grid: HTMLElement): number | null {
  const value = px(grid.style.getPropertyValue(NAME_LINE_PROPERTY));
  return value > 0 ? value - LINE_SLACK_PX : null;
}

/** Sets the height of one line that the off-screen tiles' sizes are made of. */
export function set_name_line(grid: HTMLElement, line: number): void {
  const value = `${(line + LINE_SLACK_PX).toFixed(4)}px`;
  if (grid.style.getPropertyValue(NAME_LINE_PROPERTY) !== value) grid.style.setProperty(NAME_LINE_PROPERTY, value);
}

/** The box of the grid as laid out now, from its first tile; null when it cannot be read. */
export function name_box_now(grid: HTMLElement, first: Element): NameBox | null {
  const name = first.lastElementChild;
  const columns = column_widths(grid, first);
  const ctx = context();
  if (!name || !columns || !ctx) return null;
  const box = { font: getComputedStyle(name).font, line: 0, narrowest: columns[0], widest: columns[1], scale: devicePixelRatio };
  // One line's height as laid out at this scale, from the first tile's name
  // when its lines are known, else as set before.
  use_font(ctx, box);
  const lines = lines_of(name.textContent ?? '', box, ctx);
  const line = lines === '0' ? line_set(grid) : px(getComputedStyle(name).height) / Number(lines);
  if (line === null || !(line > 0)) return null;
  box.line = line;
  return box;
}

/**
 * The box for a listing about to go into `grid`, read before it goes in: from
 * the grid's first tile, or from `probe`, a tile of a one-line name put into
 * an empty grid for the reading. Its widths
 * take in the columns with and without the body's scrollbar.
 */
export function name_box_before(grid: HTMLElement, probe: () => Element): NameBox | null {
  let first = grid.firstElementChild;
  const probing = first === null;
  if (!first) {
    first = probe();
    grid.append(first);
  }
  try {
    const box = name_box_now(grid, first);
    const body = grid.parentElement;
    if (!box || !body) return box;
    const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').length;
    if (body.scrollHeight > body.clientHeight) {
      // A short listing takes the scrollbar away, and the columns share its room.
      box.widest += (body.offsetWidth - body.clientWidth) / columns;
    } else {
      // A long one brings it, as wide as the stylesheet makes it.
      box.narrowest -= px(getComputedStyle(body, '::-webkit-scrollbar').width) / columns;
    }
    return box;
  } finally {
    if (probing) first.remove();
  }
}

/** Whether marks made for `box` hold in `now`. */
export function box_holds(box: NameBox, now: NameBox): boolean {
  return (
    now.font === box.font &&
    now.scale === box.scale &&
    Math.abs(now.line - box.line) < SAME_PX &&
    now.narrowest > box.narrowest - SAME_PX &&
    now.widest < box.widest + SAME_PX
  );
}
