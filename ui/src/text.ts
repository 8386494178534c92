// Page text rules. Lower-casing is the locale-independent default mapping:
// toLowerCase, never toLocaleLowerCase.

/**
 * Removes white space at both ends: every space separator (Zs, the no-break
 * and ideographic spaces among them), tab, vertical tab, form feed, U+FEFF and
 * the line terminators LF, CR, U+2028, U+2029 — exactly the set that
 * String.prototype.trim removes.
 */
export function trim_page_text(text: string): string {
  return text.trim();
}

export function lower_case(text: string): string {
  return text.toLowerCase();
}
