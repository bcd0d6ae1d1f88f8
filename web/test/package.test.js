// The package as a web developer gets it: packed by npm pack and installed
// from the tarball into a project of its own beside three.js, imported by
// its name in Node, bundled by Vite into a page and served without a
// bundler through an import map, each page drawing a model in Chromium.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { compress, launchBrowser, repoDir, serveFiles, skipWithoutBrowser, stageModel, tempDir, webDir } from './helpers.js';

const manifest = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8'));
const newestThree = manifest.devDependencies.three;
const oldestThree = manifest.devDependencies['three-oldest'].replace(/^npm:three@/, '');

let work;
let tarball;
let packed;

// npm with the registry it is set up for; what npm ci fetched is taken from
// its cache.
function npm(args, cwd) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--prefer-offline', '--loglevel=error'], {
    cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 64 << 20,
  });
}

// A new project folder with the tarball and that three.js installed.
function project(name, three) {
  const dir = join(work, name);
  mkdirSync(dir);
  writeFileSync(join(dir, 'package.json'), JSON.stringify({ name, private: true, type: 'module' }, null, 2));
  npm(['install', tarball, `three@${three}`], dir);
  return dir;
}

before(() => {
  work = tempDir('meshcrunch-package-');
  [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', work], webDir));
  tarball = join(work, packed.filename);
});

after(() => {
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the tarball holds the sources, types, programs and documents, and no tests', () => {
  assert.equal(packed.name, 'meshcrunch');
  const files = packed.files.map((file) => file.path).sort();
  const expected = ['FORMAT.md', 'LICENSE', 'README.md', 'package.json',
                    ...readdirSync(join(webDir, 'bin')).map((name) => `bin/${name}`),
                    ...['meshcenter', 'meshcrunch', 'meshcrunch-pretty'].map((name) => `wasm/${name}.wasm`),
                    ...readdirSync(join(webDir, 'src')).map((name) => `src/${name}`),
                    ...readdirSync(join(webDir, 'types')).map((name) => `types/${name}`)].sort();
  assert.deepEqual(files, expected);
});

test('the package is the programs\' version, under their license', () => {
  const cmake = readFileSync(join(repoDir, 'CMakeLists.txt'), 'utf8');
  const version = /project\s*\(\s*meshcrunch\b[^)]*\bVERSION\s+(\d+\.\d+\.\d+)/.exec(cmake)?.[1];
  assert.ok(version, 'CMakeLists.txt names the project version');
  assert.equal(manifest.version, version);
  assert.equal(manifest.license, 'MIT');
  assert.equal(manifest.private, undefined);
  assert.equal(readFileSync(join(webDir, 'LICENSE'), 'utf8'), readFileSync(join(repoDir, 'LICENSE'), 'utf8'),
               'web/LICENSE is a copy of the repository\'s LICENSE');
});

// Run in the project: every module by its name, a model built with the
// project's own three.js, and the worker decoder with its default worker,
// which the stand-in for the browser's Worker runs.
const kCheck = `
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as THREE from 'three';
import * as main from 'meshcrunch';
import * as decode from 'meshcrunch/decode';
import * as description from 'meshcrunch/description';
import * as three from 'meshcrunch/three';
import * as worker from 'meshcrunch/worker';
import { Worker } from './web_worker.js';

assert.equal(typeof main.decodeModel, 'function');
assert.equal(main.decodeModel, decode.decodeModel);
assert.equal(typeof description.parseDescription, 'function');
assert.equal(typeof worker.WorkerDecoder, 'function');
const { MeshcrunchLoader } = three;
const files = JSON.parse(readFileSync('files.json', 'utf8'));
const buffers = () => Object.fromEntries(Object.entries(files).map(([name, hex]) => [name, new Uint8Array(Buffer.from(hex, 'hex')).buffer]));
const text = readFileSync('table.js', 'utf8');

const here = await new MeshcrunchLoader().parseAsync(text, buffers());
assert.ok(here.scene instanceof THREE.Group, 'one copy of three.js: the loader built the scene with the project\\'s');
assert.ok(here.scene.children[0] instanceof THREE.Mesh);
assert.ok(here.geometries[0] instanceof THREE.BufferGeometry);

globalThis.Worker = Worker;
const decoder = new worker.WorkerDecoder();
assert.equal(decoder.failure, null);
const inWorker = await new MeshcrunchLoader().setWorkerDecoder(decoder).setWarningHandler(() => {}).parseAsync(text, buffers());
decoder.dispose();
assert.deepEqual(inWorker.warnings, [], 'the worker started: meshcrunch/decode_worker beside meshcrunch/worker');
assert.deepEqual(inWorker.batches, here.batches);
assert.equal(import.meta.resolve('meshcrunch/decode_worker'), new URL('node_modules/meshcrunch/src/decode_worker.js', import.meta.url).href);
console.log(JSON.stringify({ revision: THREE.REVISION, triangles: here.stats.triangles }));
`;

// The example table's description and batch files in dir.
function writeTable(dir) {
  const staged = stageModel(join(repoDir, 'example'), 'table.obj');
  try {
    const { description, readBatch } = compress(staged, 'table.obj', { suffix: 'table.utf8' });
    const urls = [...description.matchAll(/'([0-9a-f]{8}\.table\.utf8)'/g)].map((match) => match[1]);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'table.js'), description);
    for (const url of urls) writeFileSync(join(dir, url), readBatch(url));
    return Object.fromEntries(urls.map((url) => [url, readBatch(url).toString('hex')]));
  } finally {
    rmSync(staged, { recursive: true, force: true });
  }
}

