// The decoder's walk over a file's bytes, in WebAssembly and in JavaScript,
// against the decoding of the same file's values, which reads each part of
// it where the description says, one array after another: the same numbers
// to the bit and the same errors, in both forms (numbers and quantised), on
// the shared models, on chunks made at random to reach every path of the
// loops, and on damaged files. Also: the shipped WebAssembly is what its C
// source builds to.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { BatchError, decodeBatch, decodeBatchQuantised } from '../src/decode.js';
import { parseDescription } from '../src/description.js';
import { setStreamKernel } from '../src/stream_decode.js';
import { kernel } from '../src/stream_wasm.js';
import { compress, modelsDir, stageModel, tempDir, webDir } from './helpers.js';

const kWalks = ['auto', 'js'];
const kText = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });

// decodeBatch (or decodeBatchQuantised) with one walk; a string source
// takes the values' way.
function decodeWith(walk, source, chunks, decode, decodeFunction = decodeBatch) {
  setStreamKernel(walk);
  try {
    return decodeFunction(source, chunks, decode, 'f.utf8');
  } finally {
    setStreamKernel('auto');
  }
}

// What a decode gave, with every float as its bits, so that -0 and NaN
// compare as themselves; or the error's message.
function outcome(run) {
  try {
    const batch = run();
    const bits = (array) => (array instanceof Int16Array ? ['Int16Array', ...array]
      : [...new Uint32Array(array.buffer, array.byteOffset, array.length)]);
    return {
      vertexCount: batch.vertexCount, triangleCount: batch.triangleCount, material: batch.material,
      positions: bits(batch.positions), texcoords: bits(batch.texcoords), normals: bits(batch.normals),
      indices: [batch.indices.constructor.name, ...batch.indices], groups: batch.groups,
      chunks: batch.chunks.map((chunk) => ({ ...chunk, positions: bits(chunk.positions), texcoords: bits(chunk.texcoords),
                                              normals: bits(chunk.normals), indices: [...chunk.indices] })),
    };
  } catch (error) {
    if (!(error instanceof BatchError)) throw error;
    return { error: error.message };
  }
}

// Both walks against the values' way; the walks alike to the letter.
function checkWalks(bytes, chunks, decode, what) {
  let text;
  try {
    text = kText.decode(bytes);
  } catch {
    text = null;
  }
  const walks = kWalks.map((walk) => outcome(() => decodeWith(walk, bytes, chunks, decode)));
  assert.deepEqual(walks[1], walks[0], `${what}: the JavaScript walk and the WebAssembly one`);
  checkQuantised(bytes, text, chunks, decode, walks[0], what);
  if (text === null) {
    assert.match(walks[0].error ?? '', /^batch file 'f\.utf8': its bytes are not UTF-8 text( from byte \d+ \(character \d+.*\) on: the file was damaged on the way, or is not a batch file|: it ends inside character \d+.* \(byte \d+\), cut short on the way)$/, what);
  } else {
    assert.deepEqual(walks[0], outcome(() => decodeWith('auto', text, chunks, decode)), `${what}: the walk and the values`);
  }
  return walks[0];
}

// The quantised form on every way: the same values, each an Int16Array
// whose values times the scale are the numbers, or where a value does not
// fit, the numbers themselves.
function checkQuantised(bytes, text, chunks, decode, numbers, what) {
  const sources = text === null ? [['auto', bytes], ['js', bytes]] : [['auto', bytes], ['js', bytes], ['auto', text]];
  const outcomes = sources.map(([walk, source]) => outcome(() => decodeWith(walk, source, chunks, decode, decodeBatchQuantised)));
  for (const other of outcomes.slice(1)) assert.deepEqual(other, outcomes[0], `${what}: the quantised form on every way`);
  if (outcomes[0].error) {
    assert.equal(outcomes[0].error, numbers.error, `${what}: the quantised form's error`);
    return;
  }
  const batch = decodeWith('auto', bytes, chunks, decode, decodeBatchQuantised);
  const slots = { positions: [0, 1, 2], texcoords: [3, 4], normals: [5, 6, 7] };
  for (const [name, list] of Object.entries(slots)) {
    const array = batch[name];
    if (!(array instanceof Int16Array)) {
      assert.deepEqual([...new Uint32Array(array.buffer, array.byteOffset, array.length)], numbers[name], `${what}: ${name} as numbers`);
      continue;
    }
    const scaled = new Float32Array(array.length);
    array.forEach((value, i) => { scaled[i] = value * Math.fround(decode.decodeScales[list[i % list.length]]); });
    assert.deepEqual([...new Uint32Array(scaled.buffer)], numbers[name], `${what}: ${name} quantised`);
  }
  return batch;
}

