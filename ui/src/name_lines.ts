// Off screen, a tile skips its layout and paint (content-visibility in the
// stylesheet) and takes the size it would have: the icon frame and one or two
// lines of name. Which of the two is found here, from the name's width in the
// tile's font, and written to the tile as data-name-lines: absent for one
// line, "2" for two, "0" where the measurement is too close to call, which
// keeps that tile laid out like any on screen. So an off-screen tile's box,
// and the grid's height, are those of the tiles drawn in full.

export const NAME_LINES_ATTRIBUTE = 'data-name-lines';
export const NAME_LINE_PROPERTY = '--name-line';

// Over the measured line height: layout floors each line to its own units
// (1/64 of a device pixel), so the sum in the stylesheet must not fall below.
const LINE_SLACK_PX = 0.001;

// Closer than this to the width of a line, a name is not guessed at.
const MARGIN_PX = 1;
// What the tile's text layout does not do as plainly as a sum of advances:
// controls, soft hyphens, zero-width and direction marks, line separators.
const UNMEASURABLE = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u115f\u1160\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff]/;

type Lines = '1' | '2' | '0';

let canvas: CanvasRenderingContext2D | null | undefined;
let measured_for = '';
let measured = new Map<string, Lines>();
let marked: { grid: Element; names: readonly string[]; key: string } | null = null;

function context(): CanvasRenderingContext2D | null {
  if (canvas === undefined) canvas = document.createElement('canvas').getContext('2d');
  return canvas;
}

// Letters, digits and CJK ideographs in one font, side by side: a name of
// these is about as wide as its characters' advances added up (pair kerning
// and ligatures change that by far less than the margin below).
const SIMPLE = /^[\u0020-\u007e\u00a0-\u024f\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]*$/;
const ESTIMATE_MARGIN = 0.1;
let advances = new Map<string, number>();

function estimate(text: string, ctx: CanvasRenderingContext2D): number {
  let sum = 0;
  for (const c of text) {
    let a = advances.get(c);
    if (a === undefined) {
      a = ctx.measureText(c).width;
      advances.set(c, a);
    }
    sum += a;
  }
  return sum;
}

function lines_of(name: string, width: number, ctx: CanvasRenderingContext2D): Lines {
  // Spaces collapse as the tile shows them; the first and the last go.
  const text = name.replace(/[ \t\n\r\f]+/g, ' ').replace(/^ | $/g, '');
  if (text === '' || UNMEASURABLE.test(text)) return '0';
  if (SIMPLE.test(text)) {
    // Far from the line's width either way, the sum decides; near it, the text is measured whole.
    const sum = estimate(text, ctx);
    if (sum < width * (1 - ESTIMATE_MARGIN) - 2) return '1';
    if (sum > width * (1 + ESTIMATE_MARGIN) + 2) return '2';
  }
  const advance = ctx.measureText(text).width;
  if (advance <= width - MARGIN_PX) return '1';
  if (advance > width + MARGIN_PX) return '2';
  return '0';
}

/**
 * Marks every tile of `grid` (its children, in the order of `names`) with
 * its number of name lines at the grid's present column width. Touches only
 * tiles whose mark changes.
 */
export function mark_name_lines(grid: Element, names: readonly string[]): void {
  const tiles = grid.children;
  if (tiles.length === 0 || tiles.length !== names.length) return;
  const name = tiles[0].querySelector('.file-name');
  const ctx = context();
  if (!name || !ctx) return;
  // The name fills the tile's content box. The tile's own box is laid out
  // even while its contents are skipped; its width has no transform in it.
  const tile = getComputedStyle(tiles[0]);
  const px = (value: string) => parseFloat(value) || 0;
  const width =
    px(tile.width) - px(tile.paddingLeft) - px(tile.paddingRight) - px(tile.borderLeftWidth) - px(tile.borderRightWidth);
  if (!(width > 0)) return;
  const font = getComputedStyle(name).font;
  const key = `${font}|${width}|${devicePixelRatio}`;
  if (marked && marked.grid === grid && marked.names === names && marked.key === key) return;
  marked = { grid, names, key };
  if (key !== measured_for) {
    measured_for = key;
    measured = new Map();
    advances = new Map();
    ctx.font = font;
  }
  const first = measured.get(names[0]) ?? lines_of(names[0], width, ctx);
  if (first !== '0') {
    // One line's height as laid out at this scale, from the first tile.
    const line = parseFloat(getComputedStyle(name).height) / Number(first);
    const value = `${(line + LINE_SLACK_PX).toFixed(4)}px`;
    if (line > 0 && (grid as HTMLElement).style.getPropertyValue(NAME_LINE_PROPERTY) !== value)
      (grid as HTMLElement).style.setProperty(NAME_LINE_PROPERTY, value);
  }
  for (let i = 0; i < tiles.length; i++) {
    let lines = measured.get(names[i]);
    if (lines === undefined) {
      lines = lines_of(names[i], width, ctx);
      measured.set(names[i], lines);
    }
    const element = tiles[i];
    const now = element.getAttribute(NAME_LINES_ATTRIBUTE);
    if (lines === '1') {
      if (now !== null) element.removeAttribute(NAME_LINES_ATTRIBUTE);
    } else if (now !== lines) element.setAttribute(NAME_LINES_ATTRIBUTE, lines);
  }
}
