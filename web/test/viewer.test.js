// The viewer in a real browser: Debian's chromium, driven by playwright-core,
// renders WebGL through SwiftShader when headless. The page opens the
// compressed example table, decodes it in its worker and draws it; small
// fixtures show what it makes of models that would otherwise look broken.
import assert from 'node:assert/strict';
import { cpSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { parseDescription } from '../src/description.js';
import { compress, launchBrowser, repoDir, serveFiles, skipWithoutBrowser as skip, stageModel, tempDir, webDir } from './helpers.js';

const fixtures = join(webDir, 'test', 'fixtures');
const kFixtures = ['textures', 'glass', 'window', 'box'];

let browser;
let server;
let modelDir;
let fixtureDir;

before(async () => {
  if (skip) return;
  modelDir = stageModel(join(repoDir, 'example'), 'table.obj');
  const { description } = compress(modelDir, 'table.obj',
                                   { suffix: 'table.utf8', pretty: true, args: ['--report', 'table.report.json'] });
  writeFileSync(join(modelDir, 'table.js'), description);
  // Every fixture in one folder, each written as <name>.js and its batch
  // files; of the two textures only green.png is there.
  fixtureDir = stageModel(fixtures, 'green.png');
  for (const name of kFixtures) {
    cpSync(join(fixtures, `${name}.obj`), join(fixtureDir, `${name}.obj`));
    writeFileSync(join(fixtureDir, `${name}.js`), compress(fixtureDir, `${name}.obj`, { suffix: `${name}.utf8` }).description);
  }
  server = await serveFiles({ '/web/': webDir, '/model/': modelDir, '/fixtures/': fixtureDir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
  for (const dir of [modelDir, fixtureDir]) if (dir) rmSync(dir, { recursive: true, force: true });
});

// A new page of the viewer that records everything that goes wrong in it,
// but for the addresses in notFound (paths on the server), which the test
// expects to be missing.
async function openViewer(query = '', { notFound = [], viewport = { width: 640, height: 480 } } = {}) {
  const page = await browser.newPage({ viewport });
  const problems = [];
  const expected = (url) => notFound.some((path) => url === `${server.url}${path}`);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Warnings are left out: SwiftShader warns of the stall that reading pixels back causes.
    if (message.type() === 'error' && !expected(message.location().url)) problems.push(`console error: ${message.text()}`);
  });
  // A response of 404 whose body nobody reads ends as an aborted request.
  page.on('requestfailed', (request) => {
    if (!expected(request.url())) problems.push(`request failed: ${request.url()}`);
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !expected(response.url())) problems.push(`HTTP ${response.status()}: ${response.url()}`);
  });
  await page.goto(`${server.url}/web/viewer.html${query}`);
  await page.waitForFunction(() => window.meshcrunchViewer !== undefined);
  return { page, problems };
}

// Opens a model as ?model= does and waits for the outcome; returns the state.
async function openModel(page, url) {
  await page.evaluate((modelUrl) => window.meshcrunchViewer.openUrl(modelUrl), url);
  return page.getAttribute('body', 'data-state');
}

async function notices(page) {
  return page.$$eval('#notices:not([hidden]) li', (items) => items.map((item) => [item.dataset.kind, item.textContent]));
}

const brightness = ([r, g, b]) => (r + g + b) / 3;

test('the viewer decodes and draws the example table', { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer(`?model=${encodeURIComponent('/model/table.js')}`);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 60_000 });
  const message = await page.textContent('#message');
  assert.equal(await page.getAttribute('body', 'data-state'), 'ready', message);
  assert.deepEqual(await notices(page), []);

  // 6 quads of the top, 6 of the drawer, 6 of each of 4 legs: 36 quads.
  assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '72');
  assert.equal(await page.getAttribute('#stat-vertices', 'data-value'), String(48 + 96));
  assert.deepEqual(await page.$$eval('#stats dt', (terms) => terms.map((term) => term.textContent)),
                   ['Triangles', 'Vertices stored', 'Vertices welded', 'Downloaded', 'Decode']);
  assert.equal(await page.textContent('#stat-welded'), '–', 'the script does not give the welded count');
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

