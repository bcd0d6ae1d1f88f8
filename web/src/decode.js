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

/**
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./description.js').ChunkEntry} ChunkEntry
 * @typedef {import('./description.js').DecodeParams} DecodeParams
 */

/**
 * The bytes of a batch file (or its text decoded as batchText does).
 * @typedef {ArrayBuffer | ArrayBufferView | string} BatchSource
 */

/**
 * Each batch file by its name under urls: a plain object, a Map, or a
 * function of the name.
 * @typedef {Record<string, BatchSource> | Map<string, BatchSource> | ((url: string) => BatchSource | undefined | null)} BatchFiles
 */

/**
 * A group's box, decoded with the position parameters.
 * @typedef {object} Box
 * @property {number[]} min x, y, z
 * @property {number[]} max x, y, z
 */

/**
 * A run of one named group: count indices from start.
 * @typedef {object} DecodedGroup
 * @property {string} name
 * @property {number} start
 * @property {number} count
 * @property {Box} box
 */

/**
 * One chunk of a batch, as views into the batch's arrays.
 * @typedef {object} DecodedChunk
 * @property {number} vertexStart the chunk's first vertex in the batch
 * @property {number} vertexCount
 * @property {number} indexStart the chunk's first index in the batch
 * @property {number} triangleCount
 * @property {Float32Array} positions 3 per vertex
 * @property {Float32Array} texcoords 2 per vertex
 * @property {Float32Array} normals 3 per vertex
 * @property {Uint16Array} indices the chunk's own vertex numbers
 * @property {DecodedGroup[]} groups ranges of the chunk's indices
 */

/**
 * A whole batch file as one mesh.
 * @typedef {object} DecodedBatch
 * @property {string} url the batch file's name
 * @property {string} material
 * @property {number} vertexCount
 * @property {number} triangleCount
 * @property {Float32Array} positions 3 per vertex
 * @property {Float32Array} texcoords 2 per vertex
 * @property {Float32Array} normals 3 per vertex
 * @property {Uint16Array | Uint32Array} indices batch vertex numbers, Uint16Array while they fit
 * @property {DecodedGroup[]} groups ranges of indices
 * @property {DecodedChunk[]} chunks
 */

/** @typedef {{ batches: DecodedBatch[] }} DecodedModel */

/** The values per vertex: position x y z, texture u v, normal x y z. */
export const kSlots = 8;
const kBoxValues = 6;

/** A batch file that does not fit its description. */
export class BatchError extends Error {
  /**
   * @param {string} url the batch file's name, or ''
   * @param {string} message
   */
  constructor(url, message) {
    super(url ? `batch file '${url}': ${message}` : message);
    this.name = 'BatchError';
    this.url = url;
  }
}

/**
 * The text of a batch file, from its raw bytes (ArrayBuffer or a typed array)
 * or from a string that was decoded the same way.
 * @param {BatchSource} source
 * @returns {string}
 */
export function batchText(source) {
  if (typeof source === 'string') return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return kUtf8.decode(source);
  throw new TypeError('a batch file is given as its bytes or its text');
}

/**
 * One 16-bit value per character. Code points from U+E000 up stand for the
 * values from 0xD800 up: the writer moved them past the UTF-16 surrogates,
 * which UTF-8 cannot carry. A surrogate here means a code point above U+FFFF,
 * which no batch file holds.
 * @param {BatchSource} source
 * @param {string} [url] names the file in errors
 * @returns {Uint16Array}
 */
