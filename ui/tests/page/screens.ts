// Screenshots for looking at, over a dark, wallpaper-like backdrop standing
// in for the acrylic one.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { RESULTS } from './harness';

const BACKDROP = 'html { background: linear-gradient(135deg, #1d3557 0%, #2b2d42 55%, #3d405b 100%) !important; }';

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(RESULTS, { recursive: true });
  await page.addStyleTag({ content: BACKDROP });
  await page.screenshot({ path: join(RESULTS, `${name}.png`) });
}
