// Decodes meshcrunch batch files into typed arrays.
//
// A batch file is UTF-8 text in which every character is one 16-bit value.
// For each chunk the file holds 8 attribute streams (position x y z, texture
// u v, normal x y z), each delta- and zig-zag-coded from 0, then the triangle
// indices coded against a high-water mark; after all chunks come the boxes of
// the groups each chunk lists. The description script says where each part
// lies, counted in characters. Nothing here touches the DOM, so the module
// runs in a page, a Worker or Node alike.

import { readValues, walkStreams } from './stream_decode.js';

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

/**
 * A chunk in the quantised form (decodeBatchQuantised).
 * @typedef {Omit<DecodedChunk, 'positions' | 'texcoords' | 'normals'> & QuantisedArrays} QuantisedChunk
 */

/**
 * A batch in the quantised form (decodeBatchQuantised): each attribute an
 * Int16Array of level plus offset, or where that does not fit, the
 * Float32Array of numbers.
 * @typedef {Omit<DecodedBatch, 'positions' | 'texcoords' | 'normals' | 'chunks'> & QuantisedArrays & { chunks: QuantisedChunk[] }} QuantisedBatch
 */

/**
 * @typedef {object} QuantisedArrays
 * @property {Int16Array | Float32Array} positions 3 per vertex
 * @property {Int16Array | Float32Array} texcoords 2 per vertex
 * @property {Int16Array | Float32Array} normals 3 per vertex
 */

/** @typedef {{ batches: QuantisedBatch[] }} QuantisedModel */

/**
 * @typedef {{ positions: Float32Array | Int16Array, texcoords: Float32Array | Int16Array, normals: Float32Array | Int16Array }} AttributeArrays
 */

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
  if (typeof source !== 'string') {
    const { tail, fault } = readValues(batchBytes(source));
    if (fault) throw faultError(url, fault);
    return tail;
  }
  const text = source;
  const values = new Uint16Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c < 0xd800) {
      values[i] = c;
    } else if (c >= 0xe000) {
      values[i] = c - 0x800;
    } else {
      throw new BatchError(url, astralMessage(i));
    }
  }
  return values;
}

/**
 * @param {ArrayBuffer | ArrayBufferView} source
 * @returns {Uint8Array}
 */
function batchBytes(source) {
  if (source instanceof ArrayBuffer) return new Uint8Array(source);
  if (ArrayBuffer.isView(source)) return new Uint8Array(source.buffer, source.byteOffset, source.byteLength);
  throw new TypeError('a batch file is given as its bytes or its text');
}

/** @param {number} char */
function astralMessage(char) {
  return `character ${char} lies above U+FFFF, which no batch file holds`;
}

// What the walk over a file's bytes met, in words. Faults in the index
// streams and the end of the file are told by the caller, which knows
// what the description promised.
/**
 * @param {string} url
 * @param {import('./stream_decode.js').StreamFault} fault
 * @returns {BatchError}
 */
