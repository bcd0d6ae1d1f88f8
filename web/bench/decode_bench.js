// Decoding speed against meshoptimizer's decoder, in Node or in Chromium.
//
//   node --expose-gc bench/decode_bench.js [--runs N] [--models DIR] [--browser | --javascript] [MODEL ...]
//   npm --prefix web run bench -- --browser
//
// For each model (terrain_1m, ogre_sub2, bunny_sub3 by default; made with
// ../shared/models/gen_models.py in the models folder, by default
// meshcrunch-models in the system's temporary folder, when missing) it runs
// the release build of meshcrunch and `gltfpack -cc -vp 14 -vt 10 -vn 10`
// (the same quantisation), then times decodeModel and decodeModelQuantised
// on the batch files and meshoptimizer's decodeGltfBuffer on every
// compressed buffer view of the .glb, from the files' bytes to the arrays a
// page uploads, in turn, N times each (default 9), and prints the best time
// of each and the ratios to meshoptimizer's: the best of runs taken in
// turn, since the machine may be busy with other work meanwhile.
//
// --browser runs the same in Debian's chromium ($CHROMIUM, else chromium on
// the PATH) through playwright-core, the files served from 127.0.0.1.
// --javascript times the JavaScript walk instead of the WebAssembly kernel,
// in Node. Needs gltfpack (Debian package gltfpack) and the web package's
// dev dependencies (npm --prefix web ci).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { parseArgs } from 'node:util';

import { MeshoptDecoder } from 'meshoptimizer/decoder';

import { meshcrunchPath, repoDir, serveFiles, webDir } from '../test/helpers.js';
import { setStreamKernel } from '../src/stream_decode.js';
import { compareDecoders } from './decoders.js';

const shared = join(repoDir, '..', 'shared', 'models');
const kModels = {
  terrain_1m: ['terrain', '708'],
  ogre_sub2: ['subdiv', join(shared, 'ogre.obj'), '2'],
  bunny_sub3: ['subdiv', join(shared, 'stanford-bunny.obj'), '3'],
};

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    runs: { type: 'string', default: '9' },
    models: { type: 'string', default: join(tmpdir(), 'meshcrunch-models') },
    browser: { type: 'boolean', default: false },
    javascript: { type: 'boolean', default: false },
  },
});
const runs = Number(options.runs);
const names = positionals.length ? positionals : Object.keys(kModels);
for (const name of names) if (!kModels[name]) throw new Error(`unknown model ${name}: one of ${Object.keys(kModels)}`);

// Compresses one model both ways into a scratch folder; returns the
// description, the batch files and the .glb.
function prepare(name) {
  mkdirSync(options.models, { recursive: true });
  const obj = join(options.models, `${name}.obj`);
  if (!existsSync(obj)) {
    console.error(`making ${obj} ...`);
    execFileSync('python3', [join(shared, 'gen_models.py'), ...kModels[name], obj], { cwd: options.models, stdio: ['ignore', 'ignore', 'inherit'] });
  }
  const scratch = mkdtempSync(join(options.models, `${name}-`));
  try {
    for (const file of readdirSync(options.models)) {
      if (file === `${name}.obj` || file === `${name}.mtl`) writeFileSync(join(scratch, file), readFileSync(join(options.models, file)));
    }
    const description = execFileSync(meshcrunchPath(), [`${name}.obj`, `${name}.utf8`], { cwd: scratch, encoding: 'utf8', maxBuffer: 64 << 20 });
    execFileSync('gltfpack', ['-cc', '-vp', '14', '-vt', '10', '-vn', '10', '-i', `${name}.obj`, '-o', `${name}.glb`],
                 { cwd: scratch, stdio: 'ignore' });
    const files = Object.fromEntries(readdirSync(scratch).filter((file) => file.endsWith(`.${name}.utf8`))
      .map((file) => [file, new Uint8Array(readFileSync(join(scratch, file)))]));
    return { description, files, glb: new Uint8Array(readFileSync(join(scratch, `${name}.glb`))) };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (dir && existsSync(join(dir, 'chromium'))) return join(dir, 'chromium');
  }
  return '/usr/bin/chromium';
}

// Runs compareDecoders in a page for each model: the files go to the page
// through a folder served from 127.0.0.1, fetched as bytes there.
async function inBrowser(inputs) {
  const { chromium } = await import('playwright-core');
  const folder = mkdtempSync(join(tmpdir(), 'decode-bench-'));
  const server = await serveFiles({ '/web/': webDir, '/files/': folder });
  const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--js-flags=--expose-gc'] });
  try {
    const page = await browser.newPage();
    await page.goto(`${server.url}/web/bench/page.html`);
    const results = [];
    for (const [name, input] of inputs) {
      writeFileSync(join(folder, 'description.js'), input.description);
      writeFileSync(join(folder, 'model.glb'), input.glb);
      for (const [file, bytes] of Object.entries(input.files)) writeFileSync(join(folder, file), bytes);
      const result = await page.evaluate(async ({ urls, runs: count }) => {
        const [{ compareDecoders: compare }, { MeshoptDecoder: meshopt }] = await Promise.all([
          import('/web/bench/decoders.js'), import('/web/node_modules/meshoptimizer/meshopt_decoder.mjs')]);
        await meshopt.ready;
        const bytes = async (url) => new Uint8Array(await (await fetch(`/files/${url}`)).arrayBuffer());
        const description = await (await fetch('/files/description.js')).text();
        const files = Object.fromEntries(await Promise.all(urls.map(async (url) => [url, await bytes(url)])));
        return compare({ description, files, glb: await bytes('model.glb'), runs: count, meshopt });
      }, { urls: Object.keys(input.files), runs });
      results.push([name, result]);
      for (const file of readdirSync(folder)) rmSync(join(folder, file));
    }
    return results;
  } finally {
    await browser.close();
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  }
}

const inputs = names.map((name) => [name, prepare(name)]);
let results;
if (options.browser) {
  results = await inBrowser(inputs);
} else {
  if (options.javascript) setStreamKernel('js');
  await MeshoptDecoder.ready;
  results = inputs.map(([name, input]) => [name, compareDecoders({ ...input, runs, meshopt: MeshoptDecoder })]);
}

const where = options.browser ? `Chromium ${execFileSync(chromiumPath(), ['--version'], { encoding: 'utf8' }).trim()}` : `Node ${process.version}`;
const collected = results[0][1].collected ? ', a collection before each' : '';
console.log(`${where}, decodeModel in ${results[0][1].kernel}, best of ${runs} runs taken in turn${collected}, ` +
            'milliseconds from the files\' bytes to the arrays');
console.log('model        triangles  vertices  meshcrunch bytes  glb bytes  decodeModel  quantised  meshoptimizer  ratio  quantised ratio');
for (const [name, r] of results) {
  console.log(`${name.padEnd(12)} ${String(r.triangles).padStart(9)} ${String(r.vertices).padStart(9)} ` +
              `${String(r.bytes).padStart(17)} ${String(r.glbBytes).padStart(10)} ${r.ours.toFixed(1).padStart(12)} ` +
              `${r.quantised.toFixed(1).padStart(10)} ${r.meshopt.toFixed(1).padStart(14)} ${(r.ours / r.meshopt).toFixed(2).padStart(6)} ` +
              `${(r.quantised / r.meshopt).toFixed(2).padStart(16)}`);
}
