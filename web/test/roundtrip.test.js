// The real compressor on small fixtures and on the shared models, then the
// decoder on what it wrote, compared with the OBJ as the tests read it: every
// value of every triangle corner, each group's triangles, each run's box.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { decodeModel } from '../src/decode.js';
import { parseDescription } from '../src/description.js';
import { compress, modelsDir, stageModel, webDir } from './helpers.js';
import { cornerValues, expectedValue, quantisation, readObj, runs } from './obj_model.js';

const fixtures = join(webDir, 'test', 'fixtures');

// The shortest decimal that reads back as the single-precision value x, as
// the compressor prints a scale.
function shortestDecimal(x) {
  for (let digits = 1; ; ++digits) {
    const decimal = Number(x.toPrecision(digits));
    if (Math.fround(decimal) === x) return decimal;
  }
}

// Compresses objName found in sourceDir (or given as text) and decodes it.
function compressAndDecode(sourceDir, objName, { text, args } = {}) {
  const dir = stageModel(sourceDir, text === undefined ? objName : '');
  try {
    if (text !== undefined) writeFileSync(join(dir, objName), text);
    const objText = readFileSync(join(dir, objName), 'utf8');
    const { description, readBatch } = compress(dir, objName, { args });
    const { name, model } = parseDescription(description);
    return { obj: readObj(objText), name, model, decoded: decodeModel(model, readBatch) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Checks the decoded model against the OBJ; returns counts for the caller's
// own checks.
function compareWithObj({ obj, model, decoded }) {
  const decode = model.decodeParams;
  const q = quantisation(obj);
  assert.deepEqual(decode.decodeOffsets, q.offsets, 'decode offsets');
  // Each scale is printed as the shortest decimal of its single-precision
  // value: it reads back as exactly that value.
  assert.deepEqual(decode.decodeScales.map(Math.fround), q.scales, 'decode scales');
  assert.deepEqual(decode.decodeScales, q.scales.map(shortestDecimal), 'decode scales as printed');

  // Each corner as the 8 values a decoder must give back: its OBJ values
  // quantised and decoded with the printed parameters, to the bit.
  const expectedCorner = (corner) => cornerValues(obj, corner).map((x, s) => expectedValue(q, decode, s, x));
  const count = (map, key) => map.set(key, (map.get(key) ?? 0) + 1);
  const expected = new Map();
  for (const triangle of obj.triangles) {
    const key = `${triangle.material}|${triangle.name}|${triangle.corners.map(expectedCorner).join(' ')}`;
    count(expected, key);
  }

  // Every decoded value that lies in its slot's range is also within the
  // format's own bound of the OBJ's value: two steps for positions, whose
  // decode offset is truncated as well, one for the others, and the rounding
  // of single precision in the values the levels were made from.
  const decodedCorner = (batch, vertex) => [
    ...batch.positions.subarray(3 * vertex, 3 * vertex + 3),
    ...batch.texcoords.subarray(2 * vertex, 2 * vertex + 2),
    ...batch.normals.subarray(3 * vertex, 3 * vertex + 3),
  ];
  const actual = new Map();
  for (const batch of decoded.batches) {
    for (const group of batch.groups) {
      for (let j = group.start; j < group.start + group.count; j += 3) {
        const corners = [0, 1, 2].map((c) => decodedCorner(batch, batch.indices[j + c]));
        count(actual, `${batch.material}|${group.name}|${corners.join(' ')}`);
      }
    }
  }
  assert.equal(actual.size, expected.size, 'distinct triangles per group');
  for (const [key, times] of expected) assert.equal(actual.get(key), times, `triangle ${key}`);

  let checked = 0;
  for (const triangle of obj.triangles) {
    for (const corner of triangle.corners) {
      cornerValues(obj, corner).forEach((x, s) => {
        const inRange = s < 3 || (s < 5 ? x >= -2 && x <= 2 : x >= -1 && x <= 1);
        if (!inRange) return;
        const step = q.scales[s];
        const decodedValue = expectedValue(q, decode, s, x);
        const rounding = (Math.abs(x) + Math.abs(q.min[s]) + 16383 * step) * 2 ** -21;
        const tolerance = (s < 3 ? 2 : 1) * step + rounding;
        assert.ok(Math.abs(decodedValue - x) <= tolerance, `slot ${s}: ${decodedValue} for ${x}`);
        ++checked;
      });
    }
  }

  // Each chunk lists the box of every run it draws: the positions of the
  // vertices that the run was the first in its batch to use.
  const position = (p) => [0, 1, 2].map((axis) => expectedValue(q, decode, axis, obj.positions[p][axis]));
  const expectedBoxes = new Set(runs(obj).map((run) => {
    const points = run.firstUsed.map(position);
    const corner = (pick, axis) => (points.length ? pick(...points.map((point) => point[axis]))
      : Math.fround(decode.decodeOffsets[axis] * Math.fround(decode.decodeScales[axis])));
    const box = { min: [0, 1, 2].map((axis) => corner(Math.min, axis)), max: [0, 1, 2].map((axis) => corner(Math.max, axis)) };
    return `${run.material}|${run.name}|${box.min}|${box.max}`;
  }));
  const listedBoxes = new Set(decoded.batches.flatMap((batch) => batch.chunks.flatMap((chunk) =>
    chunk.groups.map((group) => `${batch.material}|${group.name}|${group.box.min}|${group.box.max}`))));
  assert.deepEqual([...listedBoxes].sort(), [...expectedBoxes].sort(), 'run boxes');

  return { triangles: obj.triangles.length, checked };
}

describe('compressed fixtures decode to their OBJ', () => {
  test('materials, groups, corner forms and out-of-range values', () => {
    const run = compressAndDecode(fixtures, 'rooms.obj');
    compareWithObj(run);
    const { decoded } = run;
    assert.deepEqual(decoded.batches.map((batch) => [batch.material, batch.groups.map((group) => group.name)]), [
      ['', ['default']],
      ['plaster', ['wall', 'door']],
      ['wood', ['wall', 'door', 'wall']],
    ]);
    // vt 1.5 -0.25: a coordinate above 1 keeps its level; one below 0 is
    // stored as the low 16 bits of its negative level and read back signed.
    const wood = decoded.batches[2];
    const us = new Set(wood.texcoords.filter((_, i) => i % 2 === 0));
    const vs = new Set(wood.texcoords.filter((_, i) => i % 2 === 1));
    const step = Math.fround(1 / 1023);
    assert.ok(us.has(Math.fround(1534 * step)));
    assert.ok(vs.has(Math.fround(-255 * step)));
  });

  test('a batch of more vertices than one chunk takes', () => {
    // 23000 triangles of their own three vertices each, in two groups: the
    // first chunk closes inside group a, and the batch needs 32-bit indices.
    const lines = [];
    const triangles = 23000;
    for (let t = 0; t < triangles; ++t) {
      const x = t % 200;
      const y = Math.floor(t / 200);
      lines.push(`v ${x} ${y} 0`, `v ${x + 1} ${y} 0.5`, `v ${x} ${y + 1} 1`);
    }
    lines.push('g a');
    for (let t = 0; t < triangles; ++t) {
      if (t === 20000) lines.push('g b');
      lines.push(`f ${3 * t + 1} ${3 * t + 2} ${3 * t + 3}`);
    }
    const run = compressAndDecode(fixtures, 'many.obj', { text: `${lines.join('\n')}\n` });
    compareWithObj(run);
    const [batch] = run.decoded.batches;
    assert.ok(batch.chunks.length >= 2, 'chunks');
    assert.ok(batch.chunks.every((chunk) => chunk.vertexCount <= 55296));
    assert.equal(batch.vertexCount, 3 * triangles);
    assert.ok(batch.indices instanceof Uint32Array);
    assert.deepEqual(batch.groups.map((group) => [group.name, group.count]), [['a', 60000], ['b', 9000]]);
  });
});

const models = modelsDir();
describe('compressed shared models decode to their OBJ', { skip: models ? false : 'no shared models found (set MESHCRUNCH_MODELS)' }, () => {
  const names = ['spider', 'duck', 'human', 'beast', 'stanford-bunny', 'ogre', 'engine2cyl'];
  for (const name of names) {
    test(name, () => {
      const { triangles } = compareWithObj(compressAndDecode(models, `${name}.obj`));
      assert.ok(triangles > 0);
    });
  }
});