// The bytes of a file holding these values, one character each.
function fileOf(values) {
  return Buffer.from(String.fromCharCode(...values.map((v) => (v < 0xd800 ? v : v + 0x800))), 'utf8');
}

// A random number generator that gives the same numbers every run.
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A batch of chunks as the compressor lays it out, of random levels and
// indices: differences of one, two and three bytes and runs of zeros,
// streams that are all zero, chunks without vertices, and (with gaps)
// characters between the streams that no chunk names.
function randomBatch(next, { gaps = false } = {}) {
  const values = [];
  const chunks = [];
  const pick = (list) => list[Math.floor(next() * list.length)];
  const chunkCount = 1 + Math.floor(next() * 3);
  const pad = () => {
    if (!gaps) return;
    for (let g = Math.floor(next() * 3); g > 0; --g) values.push(Math.floor(next() * 0xf800));
  };
  for (let c = 0; c < chunkCount; ++c) {
    const vertices = pick([0, 1, 5, 16, 17, 40, 300]);
    pad();
    const attribStart = values.length;
    for (let slot = 0; slot < 8; ++slot) {
      // 'edge' walks by small steps near the level at which the first
      // decode parameters' offsets take a value past 16 bits.
      const kind = pick(['zero', 'zero-then', 'small', 'mixed', 'wide', 'edge']);
      let level = 0;
      for (let k = 0; k < vertices; ++k) {
        let difference = 0;
        if (kind === 'small' || kind === 'edge' || (kind === 'zero-then' && k > vertices / 2)) difference = Math.floor(next() * 9) - 4;
        if (kind === 'edge' && k === 0) difference = slot < 3 ? -24570 : -32250;
        else if (kind === 'mixed') difference = next() < 0.7 ? Math.floor(next() * 128) - 64 : Math.floor(next() * 4000) - 2000;
        else if (kind === 'wide') difference = Math.floor(next() * 63000) - 31500;
        if (kind === 'zero' && k === 0) difference = pick([0, 511]);
        level = (level + difference) & 0xffff;
        const d = (difference << 16) >> 16;
        values.push(((d << 1) ^ (d >> 15)) & 0xffff);
      }
    }
    pad();
    const indexStart = values.length;
    const triangles = vertices ? Math.floor(next() * 2 * vertices) : 0;
    let highWaterMark = 0;
    for (let j = 0; j < 3 * triangles; ++j) {
      // Mostly a vertex of the last few, now and then any before.
      const fresh = highWaterMark < vertices && (highWaterMark === 0 || next() < 0.4);
      values.push(fresh ? 0 : 1 + (Math.floor(next() * highWaterMark * (next() < 0.9 ? 0.05 : 1)) % highWaterMark));
      if (fresh) ++highWaterMark;
    }
    chunks.push({ material: 'm', attribRange: [attribStart, vertices], indexRange: [indexStart, triangles], bboxes: 0,
                  names: triangles ? ['a', 'b'] : [], lengths: triangles ? [3 * (triangles >> 1), 3 * (triangles - (triangles >> 1))] : [] });
  }
  pad();
  for (const chunk of chunks) {
    chunk.bboxes = values.length;
    for (let v = 0; v < 6 * chunk.names.length; ++v) values.push(Math.floor(next() * 16384));
  }
  return { values, chunks };
}