export function decodeValues(source, url = '') {
  let text;
  try {
    text = batchText(source);
  } catch (error) {
    // Bytes that are not UTF-8: the text decoder's own message names
    // neither the file nor the likely cause.
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) {
      throw new BatchError(url, 'its bytes are not UTF-8 text: the file was damaged on the way, or is not a batch file');
    }
    throw error;
  }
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
/** @type {['positions' | 'texcoords' | 'normals', number, number][]} */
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
/**
 * @param {Uint16Array} values
 * @param {number} start
 * @param {number} count
 * @param {DecodeParams} decode
 * @param {{ positions: Float32Array, texcoords: Float32Array, normals: Float32Array }} arrays
 * @param {number} first
 */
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
/**
 * @param {Uint16Array} values
 * @param {number} start
 * @param {number} count
 * @param {number} vertexCount
 * @param {Uint16Array} out
 * @param {string} url
 */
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
/**
 * @param {Uint16Array} values
 * @param {number} at
 * @param {DecodeParams} decode
 * @returns {Box}
 */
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

/**
 * @param {string} url
 * @param {string} what
 * @param {number} start
 * @param {number} length
 * @param {number} total
 */
function checkRange(url, what, start, length, total) {
  if (start + length > total) {
    throw new BatchError(url, `${what} [${start}, ${start + length}) lies past the end of the file (${total} characters)`);
  }
}

/**
 * Decodes one batch file. chunks is the file's entry under urls in the
 * description (one record per chunk), decode the model's decodeParams.
 * Returns the whole batch as one mesh and each chunk as views into it.
 * Throws a BatchError when the description and the file do not fit together.
 * @param {BatchSource} source
 * @param {ChunkEntry[]} chunks
 * @param {DecodeParams} decode
 * @param {string} [url]
 * @returns {DecodedBatch}
 */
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

  // Chunk-local numbers always fit 16 bits (a chunk has fewer than 0xD800
  // vertices); the batch's own numbers need 32 bits once they pass 0xFFFF.
  const localIndices = new Uint16Array(indexCount);
  const rebase = chunks.length > 1;
  /** @type {DecodedBatch} */
  const batch = {
    url,
    material: chunks.length ? chunks[0].material : '',
    vertexCount,
    triangleCount: indexCount / 3,
    positions: new Float32Array(3 * vertexCount),
    texcoords: new Float32Array(2 * vertexCount),
    normals: new Float32Array(3 * vertexCount),
    indices: !rebase ? localIndices : vertexCount > 0x10000 ? new Uint32Array(indexCount) : new Uint16Array(indexCount),
    groups: [],
    chunks: [],
  };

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
    /** @type {DecodedGroup[]} */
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
/**
 * @param {DecodedGroup[]} groups
 * @param {DecodedGroup} group
 * @param {number} indexStart
 */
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

/**
 * The batch file of that name among files, or undefined.
 * @param {BatchFiles} files
 * @param {string} url
 * @returns {BatchSource | undefined | null}
 */
export function batchSource(files, url) {
  if (typeof files === 'function') return files(url);
  if (files instanceof Map) return files.get(url);
  return Object.hasOwn(files, url) ? files[url] : undefined;
}

/**
 * Decodes every batch file of a model. model is the object the description
 * stores under MODELS (see parseDescription); files gives each batch file by
 * its name under urls. Returns the batches in the order of urls.
 * @param {ModelDescription} model
 * @param {BatchFiles} files
 * @returns {DecodedModel}
 */
export function decodeModel(model, files) {
  const batches = [];
  for (const [url, chunks] of Object.entries(model.urls)) {
    const source = batchSource(files, url);
    if (source === undefined || source === null) throw new BatchError(url, 'the file was not given');
    batches.push(decodeBatch(source, chunks, model.decodeParams, url));
  }
  return { batches };
}

/**
 * The buffers behind a decoded model, to transfer rather than copy them
 * when posting the result from a Worker.
 * @param {DecodedModel} decoded
 * @returns {ArrayBuffer[]}
 */
export function transferables(decoded) {
  const buffers = new Set();
  for (const batch of decoded.batches) {
    for (const array of [batch.positions, batch.texcoords, batch.normals, batch.indices]) buffers.add(array.buffer);
    for (const chunk of batch.chunks) buffers.add(chunk.indices.buffer);
  }
  return [...buffers];
}
