import { readFileSync, readdirSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '../../../dist');

test('the built entry page: one module script and one stylesheet by hashed name, nothing inline', () => {
  const html = readFileSync(resolve(DIST, 'index.html'), 'utf8');
  const assets = readdirSync(resolve(DIST, 'assets'));
  expect(assets).toHaveLength(2);
  // By kind, not by name: the hashes decide the names' order.
  const css = assets.find((name) => name.endsWith('.css')) ?? '';
  const js = assets.find((name) => name.endsWith('.js')) ?? '';
  expect(css).toMatch(/^index-[\w-]{8}\.css$/);
  expect(js).toMatch(/^index-[\w-]{8}\.js$/);
  expect(html).toBe(
    [
      '<!doctype html>',
      '<html lang="zh-CN">',
      '  <head>',
      '    <meta charset="UTF-8" />',
      '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '    <title>Tidora</title>',
      `    <script type="module" crossorigin src="/assets/${js}"></script>`,
      `    <link rel="stylesheet" crossorigin href="/assets/${css}">`,
      '  </head>',
      '  <body>',
      '    <div id="root"></div>',
      '  </body>',
      '</html>',
      '',
    ].join('\n'),
  );
});
