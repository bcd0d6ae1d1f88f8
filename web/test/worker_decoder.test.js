// The worker decoder in Node, through a stand-in for the browser's Worker:
// the real worker script decodes what the calling thread would, and a worker
// that cannot start or that stops rejects every request, open or later,
// instead of leaving it waiting; the loader then decodes on its own thread
// when that is safe.
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { decodeModel } from '../src/decode.js';
import { parseDescription } from '../src/description.js';
import { MeshcrunchLoader } from '../src/three_loader.js';
import { WorkerDecoder, WorkerDecoderError } from '../src/worker_decoder.js';
import { compress, repoDir, stageModel, tempDir, webDir } from './helpers.js';
import { Worker } from './web_worker.js';

// A hung request fails its test here instead of passing by never ending.
const kTimeout = { timeout: 30_000 };

let dir;
let scripts;
let description;
let model;
let batchBytes;

before(() => {
  globalThis.Worker = Worker;
  dir = stageModel(join(repoDir, 'example'), 'table.obj');
  const compressed = compress(dir, 'table.obj', { suffix: 'table.utf8' });
  description = compressed.description;
  model = parseDescription(description).model;
  batchBytes = Object.fromEntries(Object.keys(model.urls).map((url) => [url, compressed.readBatch(url)]));
  scripts = tempDir();
  const script = (name, text) => {
    writeFileSync(join(scripts, name), text);
    return pathToFileURL(join(scripts, name));
  };
  scripts = {
    dir: scripts,
    throws: script('throws.js', "throw new Error('the worker script broke');\n"),
    missing: pathToFileURL(join(scripts, 'not-there.js')),
    // What a bundler makes of a worker it did not follow: the script inlined
    // as a data: URL whose relative import has nothing to be relative to.
    inlined: `data:text/javascript,${encodeURIComponent("import { decodeModel } from './decode.js';\n")}`,
    // Starts, then fails with the first request open.
    stops: script('stops.js', [
      'self.onmessage = (event) => {',
      '  if (event.data.hello) self.postMessage({ ready: true });',
      "  else setTimeout(() => { throw new Error('out of memory'); });",
      '};', ''].join('\n')),
  };
});

after(() => {
  delete globalThis.Worker;
  rmSync(dir, { recursive: true, force: true });
  rmSync(scripts.dir, { recursive: true, force: true });
});

// Fresh buffers of the batch files, since a request transfers them.
function files() {
  return Object.fromEntries(Object.entries(batchBytes).map(([url, bytes]) => [url, new Uint8Array(bytes).buffer]));
}

test('the worker decodes what the calling thread decodes, and takes the buffers it is given', kTimeout, async () => {
  const decoder = new WorkerDecoder();
  try {
    const expected = decodeModel(model, files());
    const given = [files(), files(), files()];
    // Requests made before the worker has started wait for it.
    const results = await Promise.all(given.map((batch) => decoder.decode(model, batch)));
    for (const { decoded, decodeMs } of results) {
      assert.deepEqual(decoded, expected);
      assert.ok(decodeMs >= 0);
    }
    for (const batch of given) {
      assert.ok(Object.values(batch).every((buffer) => buffer.byteLength === 0), 'the buffers went to the worker');
    }

    // A file that does not decode fails its own request, named, and the
    // worker serves the next one.
    const [url] = Object.keys(model.urls);
    const broken = { ...files(), [url]: new Uint8Array([0xff, 0xfe]).buffer };
    await assert.rejects(decoder.decode(model, broken),
                         (error) => !(error instanceof WorkerDecoderError) && error.message.includes(url));
    assert.deepEqual((await decoder.decode(model, files())).decoded, expected);
  } finally {
    decoder.dispose();
  }
});

test('a worker that cannot start rejects every request, which keeps its buffers', kTimeout, async (t) => {
  const cases = [
    ['a script that throws', () => new WorkerDecoder(scripts.throws), /the worker script broke/],
    ['a script that is not there', () => new WorkerDecoder(scripts.missing), /not-there\.js/],
    ['a script inlined without its imports', () => new WorkerDecoder(scripts.inlined), /decode\.js/],
    ['no Worker at all', () => {
      delete globalThis.Worker;
      try {
        return new WorkerDecoder();
      } finally {
        globalThis.Worker = Worker;
      }
    }, /Worker is not defined/],
  ];
  for (const [name, make, cause] of cases) {
    await t.test(name, async () => {
      const decoder = make();
      const early = [files(), files()];
      const requests = early.map((batch) => decoder.decode(model, batch));
      for (const request of requests) {
        await assert.rejects(request, (error) => error instanceof WorkerDecoderError && error.reason === 'start' &&
                             /^decode worker could not be started: /.test(error.message) && cause.test(error.message));
      }
      // Later requests are refused at once, the same way.
      const later = files();
      await assert.rejects(decoder.decode(model, later), (error) => error.reason === 'start' && cause.test(error.message));
      for (const batch of [...early, later]) {
        assert.deepEqual(Object.values(batch).map((buffer) => buffer.byteLength),
                         Object.values(batchBytes).map((bytes) => bytes.length), 'the buffers stay with the caller');
      }

      // The loader decodes on its own thread then, and says so.
      const heard = [];
      const loader = new MeshcrunchLoader().setWorkerDecoder(make()).setWarningHandler((warning) => heard.push(warning));
      const result = await loader.parseAsync(description, files());
      assert.equal(result.stats.triangles, 72);
      assert.equal(result.warnings.length, 1);
      assert.equal(result.warnings[0].kind, 'worker-failed');
      assert.match(result.warnings[0].message, /^decoded on the main thread: decode worker could not be started: /);
      assert.deepEqual(heard, result.warnings);
    });
  }
});

test('a worker that stops rejects the open requests and every later one', kTimeout, async () => {
  const decoder = new WorkerDecoder(scripts.stops);
  const open = [decoder.decode(model, files()), decoder.decode(model, files())];
  for (const request of open) {
    await assert.rejects(request, (error) => error instanceof WorkerDecoderError && error.reason === 'stopped' &&
                         error.message === 'decode worker stopped: out of memory');
  }
  await assert.rejects(decoder.decode(model, files()), (error) => error.reason === 'stopped');

  // The request that was open when the worker stopped had given its buffers
  // away, and the model may be what stopped it: the load fails.
  const loader = new MeshcrunchLoader().setWorkerDecoder(new WorkerDecoder(scripts.stops)).setWarningHandler(() => {});
  await assert.rejects(loader.parseAsync(description, files()), /decode worker stopped: out of memory/);
});

test('dispose rejects the open requests and every later one', kTimeout, async () => {
  const decoder = new WorkerDecoder(new URL('../src/decode_worker.js', pathToFileURL(join(webDir, 'test', 'x.js'))));
  const open = decoder.decode(model, files());
  decoder.dispose();
  await assert.rejects(open, (error) => error instanceof WorkerDecoderError && error.reason === 'disposed' &&
                       error.message === 'decode worker disposed');
  await assert.rejects(decoder.decode(model, files()), (error) => error.reason === 'disposed');
});
