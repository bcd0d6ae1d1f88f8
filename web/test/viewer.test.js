// The viewer in a real browser: Debian's chromium, driven by playwright-core,
// renders WebGL through SwiftShader when headless. The page opens the
// compressed example table, decodes it in its worker and draws it.
import assert from 'node:assert/strict';
import { existsSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { after, before, test } from 'node:test';

import { compress, repoDir, serveFiles, stageModel, webDir } from './helpers.js';

// $CHROMIUM, else chromium on the PATH, else Debian's place for it.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (dir && existsSync(join(dir, 'chromium'))) return join(dir, 'chromium');
  }
  return '/usr/bin/chromium';
}

const executablePath = chromiumPath();
const missing = !existsSync(executablePath);
// Without a browser the test is skipped on a developer's machine, never in CI.
const skip = missing && !process.env.CI ? `no browser at ${executablePath}: apt-get install chromium, or set CHROMIUM` : false;

let browser;
let server;
let modelDir;

before(async () => {
  if (skip) return;
  assert.ok(!missing, `no browser at ${executablePath}: apt-get install chromium, or set CHROMIUM`);
  modelDir = stageModel(join(repoDir, 'example'), 'table.obj');
  const { description } = compress(modelDir, 'table.obj', { suffix: 'table.utf8', pretty: true });
  writeFileSync(join(modelDir, 'table.js'), description);
  server = await serveFiles({ '/web/': webDir, '/model/': modelDir });
  const { chromium } = await import('playwright-core');
  browser = await chromium.launch({
    executablePath,
    headless: true,
    // The sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // headless: true adds --headless, and every launch gets a fresh profile.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  for (const dir of [modelDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the viewer decodes and draws the example table', { skip, timeout: 120_000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Warnings are left out: SwiftShader warns of the stall that reading pixels back causes.
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });

  await page.goto(`${server.url}/web/viewer.html?model=${encodeURIComponent('/model/table.js')}`);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 60_000 });
  const message = await page.textContent('#message');
  assert.equal(await page.getAttribute('body', 'data-state'), 'ready', message);

  // 6 quads of the top, 6 of the drawer, 6 of each of 4 legs: 36 quads.
  assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '72');
  assert.equal(await page.getAttribute('#stat-vertices', 'data-value'), String(48 + 96));
  const result = await page.evaluate(() => window.meshcrunchViewer.result.model.urls);
  const bytes = ['table.js', ...Object.keys(result)].reduce((sum, name) => sum + statSync(join(modelDir, name)).size, 0);
  assert.equal(await page.getAttribute('#stat-bytes', 'data-value'), String(bytes));

  const shown = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(shown.drawn > shown.total * 0.05, `the table covers ${shown.drawn} of ${shown.total} pixels`);

  // Hiding every group leaves the background alone; the wireframe draws fewer
  // pixels than the solid table.
  const groups = await page.$$eval('#groups input', (boxes) => boxes.map((box) => box.dataset.group));
  assert.deepEqual(groups.sort(), ['drawer', 'leg1', 'leg2', 'leg3', 'leg4', 'top']);
  for (const name of groups) await page.uncheck(`#groups input[data-group="${name}"]`);
  assert.equal((await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels())).drawn, 0);
  await page.check('#groups input[data-group="top"]');
  const topOnly = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(topOnly.drawn > 0 && topOnly.drawn < shown.drawn, `the top alone covers ${topOnly.drawn} pixels`);
  for (const name of groups) await page.check(`#groups input[data-group="${name}"]`);
  await page.check('#wireframe');
  const wireframe = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(wireframe.drawn > 0 && wireframe.drawn < shown.drawn, `the wireframe covers ${wireframe.drawn} pixels`);

  // The same model from files given to the page, as when they are dropped:
  // the description is the .js file, the batch files are found by name.
  await page.uncheck('#wireframe');
  await page.evaluate(() => { document.body.dataset.state = 'empty'; });
  await page.setInputFiles('#open', ['table.js', ...Object.keys(result)].map((name) => join(modelDir, name)));
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 60_000 });
  assert.equal(await page.getAttribute('body', 'data-state'), 'ready', await page.textContent('#message'));
  assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '72');
  assert.equal(await page.getAttribute('#stat-bytes', 'data-value'), String(bytes));
  const opened = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.equal(opened.drawn, shown.drawn, 'the opened files draw what the URL drew');

  assert.deepEqual(problems, []);
  if (process.env.VIEWER_SCREENSHOT) {
    await page.screenshot({ path: process.env.VIEWER_SCREENSHOT });
  }
  await page.close();
});
