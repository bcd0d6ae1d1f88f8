// Decodes meshcrunch batch files into typed arrays.
//
// A batch file is UTF-8 text in which every character is one 16-bit value.
// For each chunk the file holds 8 attribute streams (position x y z, texture
// u v, normal x y z), each delta- and zig-zag-coded from 0, then the triangle
// indices coded against a high-water mark; after all chunks come the boxes of
// the groups each chunk lists. The description script says where each part
// lies, counted in characters. Nothing here touches the DOM, so the module
// runs in a page, a Worker or Node alike.

// fatal: a file damaged on the way must not decode into a plausible mesh, as
// the replacement character U+FFFD would (it is the valid value 0xF7FD).
// ignoreBOM: the value 0xF6FF is written as U+FEFF; when it is the first
// character, a default decoder would drop it as a byte-order mark.
const kUtf8 = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });

export const kSlots = 8;
const kBoxValues = 6;

export class BatchError extends Error {
  constructor(url, message) {
    super(url ? `batch file '${url}': ${message}` : message);
    this.name = 'BatchError';
    this.url = url;
  }
}

// The text of a batch file, from its raw bytes (ArrayBuffer or a typed array)
// or from a string that was decoded the same way.
export function batchText(source) {
  if (typeof source === 'string') return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return kUtf8.decode(source);
  throw new TypeError('a batch file is given as its bytes or its text');
}

// One 16-bit value per character. Code points from U+E000 up stand for the
// values from 0xD800 up: the writer moved them past the UTF-16 surrogates,
// which UTF-8 cannot carry. A surrogate here means a code point above U+FFFF,
// which no batch file holds.
export function decodeValues(source, url) {
  const text = batchText(source);
  const values = new Uint16Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c < 0xd800) {
      values[i] = c;
    } else if (c >= 0xe000) {
      values[i] = c - 0x800;
    } else {
      throw new BatchError(url, `character ${i} lies above U+FFFF, which no batch file holds`);
    }
  }
  return values;
}

// Slot order of the streams and where each slot lands in the output arrays.
const kSlotTargets = [
  ['positions', 3, 0], ['positions', 3, 1], ['positions', 3, 2],
  ['texcoords', 2, 0], ['texcoords', 2, 1],
  ['normals', 3, 0], ['normals', 3, 1], ['normals', 3, 2],
];

// Undoes the attribute coding of one chunk: in each slot's stream a value is
// the zig-zag form of its difference to the previous value of the same slot,
// the first one counted from 0; differences wrap at 16 bits. Each level q,
// read as a signed 16-bit number, decodes to (q + offset) * scale: a texture
// coordinate below 0 is stored as the low 16 bits of its negative level, and
// no position or normal in range reaches 32768. The scale is the
// single-precision value its decimal stands for, so every number comes out as
// the compressor's own arithmetic gives it. Writes vertex k of the chunk at
// vertex first + k of the given arrays.
function decodeAttribs(values, start, count, decode, arrays, first) {
  for (let slot = 0; slot < kSlots; ++slot) {
    const [name, stride, component] = kSlotTargets[slot];
    const out = arrays[name];
    const offset = decode.decodeOffsets[slot];
    const scale = Math.fround(decode.decodeScales[slot]);
    const stream = start + slot * count;
    let level = 0;
    for (let k = 0, at = (first * stride) + component; k < count; ++k, at += stride) {
      const zigzag = values[stream + k];
      level = (level + ((zigzag >>> 1) ^ -(zigzag & 1))) & 0xffff;
      out[at] = (((level << 16) >> 16) + offset) * scale;
    }
  }
}

// Undoes the index coding of one chunk: each value is the distance below the
// high-water mark, the number of vertices introduced so far; 0 introduces
// the next vertex. Writes chunk-local vertex numbers into out.
function decodeIndices(values, start, count, vertexCount, out, url) {
  let highWaterMark = 0;
  for (let j = 0; j < count; ++j) {
    const index = highWaterMark - values[start + j];
    if (index < 0) throw new BatchError(url, `index ${j} of the chunk at ${start} lies below vertex 0`);
    if (index >= vertexCount) {
      throw new BatchError(url, `index ${j} of the chunk at ${start} names vertex ${index} of ${vertexCount}`);
    }
    if (index === highWaterMark) ++highWaterMark;
    out[j] = index;
  }
}

// A group's box: the quantised minimum corner, then the extent, as levels of
// the position slots.
function decodeBox(values, at, decode) {
  const min = [];
  const max = [];
  for (let axis = 0; axis < 3; ++axis) {
    const offset = decode.decodeOffsets[axis];
    const scale = Math.fround(decode.decodeScales[axis]);
    const low = values[at + axis];
    const high = (low + values[at + 3 + axis]) & 0xffff;
    min.push(Math.fround((low + offset) * scale));
    max.push(Math.fround((high + offset) * scale));
  }
  return { min, max };
}

function checkRange(url, what, start, length, total) {
  if (start + length > total) {
    throw new BatchError(url, `${what} [${start}, ${start + length}) lies past the end of the file (${total} characters)`);
  }
}

