// The decoder on batch files made by hand: the value-to-character edges, the
// streams across chunks, and files that do not fit their description.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { BatchError, decodeBatch, decodeValues, transferables } from '../src/decode.js';

// The bytes of a batch file holding these values, one character each.
function fileOf(values) {
  assert.ok(values.every((v) => v >= 0 && v <= 0xf7ff), 'values above 0xF7FF have no character');
  return Buffer.from(String.fromCharCode(...values.map((v) => (v < 0xd800 ? v : v + 0x800))), 'utf8');
}

// A chunk coded as the compressor codes it: per slot, the zig-zag form of
// each level's 16-bit difference to the one before; indices as distances
// below the high-water mark.
function chunkValues(levels, indices) {
  const values = [];
  for (let slot = 0; slot < 8; ++slot) {
    let previous = 0;
    for (const vertex of levels) {
      const difference = ((vertex[slot] - previous) << 16) >> 16;
      values.push(((difference << 1) ^ (difference >> 15)) & 0xffff);
      previous = vertex[slot];
    }
  }
  let highWaterMark = 0;
  for (const index of indices) {
    values.push(highWaterMark - index);
    if (index === highWaterMark) ++highWaterMark;
  }
  return values;
}

const kIdentity = { decodeOffsets: Array(8).fill(0), decodeScales: Array(8).fill(1) };

test('each value comes back from its character, a leading U+FEFF included', () => {
  const values = [0xf6ff, 0, 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xd800, 0xf6ff, 0xf7ff];
  const bytes = fileOf(values);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.deepEqual([...decodeValues(bytes)], values);
  assert.deepEqual([...decodeValues(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))], values);
  // What the decoder guards against: the default reading loses the first value.
  assert.equal(new TextDecoder().decode(bytes).length, values.length - 1);
});

test('streams restart in every slot and chunk; indices are rebased per chunk', () => {
  // Chunk 0: differences that need code points from U+E000 up, and a level
  // that wraps below 0; chunk 1 starts again from 0.
  const chunk0 = [[30000, 1, 2, 65025, 7, 511, 0, 1023], [0, 16383, 2, 2, 7, 511, 1023, 0], [5, 5, 5, 5, 5, 5, 5, 5]];
  const chunk1 = [[1, 2, 3, 4, 5, 6, 7, 8], [8, 7, 6, 5, 4, 3, 2, 1], [30001, 0, 0, 0, 0, 0, 0, 0]];
  const values0 = chunkValues(chunk0, [0, 1, 2, 2, 1, 0]);
  const values1 = chunkValues(chunk1, [0, 1, 2]);
  const boxes = [10, 20, 30, 1, 2, 3, 10, 20, 30, 1, 2, 3, 3000, 8, 9, 63000, 2, 0];
  assert.ok(values0.some((v) => v >= 0xd800), 'chunk 0 needs characters from U+E000 up');
  const entries = [
    { material: 'm', attribRange: [0, 3], indexRange: [24, 2], bboxes: 57, names: ['a'], lengths: [6] },
    { material: 'm', attribRange: [30, 3], indexRange: [54, 1], bboxes: 63, names: ['a', 'b'], lengths: [0, 3] },
  ];
  const batch = decodeBatch(fileOf([...values0, ...values1, ...boxes]), entries, kIdentity, 'hand.utf8');

  const vertex = (k) => [...batch.positions.slice(3 * k, 3 * k + 3), ...batch.texcoords.slice(2 * k, 2 * k + 2),
                         ...batch.normals.slice(3 * k, 3 * k + 3)];
  // Levels are read as signed 16-bit numbers: 65025 is -511.
  const signed = (vertexLevels) => vertexLevels.map((l) => (l << 16) >> 16);
  assert.deepEqual([0, 1, 2, 3, 4, 5].map(vertex), [...chunk0, ...chunk1].map(signed));
  assert.ok(batch.indices instanceof Uint16Array);
  assert.deepEqual([...batch.indices], [0, 1, 2, 2, 1, 0, 3, 4, 5]);
  assert.deepEqual([...batch.chunks[1].indices], [0, 1, 2]);
  assert.deepEqual([...batch.chunks[1].positions], [1, 2, 3, 8, 7, 6, 30001, 0, 0]);
  // Run a ends with chunk 0, so chunk 1 lists it again with length 0; the
  // batch lists it once. Extents wrap at 16 bits like everything else.
  assert.deepEqual(batch.chunks[1].groups.map((g) => [g.name, g.start, g.count]), [['a', 0, 0], ['b', 0, 3]]);
  assert.deepEqual(batch.groups, [
    { name: 'a', start: 0, count: 6, box: { min: [10, 20, 30], max: [11, 22, 33] } },
    { name: 'b', start: 6, count: 3, box: { min: [3000, 8, 9], max: [464, 10, 9] } },
  ]);

  // A Worker posts the result with its buffers transferred, not copied.
  const buffers = transferables({ batches: [batch] });
  const copy = structuredClone({ batches: [batch] }, { transfer: buffers });
  assert.equal(batch.positions.length, 0, 'transferred away');
  assert.deepEqual([...copy.batches[0].chunks[1].positions], [1, 2, 3, 8, 7, 6, 30001, 0, 0]);
});