for (const [end, three] of [['newest', newestThree], ['oldest', oldestThree]]) {
  test(`installed from the tarball beside three.js ${three} (the ${end} tested), every export imports by name`,
       { timeout: 300_000 }, () => {
    const dir = project(`node-${end}`, three);
    assert.ok(!existsSync(join(dir, 'node_modules', 'meshcrunch', 'node_modules')), 'the package brings no three.js of its own');
    writeFileSync(join(dir, 'files.json'), JSON.stringify(writeTable(dir)));
    cpSync(join(webDir, 'test', 'web_worker.js'), join(dir, 'web_worker.js'));
    writeFileSync(join(dir, 'check.js'), kCheck);
    const output = execFileSync(process.execPath, ['check.js'], { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    assert.deepEqual(JSON.parse(output), { revision: three.split('.')[1], triangles: 72 });
  });
}

// The page of test/page in a project: built by Vite, and as it is.
let pageProject;
let vite;
let plain;
let browser;

test('a page in Chromium', { skip: skipWithoutBrowser, timeout: 300_000 }, async (t) => {
  pageProject = project('page', newestThree);
  cpSync(join(webDir, 'test', 'page'), pageProject, { recursive: true });
  writeTable(join(pageProject, 'public', 'models'));
  const { build, createServer } = await import('vite');
  await build({ root: pageProject, logLevel: 'error', configFile: false, build: { outDir: 'dist' } });
  const assets = readdirSync(join(pageProject, 'dist', 'assets'));
  assert.ok(assets.some((name) => /^decode_worker-.*\.js$/.test(name)), `Vite bundled the worker as a file of its own: ${assets}`);

  vite = await serveFiles({ '/': join(pageProject, 'dist') });
  plain = await serveFiles({ '/node_modules/': join(pageProject, 'node_modules'), '/models/': join(pageProject, 'public', 'models'),
                             '/': pageProject });
  browser = await launchBrowser();
  try {
    const open = async (url, expected) => {
      const page = await browser.newPage({ viewport: { width: 400, height: 300 } });
      const problems = [];
      const workers = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
      page.on('worker', (worker) => workers.push(worker.url()));
      await page.goto(url);
      await page.waitForFunction(() => document.body.dataset.state, null, { timeout: 60_000 });
      const loaded = await page.evaluate(() => window.loaded);
      assert.equal(loaded.error, undefined);
      assert.equal(loaded.triangles, 72);
      assert.equal(loaded.isGroup, true, 'one copy of three.js');
      assert.deepEqual(loaded.warnings.map((warning) => warning.kind), expected.warnings);
      const { drawn, total } = await page.evaluate(() => window.countDrawnPixels());
      assert.ok(drawn > total * 0.05, `the table covers ${drawn} of ${total} pixels`);
      assert.deepEqual(problems, []);
      await page.close();
      return workers;
    };
    await t.test('built by Vite, decoding in the worker', async () => {
      const workers = await open(`${vite.url}/index.html`, { warnings: [] });
      assert.equal(workers.length, 1);
      assert.match(workers[0], /\/assets\/decode_worker-[^/]*\.js$/);
    });
    await t.test('built by Vite, decoding on the main thread', async () => {
      assert.deepEqual(await open(`${vite.url}/index.html?decoder=main`, { warnings: [] }), []);
    });
    await t.test('on Vite\'s development server, decoding in the worker', async () => {
      const server = await createServer({ root: pageProject, configFile: false, logLevel: 'error',
                                          server: { host: '127.0.0.1', port: 0 } });
      try {
        await server.listen();
        const workers = await open(`${server.resolvedUrls.local[0]}index.html`, { warnings: [] });
        assert.equal(workers.length, 1);
        assert.match(workers[0], /\/decode_worker\.js\?/);
      } finally {
        await server.close();
      }
    });
    await t.test('without a bundler, through an import map, decoding in the worker', async () => {
      const workers = await open(`${plain.url}/plain.html`, { warnings: [] });
      assert.deepEqual(workers, [`${plain.url}/node_modules/meshcrunch/src/decode_worker.js`]);
    });
    await t.test('the shortest page of the package\'s README', async () => {
      // Its first block of HTML, on the model that the test page loads.
      const readme = readFileSync(join(webDir, 'README.md'), 'utf8');
      const html = /```html\n([\s\S]*?)```/.exec(readme)[1];
      assert.ok(html.includes("'models/model.js'"), 'the page loads models/model.js');
      writeFileSync(join(pageProject, 'readme.html'), html.replace("'models/model.js'", "'models/table.js'"));
      const page = await browser.newPage({ viewport: { width: 400, height: 300 } });
      const problems = [];
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
      await page.goto(`${plain.url}/readme.html`);
      // The page says nothing of its progress: the pixels of its canvas, read
      // from screenshots in a page of their own, tell when the table is drawn
      // on the canvas's black.
      const counter = await browser.newPage();
      let drawn = 0;
      for (const started = Date.now(); drawn < 0.1 && Date.now() - started < 60_000 && problems.length === 0;) {
        const canvas = page.locator('canvas');
        const shot = (await canvas.count()) ? (await canvas.screenshot()).toString('base64') : null;
        if (!shot) continue;
        drawn = await counter.evaluate(async (png) => {
          const image = new Image();
          image.src = `data:image/png;base64,${png}`;
          await image.decode();
          const canvas = new OffscreenCanvas(image.width, image.height);
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0);
          const { data } = context.getImageData(0, 0, image.width, image.height);
          let count = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] > 24) ++count;
          return count / (image.width * image.height);
        }, shot);
      }
      assert.deepEqual(problems, []);
      assert.ok(drawn >= 0.1, `the table covers ${(drawn * 100).toFixed(1)}% of the canvas`);
      await counter.close();
      await page.close();
    });
    await t.test('a worker script that cannot load its imports: decoded on the main thread, with a warning', async () => {
      await open(`${plain.url}/plain.html?decoder=inlined`, { warnings: ['worker-failed'] });
      await open(`${vite.url}/index.html?decoder=inlined`, { warnings: ['worker-failed'] });
    });
  } finally {
    await browser.close();
    await vite.close();
    await plain.close();
  }
});
