// The viewer compresses a model dropped on it: Debian's chromium, driven by
// playwright-core, is given an OBJ file with its MTL file and a texture; the
// page compresses them with the package's WebAssembly compressor in a
// Worker, draws the model, shows the report and offers the script and the
// batch files, whose bytes must be those of the native program; and the
// page of the package README compresses picked files the same way.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  compress, launchBrowser, repoDir, serveFiles, skipWithoutBrowser, stageModel, tempDir, webDir,
} from './helpers.js';

const wasmProgram = join(webDir, 'wasm', 'meshcrunch.wasm');
// Skipped on a developer's machine without a browser or the WebAssembly
// build, never in CI.
const skip = skipWithoutBrowser || (!existsSync(wasmProgram) && !process.env.CI
  ? `${wasmProgram} is missing: cmake --workflow --preset wasm` : false);

let browser;
let server;

before(async () => {
  if (skip) return;
  assert.ok(existsSync(wasmProgram), `${wasmProgram} is missing`);
  server = await serveFiles({ '/web/': webDir });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The files the page offers: their names and bytes.
async function offered(page) {
  return page.$$eval('#downloads:not([hidden]) a', async (links) => Promise.all(links.map(async (link) => {
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    return [link.download, Array.from(bytes)];
  })));
}

async function openViewer() {
  const page = await browser.newPage({ viewport: { width: 640, height: 480 } });
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  await page.goto(`${server.url}/web/viewer.html`);
  await page.waitForFunction(() => window.meshcrunchViewer !== undefined);
  return { page, problems };
}

const finished = (page) =>
  page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state), null, { timeout: 90_000 });

test('a dropped OBJ model is compressed on the page, shown with its report, and offered byte for byte as meshcrunch writes it',
     { skip, timeout: 180_000 }, async () => {
  const fixtures = join(webDir, 'test', 'fixtures');
  const native = stageModel(fixtures, 'textures.obj');
  const table = stageModel(join(repoDir, 'example'), 'table.obj');
  try {
    const { page, problems } = await openViewer();
    // The table: two materials, groups, a report.
    await page.setInputFiles('#open', ['table.obj', 'table.mtl'].map((name) => join(table, name)));
    await finished(page);
    assert.equal(await page.getAttribute('body', 'data-state'), 'ready', await page.textContent('#message'));
    assert.equal(await page.getAttribute('#stat-triangles', 'data-value'), '72');
    assert.equal(await page.getAttribute('#report-triangles', 'data-value'), '72');
    assert.equal(await page.getAttribute('#report-chunks', 'data-value'), '2');
    const made = compress(table, 'table.obj', { suffix: 'table.utf8', args: ['--report', 'report.json'] });
    const expected = new Map([['table.js', Buffer.from(made.description)]]);
    for (const name of readdirSync(table).filter((name) => name.endsWith('.table.utf8')).sort()) {
      expected.set(name, readFileSync(join(table, name)));
    }
    const seen = new Map((await offered(page)).map(([name, bytes]) => [name, Buffer.from(bytes)]));
    assert.deepEqual([...seen.keys()].sort(), [...expected.keys()].sort(), 'the files offered');
    for (const [name, bytes] of expected) assert.ok(seen.get(name).equals(bytes), `${name} as meshcrunch writes it`);
    const drawn = await page.evaluate(() => window.meshcrunchViewer.countDrawnPixels());
    assert.ok(drawn.drawn > drawn.total * 0.05, `the table covers ${drawn.drawn} of ${drawn.total} pixels`);

    // A texture dropped beside the model is drawn; a texture that is not
    // there is a notice, as for a compressed model.
    await page.evaluate(() => { document.body.dataset.state = 'empty'; });
    await page.setInputFiles('#open', ['textures.obj', 'looks.mtl', 'green.png'].map((name) => join(fixtures, name)));
    await finished(page);
    assert.equal(await page.getAttribute('body', 'data-state'), 'ready', await page.textContent('#message'));
    const notices = await page.$$eval('#notices:not([hidden]) li', (items) => items.map((item) => item.dataset.kind));
    assert.deepEqual(notices, ['missing-texture']);
    const [, decal] = await page.evaluate(() => window.meshcrunchViewer.coloursAt([[-1.05, 0, 0], [1.05, 0, 0]]));
    assert.ok(decal[1] > 100 && decal[1] > 2 * decal[0] && decal[1] > 2 * decal[2], `the textured quad is drawn ${decal}`);
    const script = compress(native, 'textures.obj', { suffix: 'textures.utf8' }).description;
    const seenTextures = new Map(await offered(page));
    assert.ok(Buffer.from(seenTextures.get('textures.js')).equals(Buffer.from(script)), 'textures.js as meshcrunch prints it');

    // Bad input: the compressor's message, and nothing offered.
    await page.evaluate(() => { document.body.dataset.state = 'empty'; });
    await page.setInputFiles('#open', [{ name: 'bad.obj', mimeType: 'text/plain', buffer: Buffer.from('v 1 2\n') }]);
    await finished(page);
    assert.equal(await page.getAttribute('body', 'data-state'), 'error');
    assert.equal(await page.textContent('#message'), 'ERROR: bad position at line 1');
    assert.deepEqual(await offered(page), []);

    assert.deepEqual(problems.filter((problem) => !/paint\.png|ERR_FILE_NOT_FOUND|404/.test(problem)), []);
    await page.close();
  } finally {
    for (const dir of [native, table]) rmSync(dir, { recursive: true, force: true });
  }
});

test("the package README's page compresses the files picked, byte for byte as meshcrunch writes them",
     { skip, timeout: 120_000 }, async () => {
  // Its code, on a page whose import map names the package's module, with
  // what the code leaves to the page kept for the test.
  const readme = readFileSync(join(webDir, 'README.md'), 'utf8');
  const code = /### On a page[\s\S]*?```js\n([\s\S]*?)```/.exec(readme)[1];
  const kept = code.replace('  // result.script and result.files', '  window.crunched = result;\n  // result.script and result.files');
  assert.notEqual(kept, code, 'the code leaves the result to the page');
  const pageDir = tempDir();
  const table = stageModel(join(repoDir, 'example'), 'table.obj');
  const pageServer = await serveFiles({ '/web/': webDir, '/page/': pageDir });
  try {
    writeFileSync(join(pageDir, 'index.html'), `<!DOCTYPE html>
<script type="importmap">{ "imports": { "meshcrunch/compressor": "/web/src/compressor.js" } }</script>
<input type="file" multiple>
<script type="module">
${kept}
</script>
`);
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    await page.goto(`${pageServer.url}/page/index.html`);
    await page.setInputFiles('input', ['table.obj', 'table.mtl'].map((name) => join(table, name)));
    await page.waitForFunction(() => window.crunched !== undefined, null, { timeout: 90_000 });
    const result = await page.evaluate(() => ({
      status: window.crunched.status, script: window.crunched.script, stderr: window.crunched.stderr,
      files: [...window.crunched.files].map(([name, bytes]) => [name, Array.from(bytes)]),
    }));
    const made = compress(table, 'table.obj', { suffix: 'table.utf8' });
    assert.deepEqual([result.status, result.stderr, result.script], [0, '', made.description]);
    const names = readdirSync(table).filter((name) => name.endsWith('.table.utf8')).sort();
    assert.deepEqual(result.files.map(([name]) => name).sort(), names);
    for (const [name, bytes] of result.files) assert.ok(Buffer.from(bytes).equals(made.readBatch(name)), name);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await pageServer.close();
    for (const dir of [pageDir, table]) rmSync(dir, { recursive: true, force: true });
  }
});