test('a texture that cannot be loaded leaves its material lit in its own colour, and a notice says so',
     { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer('', { notFound: ['/fixtures/paint.png'] });
  assert.equal(await openModel(page, '/fixtures/textures.js'), 'ready', await page.textContent('#message'));
  assert.deepEqual(await notices(page), [['missing-texture', 'Texture not found: paint.png (material paint)']]);
  assert.equal(await page.isHidden('#opaque-choice'), true);
  // The quad whose texture is missing shows Kd 0.8 0.2 0.1; its neighbour
  // shows its green texture, which is there.
  const [paint, decal] = await page.evaluate(() => window.meshcrunchViewer.coloursAt([[-1.05, 0, 0], [1.05, 0, 0]]));
  assert.ok(paint[0] > 100 && paint[0] > 2.5 * paint[1] && paint[0] > 2.5 * paint[2], `the untextured quad is drawn ${paint}`);
  assert.ok(decal[1] > 100 && decal[1] > 2 * decal[0] && decal[1] > 2 * decal[2], `the textured quad is drawn ${decal}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a material of opacity 0 is listed, and drawn while "show transparent materials opaque" is on',
     { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer();
  const kNotice = [['transparent-material', 'Material fully transparent: glass']];
  // Every material the model draws is fully transparent: the choice starts on.
  assert.equal(await openModel(page, '/fixtures/glass.js'), 'ready', await page.textContent('#message'));
  assert.deepEqual(await notices(page), kNotice);
  assert.equal(await page.isChecked('#opaque'), true);
  const glass = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(glass.drawn > glass.total * 0.05, `the glass quad covers ${glass.drawn} of ${glass.total} pixels`);
  await page.uncheck('#opaque');
  assert.equal((await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels())).drawn, 0, 'd 0 as written');

  // Beside an opaque material it starts off, as the file says.
  assert.equal(await openModel(page, '/fixtures/window.js'), 'ready', await page.textContent('#message'));
  assert.deepEqual(await notices(page), kNotice);
  assert.equal(await page.isChecked('#opaque'), false);
  const matteOnly = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  await page.check('#opaque');
  const both = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(matteOnly.drawn > 0 && both.drawn > matteOnly.drawn * 1.5, `${matteOnly.drawn} pixels, then ${both.drawn}`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a model without normals is drawn with flat shading', { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer();
  assert.equal(await openModel(page, '/fixtures/box.js'), 'ready', await page.textContent('#message'));
  // The three faces of the cube that face the camera, each sampled at its
  // centre and near its corners and edges: each face is one even, lit
  // colour, and faces that meet at an edge differ. Normals averaged over
  // the faces would shade each face from light to dark across it.
  const faces = {
    '+x': [[1, 0, 0], [1, 0.7, 0.7], [1, -0.7, -0.7], [1, 0, 0.9], [1, 0.9, 0]],
    '+y': [[0, 1, 0], [0.7, 1, 0.7], [-0.7, 1, -0.7], [0.9, 1, 0], [0, 1, 0.9]],
    '+z': [[0, 0, 1], [0.7, 0.7, 1], [-0.7, -0.7, 1], [0.9, 0, 1], [0, 0.9, 1]],
  };
  const levels = {};
  for (const [face, points] of Object.entries(faces)) {
    const values = (await page.evaluate((at) => window.meshcrunchViewer.coloursAt(at), points)).map(brightness);
    assert.ok(Math.max(...values) - Math.min(...values) <= 4, `face ${face} is drawn in one colour: ${values}`);
    assert.ok(values[0] > 60, `face ${face} is lit: ${values}`);
    levels[face] = values[0];
  }
  for (const [a, b] of [['+x', '+y'], ['+y', '+z'], ['+z', '+x']]) {
    assert.ok(Math.abs(levels[a] - levels[b]) >= 8, `faces ${a} and ${b} differ: ${levels[a]}, ${levels[b]}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('a failed load leaves no model and no stats of the one before; the panel holds its text',
     { skip, timeout: 120_000 }, async () => {
  const missingUrl = `/fixtures/${'a-model-that-is-not-there-'.repeat(8)}.js`;
  const { page, problems } = await openViewer('', { notFound: [missingUrl] });
  const overflow = () => page.evaluate(() => {
    const panel = document.getElementById('panel');
    const message = document.getElementById('message');
    const input = document.getElementById('open').getBoundingClientRect();
    return { panel: panel.scrollWidth - panel.clientWidth, message: message.scrollWidth - message.clientWidth,
             input: input.right - panel.getBoundingClientRect().right };
  });
  const empty = await overflow();
  assert.equal(empty.panel, 0, 'no horizontal scrolling in the panel');
  assert.ok(empty.input <= 0, `the file input fits in the panel (${empty.input} px over)`);

  assert.equal(await openModel(page, '/fixtures/glass.js'), 'ready');
  assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '2');
  assert.equal(await openModel(page, missingUrl), 'error');
  assert.match(await page.textContent('#message'), /404/);
  assert.equal(await page.evaluate(() => window.meshcrunchViewer.result), null);
  assert.equal((await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels())).drawn, 0);
  assert.equal(await page.textContent('#title'), 'meshcrunch viewer');
  for (const id of ['stat-triangles', 'stat-vertices', 'stat-bytes', 'stat-decode']) {
    assert.equal(await page.textContent(`#${id}`), '–', id);
    assert.equal(await page.getAttribute(`#${id}`, 'data-value'), null, id);
  }
  assert.equal(await page.$$eval('#groups input', (boxes) => boxes.length), 0);
  assert.equal(await page.isHidden('#notices'), true);
  // The long address in the error wraps instead of widening the panel.
  const after = await overflow();
  assert.equal(after.panel, 0, 'no horizontal scrolling in the panel');
  assert.equal(after.message, 0, 'the message wraps');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the report beside the script shows the numbers it holds', { skip, timeout: 120_000 }, async () => {
  const report = JSON.parse(readFileSync(join(modelDir, 'table.report.json'), 'utf8'));
  const query = `?model=${encodeURIComponent('/model/table.js')}&report=${encodeURIComponent('/model/table.report.json')}`;
  const { page, problems } = await openViewer(query);
  await page.waitForFunction(() => !document.getElementById('report').hidden, null, { timeout: 60_000 });
  const value = (id) => page.getAttribute(`#report-${id}`, 'data-value');
  assert.equal(await value('triangles'), String(report.totals.triangles));
  assert.equal(await value('vertices'), String(report.totals.vertices));
  assert.equal(await page.getAttribute('#stat-welded', 'data-value'), String(report.totals.vertices), 'the stats take it');
  assert.equal(await value('chunks'), String(report.totals.chunks));
  assert.equal(await value('bytes'), String(report.totals.bytes));
  assert.equal(await value('acmr-before'), String(report.totals.acmr_before));
  assert.equal(await value('acmr-after'), String(report.totals.acmr_after));
  assert.equal(await value('error'), String(report.position_error.largest));
  assert.equal(report.totals.triangles, 72);
  // The next model, opened without one, shows no report.
  assert.equal(await openModel(page, '/fixtures/box.js'), 'ready');
  assert.equal(await page.getAttribute('#report', 'hidden'), '');
  assert.equal(await page.textContent('#stat-welded'), '–');
  assert.deepEqual(problems, []);
  await page.close();
});

test('"reset view" and the f key frame the model again', { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer();
  assert.equal(await openModel(page, '/fixtures/box.js'), 'ready');
  const framed = await page.evaluate(() => window.meshcrunchViewer.cameraPosition);
  const near = (a, b) => a.every((value, i) => Math.abs(value - b[i]) < 1e-6);
  for (const reset of [() => page.keyboard.press('f'), () => page.click('#reset-view')]) {
    await page.mouse.move(420, 240);
    await page.mouse.down();
    await page.mouse.move(560, 320, { steps: 8 });
    await page.mouse.up();
    const turned = await page.evaluate(() => window.meshcrunchViewer.cameraPosition);
    assert.ok(!near(turned, framed), `dragging turns the view: ${turned}`);
    await reset();
    assert.ok(near(await page.evaluate(() => window.meshcrunchViewer.cameraPosition), framed));
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('object URLs of dropped files are revoked when the next model opens', { skip, timeout: 120_000 }, async () => {
  // A texture asked for by a dropped model and not among its files is looked
  // for beside the page.
  const { page, problems } = await openViewer('', { notFound: ['/web/paint.png'] });
  await page.evaluate(() => {
    window.objectUrls = { made: [], revoked: [] };
    const { createObjectURL, revokeObjectURL } = URL;
    URL.createObjectURL = (blob) => {
      const url = createObjectURL(blob);
      window.objectUrls.made.push(url);
      return url;
    };
    URL.revokeObjectURL = (url) => {
      window.objectUrls.revoked.push(url);
      revokeObjectURL(url);
    };
  });
  const urls = Object.keys(parseDescription(readFileSync(join(fixtureDir, 'textures.js'), 'utf8')).model.urls);
  await page.evaluate(() => { document.body.dataset.state = 'empty'; });
  await page.setInputFiles('#open', ['textures.js', 'green.png', ...urls].map((name) => join(fixtureDir, name)));
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 60_000 });
  assert.equal(await page.getAttribute('body', 'data-state'), 'ready', await page.textContent('#message'));
  const [decal] = await page.evaluate(() => window.meshcrunchViewer.coloursAt([[1.05, 0, 0]]));
  assert.ok(decal[1] > 100 && decal[1] > 2 * decal[0], `the dropped texture is drawn: ${decal}`);
  const made = await page.evaluate(() => window.objectUrls.made);
  assert.equal(made.length, 1, 'one object URL, for the one texture');
  assert.deepEqual(await page.evaluate(() => window.objectUrls.revoked), []);

  assert.equal(await openModel(page, '/fixtures/box.js'), 'ready');
  assert.deepEqual(await page.evaluate(() => window.objectUrls.revoked), made);
  assert.deepEqual(problems, []);
  await page.close();
});

// Where an element lies on the page, or null when it is not shown.
function placeOf(page, selector) {
  return page.$eval(selector, (element) => {
    if (element.checkVisibility && !element.checkVisibility()) return null;
    const { left, right, top, bottom } = element.getBoundingClientRect();
    return { left, right, top, bottom };
  });
}

test('the model is framed clear of the panel, which folds away and back', { skip, timeout: 120_000 }, async () => {
  const { page, problems } = await openViewer(`?model=${encodeURIComponent('/model/table.js')}`);
  await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 60_000 });
  const inside = (box, area) => box.left >= area.left && box.right <= area.right && box.top >= area.top && box.bottom <= area.bottom;
  const panel = await placeOf(page, '#panel');
  const canvas = await placeOf(page, '#view canvas');
  const model = await page.evaluate(() => window.meshcrunchViewer.modelOnScreen());
  assert.ok(canvas.left >= panel.right, `the canvas (${canvas.left}) starts right of the panel (${panel.right})`);
  assert.ok(inside(model, canvas), `the whole model ${JSON.stringify(model)} is on the canvas ${JSON.stringify(canvas)}`);
  assert.equal(await placeOf(page, '#unfold'), null);

  // Folded, the panel leaves the whole page to the model.
  await page.click('#fold');
  assert.equal(await placeOf(page, '#panel'), null);
  assert.notEqual(await placeOf(page, '#unfold'), null);
  assert.equal((await placeOf(page, '#view canvas')).left, 0);
  const drawn = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.equal(drawn.total, 640 * 480, 'the canvas is the page');
  await page.click('#unfold');
  assert.deepEqual(await placeOf(page, '#panel'), panel);
  assert.deepEqual(problems, []);
  await page.close();
});