// Decodes one batch file. chunks is the file's entry under urls in the
// description (one record per chunk), decode the model's decodeParams.
// Returns the whole batch as one mesh and each chunk as views into it:
//   { url, material, vertexCount, triangleCount,
//     positions, texcoords, normals: Float32Array (3, 2, 3 per vertex),
//     indices: batch vertex numbers, Uint16Array while they fit, else Uint32Array,
//     groups: [{ name, start, count, box: { min, max } }] (index ranges of indices),
//     chunks: [{ vertexStart, vertexCount, indexStart, triangleCount,
//                positions, texcoords, normals, indices (chunk-local Uint16Array),
//                groups (ranges of the chunk's indices) }] }
// Throws a BatchError when the description and the file do not fit together.
export function decodeBatch(source, chunks, decode, url = '') {
  const values = decodeValues(source, url);
  let vertexCount = 0;
  let indexCount = 0;
  for (const chunk of chunks) {
    const [attribStart, vertices] = chunk.attribRange;
    const [indexStart, triangles] = chunk.indexRange;
    checkRange(url, 'the attributes', attribStart, kSlots * vertices, values.length);
    checkRange(url, 'the indices', indexStart, 3 * triangles, values.length);
    checkRange(url, 'the boxes', chunk.bboxes, kBoxValues * chunk.names.length, values.length);
    const listed = chunk.lengths.reduce((sum, length) => sum + length, 0);
    if (listed !== 3 * triangles || chunk.lengths.some((length) => length % 3 !== 0)) {
      throw new BatchError(url, `the group lengths [${chunk.lengths}] do not cut ${triangles} triangles`);
    }
    vertexCount += vertices;
    indexCount += 3 * triangles;
  }

  const batch = {
    url,
    material: chunks.length ? chunks[0].material : '',
    vertexCount,
    triangleCount: indexCount / 3,
    positions: new Float32Array(3 * vertexCount),
    texcoords: new Float32Array(2 * vertexCount),
    normals: new Float32Array(3 * vertexCount),
    indices: null,
    groups: [],
    chunks: [],
  };
  // Chunk-local numbers always fit 16 bits (a chunk has fewer than 0xD800
  // vertices); the batch's own numbers need 32 bits once they pass 0xFFFF.
  const localIndices = new Uint16Array(indexCount);
  const rebase = chunks.length > 1;
  batch.indices = !rebase ? localIndices : vertexCount > 0x10000 ? new Uint32Array(indexCount) : new Uint16Array(indexCount);

  let vertexStart = 0;
  let indexStart = 0;
  for (const entry of chunks) {
    const [attribStart, vertices] = entry.attribRange;
    const [firstIndex, triangles] = entry.indexRange;
    decodeAttribs(values, attribStart, vertices, decode, batch, vertexStart);
    const indices = localIndices.subarray(indexStart, indexStart + 3 * triangles);
    decodeIndices(values, firstIndex, 3 * triangles, vertices, indices, url);
    if (rebase) {
      for (let j = 0; j < indices.length; ++j) batch.indices[indexStart + j] = indices[j] + vertexStart;
    }
    const groups = [];
    let start = 0;
    entry.names.forEach((name, n) => {
      const count = entry.lengths[n];
      groups.push({ name, start, count, box: decodeBox(values, entry.bboxes + kBoxValues * n, decode) });
      start += count;
    });
    batch.chunks.push({
      vertexStart,
      vertexCount: vertices,
      indexStart,
      triangleCount: triangles,
      positions: batch.positions.subarray(3 * vertexStart, 3 * (vertexStart + vertices)),
      texcoords: batch.texcoords.subarray(2 * vertexStart, 2 * (vertexStart + vertices)),
      normals: batch.normals.subarray(3 * vertexStart, 3 * (vertexStart + vertices)),
      indices,
      groups,
    });
    for (const group of groups) addBatchGroup(batch.groups, group, indexStart);
    vertexStart += vertices;
    indexStart += 3 * triangles;
  }
  return batch;
}

// The batch's groups as one list of index ranges: a run that crosses a chunk
// boundary is listed by both chunks (the second time perhaps with length 0),
// and drawing wants it once, so neighbouring pieces of one name are joined.
function addBatchGroup(groups, group, indexStart) {
  const last = groups[groups.length - 1];
  if (last && last.name === group.name && last.start + last.count === indexStart + group.start) {
    last.count += group.count;
    for (let axis = 0; axis < 3; ++axis) {
      last.box.min[axis] = Math.min(last.box.min[axis], group.box.min[axis]);
      last.box.max[axis] = Math.max(last.box.max[axis], group.box.max[axis]);
    }
  } else if (group.count > 0) {
    groups.push({ name: group.name, start: indexStart + group.start, count: group.count,
                  box: { min: [...group.box.min], max: [...group.box.max] } });
  }
}

// Decodes every batch file of a model. model is the object the description
// stores under MODELS (see parseDescription); files gives each batch file by
// its name under urls, as a Map, a plain object or a function of the name.
// Returns { batches } in the order of urls.
export function decodeModel(model, files) {
  const lookup = typeof files === 'function' ? files
    : files instanceof Map ? (url) => files.get(url) : (url) => files[url];
  const batches = [];
  for (const [url, chunks] of Object.entries(model.urls)) {
    const source = lookup(url);
    if (source === undefined || source === null) throw new BatchError(url, 'the file was not given');
    batches.push(decodeBatch(source, chunks, model.decodeParams, url));
  }
  return { batches };
}

// The buffers behind a decoded model, to transfer rather than copy them
// when posting the result from a Worker.
export function transferables(decoded) {
  const buffers = new Set();
  for (const batch of decoded.batches) {
    for (const array of [batch.positions, batch.texcoords, batch.normals, batch.indices]) buffers.add(array.buffer);
    for (const chunk of batch.chunks) buffers.add(chunk.indices.buffer);
  }
  return [...buffers];
}
