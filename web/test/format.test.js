// The example of FORMAT.md: the compressor still writes what it shows, and the
// decoder reads back the values, vertices and groups it lists.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { decodeBatch, decodeValues } from '../src/decode.js';
import { parseDescription } from '../src/description.js';
import { compress, tempDir, webDir } from './helpers.js';

// The code block after each <!-- test-vector: NAME --> mark.
function testVectors() {
  const text = readFileSync(join(webDir, 'FORMAT.md'), 'utf8');
  const vectors = {};
  for (const match of text.matchAll(/<!-- test-vector: (\w+) -->\n```\n([\s\S]*?)```/g)) vectors[match[1]] = match[2];
  return vectors;
}

const vectors = testVectors();
const bytes = Buffer.from(vectors.bytes.replace(/\s+/g, ''), 'hex');
const rows = (block) => block.trim().split('\n').slice(1).map((line) => line.trim().split(/\s+/));

test('FORMAT.md shows what the compressor writes', () => {
  const dir = tempDir();
  try {
    writeFileSync(join(dir, 'quad.obj'), vectors.obj);
    const { description, readBatch } = compress(dir, 'quad.obj', { suffix: 'quad.utf8' });
    assert.equal(description, vectors.description.trim());
    const [url] = Object.keys(parseDescription(description).model.urls);
    assert.deepEqual(readBatch(url), bytes);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('FORMAT.md example decodes to the values, vertices and groups it lists', () => {
  const { model } = parseDescription(vectors.description);
  const [[url, chunks]] = Object.entries(model.urls);

  const listed = vectors.values.trim().split('\n').flatMap((line) => line.trim().split(/\s+/).slice(1).map(Number));
  assert.deepEqual([...decodeValues(bytes)], listed);

  const batch = decodeBatch(bytes, chunks, model.decodeParams, url);
  const vertices = rows(vectors.vertices);
  assert.equal(batch.vertexCount, vertices.length);
  const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 5e-7, `${what}: ${actual} for ${expected}`);
  for (const [k, ...values] of vertices) {
    const decoded = [...batch.positions.slice(3 * k, 3 * k + 3), ...batch.texcoords.slice(2 * k, 2 * k + 2),
                     ...batch.normals.slice(3 * k, 3 * k + 3)];
    decoded.forEach((value, s) => close(value, Number(values[s]), `vertex ${k} slot ${s}`));
  }

  const groups = vectors.groups.trim().split('\n').slice(1).map((line) => {
    const [name, ...rest] = line.trim().split(/\s+/);
    const numbers = rest.map(Number);
    return { name, indices: numbers.slice(0, -6), min: numbers.slice(-6, -3), max: numbers.slice(-3) };
  });
  assert.deepEqual(batch.groups.map((group) => group.name), groups.map((group) => group.name));
  batch.groups.forEach((group, n) => {
    assert.deepEqual([...batch.indices.slice(group.start, group.start + group.count)], groups[n].indices);
    group.box.min.forEach((value, axis) => close(value, groups[n].min[axis], `${group.name} min ${axis}`));
    group.box.max.forEach((value, axis) => close(value, groups[n].max[axis], `${group.name} max ${axis}`));
  });
});