function faultError(url, fault) {
  const where = fault.chunk < 0 ? '' : `, in the ${fault.part} of chunk ${fault.chunk}`;
  switch (fault.kind) {
    case 'astral': return new BatchError(url, astralMessage(fault.char));
    case 'cut': return new BatchError(url, `its bytes are not UTF-8 text: it ends inside character ${fault.char}${where} ` +
                                            `(byte ${fault.byte}), cut short on the way`);
    default: return new BatchError(url, `its bytes are not UTF-8 text from byte ${fault.byte} (character ${fault.char}${where}) ` +
                                        'on: the file was damaged on the way, or is not a batch file');
  }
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
// vertex first + k of the given arrays; an Int16Array takes the quantised
// form, q + offset. Returns the slots (bit s) of the quantised form with a
// value that does not fit 16 bits.
/**
 * @param {Uint16Array} values
 * @param {number} start
 * @param {number} count
 * @param {DecodeParams} decode
 * @param {AttributeArrays} arrays
 * @param {number} first
 * @returns {number}
 */
function decodeAttribs(values, start, count, decode, arrays, first) {
  let overflow = 0;
  for (let slot = 0; slot < kSlots; ++slot) {
    const [name, stride, component] = kSlotTargets[slot];
    const out = arrays[name];
    const offset = decode.decodeOffsets[slot];
    const scale = Math.fround(decode.decodeScales[slot]);
    const stream = start + slot * count;
    let level = 0;
    const quantised = out instanceof Int16Array;
    for (let k = 0, at = (first * stride) + component; k < count; ++k, at += stride) {
      const zigzag = values[stream + k];
      level = (level + ((zigzag >>> 1) ^ -(zigzag & 1))) & 0xffff;
      const value = ((level << 16) >> 16) + offset;
      if (quantised && (value < -32768 || value > 32767)) overflow |= 1 << slot;
      out[at] = quantised ? value : value * scale;
    }
  }
  return overflow;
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
    if (index < 0 || index >= vertexCount) throw indexError(url, j, start, index, vertexCount);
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

// What the description promises of a file of total characters: every part
// of every chunk inside it, and group lengths that cut the chunk's
// triangles. Returns the batch's vertex and index counts.
/**
 * @param {string} url
 * @param {ChunkEntry[]} chunks
 * @param {number} total
 * @returns {{ vertexCount: number, indexCount: number }}
 */
function checkChunks(url, chunks, total) {
  let vertexCount = 0;
  let indexCount = 0;
  for (const chunk of chunks) {
    const [attribStart, vertices] = chunk.attribRange;
    const [indexStart, triangles] = chunk.indexRange;
    checkRange(url, 'the attributes', attribStart, kSlots * vertices, total);
    checkRange(url, 'the indices', indexStart, 3 * triangles, total);
    checkRange(url, 'the boxes', chunk.bboxes, kBoxValues * chunk.names.length, total);
    // A chunk's own vertex numbers are 16-bit; the compressor keeps a chunk
    // below 0xD800 vertices.
    if (vertices > 0x10000) {
      throw new BatchError(url, `the chunk at ${attribStart} has ${vertices} vertices, more than 16-bit indices can number`);
    }
    const listed = chunk.lengths.reduce((sum, length) => sum + length, 0);
    if (listed !== 3 * triangles || chunk.lengths.some((length) => length % 3 !== 0)) {
      throw new BatchError(url, `the group lengths [${chunk.lengths}] do not cut ${triangles} triangles`);
    }
    vertexCount += vertices;
    indexCount += 3 * triangles;
  }
  return { vertexCount, indexCount };
}

/**
 * @param {string} url
 * @param {number} j
 * @param {number} start
 * @param {number} index
 * @param {number} vertexCount
 * @returns {BatchError}
 */
function indexError(url, j, start, index, vertexCount) {
  if (index < 0) return new BatchError(url, `index ${j} of the chunk at ${start} lies below vertex 0`);
  return new BatchError(url, `index ${j} of the chunk at ${start} names vertex ${index} of ${vertexCount}`);
}

/** @param {unknown} value */
function isCount(value) {
  return Number.isSafeInteger(value) && /** @type {number} */ (value) >= 0;
}

// Where the streams end when the chunks lie as the compressor writes them
// (each chunk's attributes, then its indices, chunk after chunk, and every
// box after the last indices), so that one walk in file order reads them;
// -1 for any other layout.
/**
 * @param {ChunkEntry[]} chunks
 * @returns {number}
 */
function streamsEnd(chunks) {
  let end = 0;
  for (const chunk of chunks) {
    const [attribStart, vertices] = chunk.attribRange;
    const [indexStart, triangles] = chunk.indexRange;
    if (![attribStart, vertices, indexStart, triangles, chunk.bboxes].every(isCount)) return -1;
    if (attribStart < end || indexStart < attribStart + kSlots * vertices) return -1;
    end = indexStart + 3 * triangles;
  }
  return chunks.every((chunk) => chunk.names.length === 0 || chunk.bboxes >= end) ? end : -1;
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
  return /** @type {DecodedBatch} */ (decodeBatchAs(source, chunks, decode, url, 0));
}

/**
 * decodeBatch in the quantised form: positions, texture coordinates and
 * normals each as an Int16Array of every level q (read as a signed 16-bit
 * number) plus its slot's decode offset, whose number is that value times
 * the slot's decode scale, when the offsets and all the values fit 16
 * bits; else, for that array of this batch, as the Float32Array of the
 * numbers. The values are exact: Math.fround(value * Math.fround(scale))
 * is the number decodeBatch gives. Half the bytes of the numbers, for a
 * page that uploads them as they are (see the three.js loader's
 * setQuantised).
 * @param {BatchSource} source
 * @param {ChunkEntry[]} chunks
 * @param {DecodeParams} decode
 * @param {string} [url]
 * @returns {QuantisedBatch}
 */
export function decodeBatchQuantised(source, chunks, decode, url = '') {
  // An array is quantised where every slot's offset is a whole number of
  // 16 bits.
  const fits = (/** @type {number} */ slot) => Number.isInteger(decode.decodeOffsets[slot]) &&
    decode.decodeOffsets[slot] >= -32768 && decode.decodeOffsets[slot] <= 32767;
  let forms = 0;
  for (const [array, slots] of kArraySlots) if (slots.every(fits)) forms |= array;
  return decodeBatchAs(source, chunks, decode, url, forms);
}

// The slots of each array, by the bit that asks for its quantised form.
/** @type {[number, number[]][]} */
const kArraySlots = [[1, [0, 1, 2]], [2, [3, 4]], [4, [5, 6, 7]]];

// decodeBatch with the arrays whose bits forms holds (1 positions, 2
// texture coordinates, 4 normals) in the quantised form, each as far as its
// values fit: an array where one does not is decoded again as numbers.
/**
 * @param {BatchSource} source
 * @param {ChunkEntry[]} chunks
 * @param {DecodeParams} decode
 * @param {string} url
 * @param {number} forms
 * @returns {DecodedBatch | QuantisedBatch}
 */
function decodeBatchAs(source, chunks, decode, url, forms) {
  for (;;) {
    const { batch, overflow } = decodeBatchOnce(source, chunks, decode, url, forms);
    let unfit = 0;
    for (const [array, slots] of kArraySlots) if (slots.some((slot) => overflow & (1 << slot))) unfit |= array;
    if (!(forms & unfit)) return batch;
    forms &= ~unfit;
  }
}

// The attribute arrays of vertexCount vertices, quantised by the bits of
// forms.
/**
 * @param {number} vertexCount
 * @param {number} forms
 * @returns {AttributeArrays}
 */
function attributeArrays(vertexCount, forms) {
  /** @param {number} size @param {number} bit */
  const make = (size, bit) => (forms & bit ? new Int16Array(size * vertexCount) : new Float32Array(size * vertexCount));
  return { positions: make(3, 1), texcoords: make(2, 2), normals: make(3, 4) };
}

/**
 * @param {BatchSource} source
 * @param {ChunkEntry[]} chunks
 * @param {DecodeParams} decode
 * @param {string} url
 * @param {number} forms
 * @returns {{ batch: DecodedBatch | QuantisedBatch, overflow: number }}
 */
function decodeBatchOnce(source, chunks, decode, url, forms) {
  const end = typeof source === 'string' ? -1 : streamsEnd(chunks);
  if (end < 0) return decodeBatchValues(decodeValues(source, url), chunks, decode, url, forms);
  const bytes = batchBytes(/** @type {ArrayBuffer | ArrayBufferView} */ (source));

  // A file has at most one character per byte: a description that asks
  // for more is told so without laying out arrays for it.
  const promised = chunks.some((chunk) => chunk.attribRange[0] + kSlots * chunk.attribRange[1] > bytes.length ||
                                          chunk.indexRange[0] + 3 * chunk.indexRange[1] > bytes.length ||
                                          chunk.bboxes + kBoxValues * chunk.names.length > bytes.length);
  if (promised) {
    const { chars, fault } = readValues(bytes);
    if (fault) throw faultError(url, fault);
    checkChunks(url, chunks, chars);
  }

  let vertexCount = 0;
  let indexCount = 0;
  /** @type {import('./stream_decode.js').StreamChunk[]} */
  const plan = chunks.map((chunk) => {
    const [attribStart, vertices] = chunk.attribRange;
    const [indexStart, triangles] = chunk.indexRange;
    const entry = { attribStart, vertices, indexStart, indexCount: 3 * triangles, vertexStart: vertexCount, indexFirst: indexCount };
    vertexCount += vertices;
    indexCount += 3 * triangles;
    return entry;
  });
  // Chunk-local numbers always fit 16 bits (a chunk has fewer than 0xD800
  // vertices); the batch's own numbers need 32 bits once they pass 0xFFFF.
  const indices = vertexCount > 0x10000 && chunks.length > 1 ? new Uint32Array(indexCount) : new Uint16Array(indexCount);
  const arrays = { ...attributeArrays(vertexCount, forms), indices };
  const { chars, tail, fault, overflow = 0 } = walkStreams(bytes, plan, end, {
    ...arrays,
    offsets: decode.decodeOffsets.slice(0, kSlots),
    scales: decode.decodeScales.slice(0, kSlots).map(Math.fround),
  });
  if (fault && fault.kind !== 'index' && fault.kind !== 'end') throw faultError(url, fault);
  checkChunks(url, chunks, chars);
  if (fault) {
    const chunk = plan[fault.chunk];
    if (fault.kind === 'index') throw indexError(url, fault.j, chunk.indexStart, fault.index, chunk.vertices);
    throw new BatchError(url, `the file ends at character ${chars}, inside the ${fault.part} of chunk ${fault.chunk}`);
  }

  /** @type {DecodedBatch | QuantisedBatch} */
  const batch = {
    url,
    material: chunks.length ? chunks[0].material : '',
    vertexCount,
    triangleCount: indexCount / 3,
    ...arrays,
    groups: [],
    chunks: [],
  };
  /** @param {number} at */
  const box = (at) => decodeBox(tail, at - end, decode);
  chunks.forEach((entry, k) => {
    const { vertexStart, indexFirst, vertices, indexCount: count } = plan[k];
    const chunk = chunkOf(batch, entry, vertexStart, vertices, indexFirst, count / 3, box);
    // One chunk's own vertex numbers are the batch's; those of several are
    // made from the batch's when first asked for, since drawing needs only
    // the batch's.
    if (chunks.length === 1) chunk.indices = /** @type {Uint16Array} */ (indices);
    batch.chunks.push(chunk);
  });
  if (chunks.length > 1) lendChunkIndices(batch);
  return { batch, overflow };
}

// The record of one chunk, its arrays views into the batch's, without its
// indices, and its groups added to the batch's.
/**
 * @param {DecodedBatch | QuantisedBatch} batch
 * @param {ChunkEntry} entry
 * @param {number} vertexStart
 * @param {number} vertices
 * @param {number} indexStart
 * @param {number} triangles
 * @param {(at: number) => Box} box the box at a character
 * @returns {any} a DecodedChunk or QuantisedChunk, as batch is
 */
function chunkOf(batch, entry, vertexStart, vertices, indexStart, triangles, box) {
  /** @type {DecodedGroup[]} */
  const groups = [];
  let start = 0;
  entry.names.forEach((name, n) => {
    const count = entry.lengths[n];
    groups.push({ name, start, count, box: box(entry.bboxes + kBoxValues * n) });
    start += count;
  });
  for (const group of groups) addBatchGroup(batch.groups, group, indexStart);
  return {
    vertexStart,
    vertexCount: vertices,
    indexStart,
    triangleCount: triangles,
    positions: batch.positions.subarray(3 * vertexStart, 3 * (vertexStart + vertices)),
    texcoords: batch.texcoords.subarray(2 * vertexStart, 2 * (vertexStart + vertices)),
    normals: batch.normals.subarray(3 * vertexStart, 3 * (vertexStart + vertices)),
    indices: new Uint16Array(0),
    groups,
  };
}

// Gives each chunk of a batch of several its own vertex numbers on first
// use: all of them at once, as views into one array, from the batch's
// numbers less the chunk's first vertex.
/** @param {DecodedBatch | QuantisedBatch} batch */
function lendChunkIndices(batch) {
  const make = () => {
    const local = new Uint16Array(batch.triangleCount * 3);
    for (const chunk of batch.chunks) {
      const first = chunk.indexStart;
      const last = first + 3 * chunk.triangleCount;
      const base = chunk.vertexStart;
      for (let j = first; j < last; ++j) local[j] = batch.indices[j] - base;
      Object.defineProperty(chunk, 'indices', { value: local.subarray(first, last), writable: true, enumerable: true, configurable: true });
    }
  };
  for (const chunk of batch.chunks) {
    Object.defineProperty(chunk, 'indices', {
      get() {
        make();
        return chunk.indices;
      },
      set(value) {
        Object.defineProperty(chunk, 'indices', { value, writable: true, enumerable: true, configurable: true });
      },
      enumerable: true,
      configurable: true,
    });
  }
}

// Decodes a batch from its values, for a file given as text or a
// description whose chunks lie otherwise than the compressor writes them.
/**
 * @param {Uint16Array} values
 * @param {ChunkEntry[]} chunks
 * @param {DecodeParams} decode
 * @param {string} url
 * @param {number} forms
 * @returns {{ batch: DecodedBatch | QuantisedBatch, overflow: number }}
 */
function decodeBatchValues(values, chunks, decode, url, forms) {
  const { vertexCount, indexCount } = checkChunks(url, chunks, values.length);

  const localIndices = new Uint16Array(indexCount);
  const rebase = chunks.length > 1;
  /** @type {DecodedBatch | QuantisedBatch} */
  const batch = {
    url,
    material: chunks.length ? chunks[0].material : '',
    vertexCount,
    triangleCount: indexCount / 3,
    ...attributeArrays(vertexCount, forms),
    indices: !rebase ? localIndices : vertexCount > 0x10000 ? new Uint32Array(indexCount) : new Uint16Array(indexCount),
    groups: [],
    chunks: [],
  };

  let vertexStart = 0;
  let indexStart = 0;
  let overflow = 0;
  /** @param {number} at */
  const box = (at) => decodeBox(values, at, decode);
  for (const entry of chunks) {
    const [attribStart, vertices] = entry.attribRange;
    const [firstIndex, triangles] = entry.indexRange;
    overflow |= decodeAttribs(values, attribStart, vertices, decode, batch, vertexStart);
    const indices = localIndices.subarray(indexStart, indexStart + 3 * triangles);
    decodeIndices(values, firstIndex, 3 * triangles, vertices, indices, url);
    if (rebase) {
      for (let j = 0; j < indices.length; ++j) batch.indices[indexStart + j] = indices[j] + vertexStart;
    }
    const chunk = chunkOf(batch, entry, vertexStart, vertices, indexStart, triangles, box);
    chunk.indices = indices;
    batch.chunks.push(chunk);
    vertexStart += vertices;
    indexStart += 3 * triangles;
  }
  return { batch, overflow };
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
  return { batches: decodeEach(model, files, decodeBatch) };
}

/**
 * decodeModel in the quantised form of decodeBatchQuantised.
 * @param {ModelDescription} model
 * @param {BatchFiles} files
 * @returns {QuantisedModel}
 */
export function decodeModelQuantised(model, files) {
  return { batches: decodeEach(model, files, decodeBatchQuantised) };
}

/**
 * @template T
 * @param {ModelDescription} model
 * @param {BatchFiles} files
 * @param {(source: BatchSource, chunks: ChunkEntry[], decode: DecodeParams, url: string) => T} decode
 * @returns {T[]}
 */
function decodeEach(model, files, decode) {
  const batches = [];
  for (const [url, chunks] of Object.entries(model.urls)) {
    const source = batchSource(files, url);
    if (source === undefined || source === null) throw new BatchError(url, 'the file was not given');
    batches.push(decode(source, chunks, model.decodeParams, url));
  }
  return batches;
}

/**
 * The buffers behind a decoded model, to transfer rather than copy them
 * when posting the result from a Worker.
 * @param {DecodedModel | QuantisedModel} decoded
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