test('on a narrow screen the panel folds away when a model is shown, and returns for an error',
     { skip, timeout: 120_000 }, async () => {
  const missingUrl = '/fixtures/not-there.js';
  const { page, problems } = await openViewer('', { notFound: [missingUrl], viewport: { width: 390, height: 844 } });
  // With nothing shown yet, the panel says what to do.
  assert.notEqual(await placeOf(page, '#message'), null);
  assert.equal(await openModel(page, '/model/table.js'), 'ready');
  assert.equal(await placeOf(page, '#panel'), null);
  const unfold = await placeOf(page, '#unfold');
  assert.ok(unfold && unfold.right <= 390, 'the button that shows the panel is on the screen');
  const canvas = await placeOf(page, '#view canvas');
  assert.deepEqual([canvas.left, canvas.right], [0, 390]);
  const model = await page.evaluate(() => window.meshcrunchViewer.modelOnScreen());
  assert.ok(model.left >= 0 && model.right <= 390, `the whole width of the model is on the screen: ${JSON.stringify(model)}`);
  const { drawn, total } = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
  assert.ok(drawn > total * 0.05, `the table covers ${drawn} of ${total} pixels`);

  await page.click('#unfold');
  const panel = await placeOf(page, '#panel');
  assert.ok(panel && panel.right <= 390, 'the panel fits the screen');
  assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '72');
  await page.click('#fold');
  assert.equal(await openModel(page, missingUrl), 'error');
  assert.notEqual(await placeOf(page, '#message'), null, 'the error is shown');
  assert.match(await page.textContent('#message'), /404/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a viewer that cannot load its modules says why and what to do', { skip, timeout: 120_000 }, async () => {
  // Opened from a file, the browser loads no module.
  const fromFile = await browser.newPage();
  await fromFile.goto(`file://${join(webDir, 'viewer.html')}?model=../example/table.js`);
  await fromFile.waitForFunction(() => document.body.dataset.state === 'error');
  const fileMessage = await fromFile.textContent('#message');
  assert.match(fileMessage, /^This page must be served over HTTP/);
  assert.match(fileMessage, /python3 -m http\.server 8000/);
  assert.match(fileMessage, /http:\/\/localhost:8000\/web\/viewer\.html/);
  await fromFile.close();

  // Served from a folder without three.js.
  const bare = tempDir();
  cpSync(join(webDir, 'viewer.html'), join(bare, 'viewer.html'));
  cpSync(join(webDir, 'viewer.js'), join(bare, 'viewer.js'));
  cpSync(join(webDir, 'src'), join(bare, 'src'), { recursive: true });
  const bareServer = await serveFiles({ '/': bare });
  try {
    const page = await browser.newPage();
    await page.goto(`${bareServer.url}/viewer.html`);
    await page.waitForFunction(() => document.body.dataset.state === 'error');
    assert.match(await page.textContent('#message'), /^The viewer could not load its modules: .*npm --prefix web ci/);
    await page.close();
  } finally {
    await bareServer.close();
    rmSync(bare, { recursive: true, force: true });
  }
});