const kDecodes = [
  { decodeOffsets: [-8191, -8191, -802, 0, 0, -511, -511, -511],
    decodeScales: [0.00024415553, 0.00024415553, 0.00024415553, 0.0009775171, 0.0009775171, 0.0019569471, 0.0019569471, 0.0019569471] },
  // Offsets past what single precision holds exactly, a negative scale
  // (-0 from a zero level) and offsets that are not whole.
  { decodeOffsets: [40000000, -2147483000, 0.5, 0, 0, 0, 0, 0], decodeScales: [3.5e-7, 1, -1, 1e-30, 1e30, 2, 0.1, 7] },
];

test('the WebAssembly kernel runs here', () => {
  assert.ok(kernel(), 'Node runs WebAssembly with SIMD');
});

test('both walks give the values\' numbers on chunks made at random', () => {
  const next = random(25);
  const forms = new Set();
  for (let round = 0; round < 300; ++round) {
    const gaps = round % 3 === 2;
    const { values, chunks } = randomBatch(next, { gaps });
    const decode = kDecodes[round % kDecodes.length];
    const result = checkWalks(fileOf(values), chunks, decode, `round ${round}`);
    assert.equal(result.error, undefined, `round ${round}: ${result.error}`);
    const quantised = decodeBatchQuantised(fileOf(values), chunks, decode);
    forms.add(quantised.positions.constructor.name);
  }
  // Positions too wide for 16 bits come back as numbers.
  assert.deepEqual([...forms].sort(), ['Float32Array', 'Int16Array']);
});

test('damaged files end in the same BatchError on every way, never in an array', { timeout: 60_000 }, () => {
  // A few seconds of files cut short, with bytes changed, put in or taken
  // out, each on both walks and the values' way.
  const next = random(7);
  const deadline = Date.now() + 3000;
  const seen = new Set();
  let files = 0;
  while (Date.now() < deadline || files < 200) {
    const { values, chunks } = randomBatch(next, { gaps: next() < 0.3 });
    const good = fileOf(values);
    for (let m = 0; m < 8; ++m) {
      const bytes = Buffer.from(good);
      let damaged = bytes;
      const at = Math.floor(next() * Math.max(bytes.length, 1));
      const kind = Math.floor(next() * 6);
      if (kind === 0) damaged = bytes.subarray(0, at);
      else if (kind === 1) bytes[at] = Math.floor(next() * 256);
      else if (kind === 2) bytes[at] ^= 1 << Math.floor(next() * 8);
      else if (kind === 3) damaged = Buffer.concat([bytes.subarray(0, at), Buffer.from([0xf0 + Math.floor(next() * 8), 0x9f, 0x98, 0x80].slice(0, 1 + Math.floor(next() * 4))), bytes.subarray(at)]);
      else if (kind === 4) damaged = Buffer.concat([bytes.subarray(0, at), bytes.subarray(at + 1 + Math.floor(next() * 3))]);
      // Or the description: one of a chunk's numbers one off.
      let described = chunks;
      if (kind === 5 && chunks.length) {
        const c = Math.floor(next() * chunks.length);
        const chunk = structuredClone(chunks[c]);
        const field = Math.floor(next() * 5);
        const step = next() < 0.5 ? -1 : 1;
        if (field < 2) chunk.attribRange[field] = Math.max(0, chunk.attribRange[field] + step);
        else if (field < 4) chunk.indexRange[field - 2] = Math.max(0, chunk.indexRange[field - 2] + step);
        else chunk.bboxes = Math.max(0, chunk.bboxes + step);
        described = chunks.map((other, i) => (i === c ? chunk : other));
      }
      const result = checkWalks(damaged, described, kDecodes[0], `file ${files} damage ${m}`);
      if (result.error) seen.add(result.error);
    }
    ++files;
  }
  // The damage reached every kind of fault.
  const kinds = [/damaged on the way/, /cut short/, /above U\+FFFF/, /past the end/, /lies below vertex 0|names vertex/];
  for (const kind of kinds) assert.ok([...seen].some((message) => kind.test(message)), `${kind} among ${[...seen].join('\n')}`);
});