test('decode parameters scale every slot', () => {
  // The scales as the compressor prints them: the shortest decimals of the
  // single-precision 2/16383, 1/1023 and 1/511.
  const decode = { decodeOffsets: [-8191, 0, -4095, 0, 0, -511, -511, -511],
                   decodeScales: [0.00012207776, 0.00012207776, 0.00012207776, 0.0009775171, 0.0009775171,
                                  0.0019569471, 0.0019569471, 0.0019569471] };
  const entry = { material: '', attribRange: [0, 1], indexRange: [8, 1], bboxes: 11, names: ['g'], lengths: [3] };
  const values = [...chunkValues([[16383, 0, 4095, 1023, 511, 0, 511, 1023]], [0, 0, 0]), 0, 0, 0, 16383, 0, 4095];
  const batch = decodeBatch(fileOf(values), [entry], decode);
  // Each number is the single-precision product of its level and the
  // single-precision scale, as the compressor's own arithmetic has it.
  const f = Math.fround;
  const position = f(2 / 16383);
  const texture = f(1 / 1023);
  const normal = f(1 / 511);
  assert.equal(f(0.00012207776), position);
  assert.deepEqual([...batch.positions], [f(8192 * position), 0, 0]);
  assert.deepEqual([...batch.texcoords], [f(1023 * texture), f(511 * texture)]);
  assert.deepEqual([...batch.normals], [f(-511 * normal), 0, f(512 * normal)]);
  assert.deepEqual(batch.groups[0].box, { min: [f(-8191 * position), 0, f(-4095 * position)], max: [f(8192 * position), 0, 0] });
});

test('files that do not fit their description are refused', () => {
  const box = [0, 0, 0, 0, 0, 0];
  const good = [...chunkValues([[1, 2, 3, 4, 5, 6, 7, 8]], [0, 0, 0]), ...box];
  const entry = { material: '', attribRange: [0, 1], indexRange: [8, 1], bboxes: 11, names: ['g'], lengths: [3] };
  const cases = [
    ['a code point above U+FFFF', Buffer.concat([fileOf(good), Buffer.from('\u{1F600}', 'utf8')]), entry, /above U\+FFFF/],
    ['bytes that are not UTF-8', Buffer.concat([fileOf(good), Buffer.from([0xff])]), entry, /bytes are not UTF-8 text/],
    ['attributes past the end', fileOf(good), { ...entry, attribRange: [0, 3] }, /attributes .* past the end/],
    ['boxes past the end', fileOf(good), { ...entry, bboxes: 12 }, /boxes .* past the end/],
    ['an index past the high-water mark', fileOf([...good.slice(0, 8), 0, 2, 0, ...box]), entry, /below vertex 0/],
    ['an index past the chunk', fileOf(good), { ...entry, attribRange: [0, 0], indexRange: [8, 1] },
     /names vertex 0 of 0/],
    ['lengths that miss triangles', fileOf(good), { ...entry, lengths: [6] }, /do not cut 1 triangles/],
    ['a chunk of more vertices than 16-bit indices number', Buffer.alloc(8 * 65537 + 9),
     { ...entry, attribRange: [0, 65537], indexRange: [8 * 65537, 1], bboxes: 8 * 65537 + 3 }, /has 65537 vertices, more than 16-bit/],
  ];
  for (const [what, bytes, chunk, message] of cases) {
    assert.throws(() => decodeBatch(bytes, [chunk], kIdentity, 'bad.utf8'), (error) => {
      assert.match(error.message, message, what);
      assert.match(error.message, /^batch file 'bad\.utf8': /, what);
      return error instanceof BatchError;
    }, what);
  }
});
