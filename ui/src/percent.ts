/**
 * An opacity as a whole percentage, halves upward. The product is rounded to
 * twelve digits first, so a stored .145 reads 15%, not the 14% its binary
 * form would give.
 */
export function opacity_percent(opacity: number): number {
  return Math.round(Number((opacity * 100).toPrecision(12)));
}