test('a description whose chunks lie out of order is read by the values', () => {
  const next = random(3);
  const a = randomBatch(next);
  const b = randomBatch(next);
  // The second batch's chunks after the first's, listed before them.
  const shift = a.values.length;
  const moved = b.chunks.map((chunk) => ({ ...chunk, attribRange: [chunk.attribRange[0] + shift, chunk.attribRange[1]],
                                          indexRange: [chunk.indexRange[0] + shift, chunk.indexRange[1]], bboxes: chunk.bboxes + shift }));
  const result = checkWalks(fileOf([...a.values, ...b.values]), [...moved, ...a.chunks], kDecodes[0], 'out of order');
  assert.equal(result.error, undefined);
});

test('bytes that are not UTF-8 are named by their byte, character and chunk', () => {
  const values = [1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  const entry = { material: '', attribRange: [0, 1], indexRange: [8, 1], bboxes: 11, names: ['g'], lengths: [3] };
  const good = fileOf([...values.slice(0, 11), 300, ...values.slice(11)]);
  const cases = [
    ['a lone continuation byte in the attributes', [[2, 0x80]], 'byte 2 (character 2, in the attributes of chunk 0)'],
    ['an overlong form in the indices', [[8, 0xc0], [9, 0x80]], 'byte 8 (character 8, in the indices of chunk 0)'],
    ['a surrogate in the boxes', [[14, 0xed], [15, 0xa0], [16, 0x80]], 'byte 14 (character 13)'],
  ];
  for (const [what, changes, message] of cases) {
    const bytes = Buffer.from(good);
    for (const [at, byte] of changes) bytes[at] = byte;
    for (const walk of kWalks) {
      assert.throws(() => decodeWith(walk, bytes, [entry], kDecodes[0]), {
        name: 'BatchError',
        message: `batch file 'f.utf8': its bytes are not UTF-8 text from ${message} on: the file was damaged on the way, ` +
                 'or is not a batch file',
      }, what);
    }
  }
  for (const walk of kWalks) {
    assert.throws(() => decodeWith(walk, good.subarray(0, 12), [entry], kDecodes[0]),
                  { message: "batch file 'f.utf8': its bytes are not UTF-8 text: it ends inside character 11 (byte 11), cut short on the way" });
  }
});

const models = modelsDir();
describe('both walks give the values\' numbers on the shared models', { skip: models ? false : 'no shared models found (set MESHCRUNCH_MODELS)' }, () => {
  for (const name of ['spider', 'duck', 'human', 'beast', 'stanford-bunny', 'ogre', 'engine2cyl']) {
    test(name, () => {
      const dir = stageModel(models, `${name}.obj`);
      try {
        const { description, readBatch } = compress(dir, `${name}.obj`);
        const { model } = parseDescription(description);
        for (const [url, chunks] of Object.entries(model.urls)) {
          assert.equal(checkWalks(readBatch(url), chunks, model.decodeParams, url).error, undefined);
          const quantised = decodeBatchQuantised(readBatch(url), chunks, model.decodeParams, url);
          assert.ok(['positions', 'texcoords', 'normals'].every((array) => quantised[array] instanceof Int16Array), `${url} quantised`);
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// The toolchain the shipped module is built with: without it, the check
// is skipped on a developer's machine but not in CI.
function hasToolchain() {
  try {
    execFileSync('clang-14', ['--version'], { stdio: 'ignore' });
    execFileSync('wasm-ld-14', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const toolchain = hasToolchain();

test('src/stream_kernel.js is what kernel/build.js makes of kernel/stream_kernel.c',
     { skip: !toolchain && !process.env.CI ? 'no clang-14 and wasm-ld-14: apt-get install clang-14 lld-14' : false }, () => {
  assert.ok(toolchain, 'clang-14 and wasm-ld-14 are missing: apt-get install clang-14 lld-14');
  const out = tempDir();
  try {
    execFileSync(process.execPath, [join(webDir, 'kernel', 'build.js'), join(out, 'stream_kernel.js')], { stdio: 'pipe' });
    assert.equal(readFileSync(join(webDir, 'src', 'stream_kernel.js'), 'utf8'), readFileSync(join(out, 'stream_kernel.js'), 'utf8'),
                 `src/stream_kernel.js is stale: run npm run kernel in ${webDir}`);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
