// The streams of a batch file straight from its bytes: one walk over the
// UTF-8 that reads each character, checks it, and undoes the attribute and
// index coding as it goes, so that no text and no array of 16-bit values is
// ever made. decode.js lays out the arrays and turns what went wrong into
// its messages; this module only walks.
//
// The walk reads the chunks' streams in the order the compressor writes
// them (attributes, then indices, chunk after chunk); what lies between and
// after them is read as plain 16-bit values, so the whole file is checked
// as UTF-8 whatever the description names.

import { kernel, kernelChunks } from './stream_wasm.js';

/**
 * Where one chunk's streams lie and where its vertices and indices go.
 * @typedef {object} StreamChunk
 * @property {number} attribStart first character of the attribute streams
 * @property {number} vertices
 * @property {number} indexStart first character of the indices
 * @property {number} indexCount 3 per triangle
 * @property {number} vertexStart the chunk's first vertex in the batch
 * @property {number} indexFirst the chunk's first index in the batch
 */

/**
 * The arrays the walk fills; each starts out zero, which the walk leaves
 * alone where the value is +0 (texture coordinates and normals that a model
 * does not have cost no memory that way). An Int16Array takes the quantised
 * form: each level plus its slot's whole offset.
 * @typedef {object} StreamTargets
 * @property {Float32Array | Int16Array} positions
 * @property {Float32Array | Int16Array} texcoords
 * @property {Float32Array | Int16Array} normals
 * @property {Uint16Array | Uint32Array} indices batch vertex numbers
 * @property {number[]} offsets the decode offset of each slot
 * @property {number[]} scales the decode scale of each slot, in single precision
 */

/**
 * What the walk met that does not belong in a batch file: bytes that are
 * not UTF-8 wherever they are, else the first character above U+FFFF, else
 * the first other fault. kind:
 * - 'utf8': the bytes from byte are not UTF-8;
 * - 'cut': the file ends inside the character that starts at byte;
 * - 'astral': character char is above U+FFFF;
 * - 'end': the file ended before the streams did;
 * - 'index': index j of chunk names vertex index of vertices.
 * chunk and part ('attributes', 'indices', or the characters before
 * either) tell where the walk was, or -1 and '' after the last chunk.
 * @typedef {object} StreamFault
 * @property {'utf8' | 'cut' | 'astral' | 'end' | 'index'} kind
 * @property {number} byte
 * @property {number} char
 * @property {number} chunk
 * @property {string} part
 * @property {number} j
 * @property {number} index
 */

/**
 * What a walk gave: the number of characters of the file (as UTF-16 code
 * units, which is what a text of it would count), the values from
 * tailStart to the end, the first fault (null when there is none), and the
 * slots (bit s) of the quantised form with a value that did not fit 16
 * bits.
 * @typedef {object} StreamResult
 * @property {number} chars
 * @property {Uint16Array} tail
 * @property {StreamFault | null} fault
 * @property {number} [overflow]
 */

// A character of two or three bytes whose first byte b lies at p, as its
// 16-bit value times 4 plus its length in bytes; -1 when the bytes there
// are not a character a batch file holds (not UTF-8, cut short, or a code
// point above U+FFFF: faultAt tells which).
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} b
 * @returns {number}
 */
function wideCharacter(bytes, p, b) {
  if (b >= 0xc2 && b < 0xe0) {
    const b1 = bytes[p + 1] ^ 0x80;
    if (b1 < 0x40) return ((((b & 0x1f) << 6) | b1) << 2) | 2;
  } else if (b >= 0xe0 && b < 0xf0) {
    const b1 = bytes[p + 1] ^ 0x80;
    const b2 = bytes[p + 2] ^ 0x80;
    if ((b1 | b2) < 0x40) {
      const cp = ((b & 0x0f) << 12) | (b1 << 6) | b2;
      // Overlong forms and the surrogates are not UTF-8; from U+E000 up
      // the code points stand for the values from 0xD800 up.
      if (cp >= 0xe000) return ((cp - 0x800) << 2) | 3;
      if (cp >= 0x800 && cp < 0xd800) return (cp << 2) | 3;
    }
  }
  return -1;
}

// The kind of fault at byte p, where wideCharacter gave -1 or the file
// ended: 'end' at the end, 'cut' for a character the end cuts short,
// 'astral' for a well-formed four-byte character, else 'utf8'.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @returns {'utf8' | 'cut' | 'astral' | 'end'}
 */
function faultAt(bytes, p) {
  const n = bytes.length;
  if (p >= n) return 'end';
  const b = bytes[p];
  let length = 0;
  let low = 0x80;
  let high = 0xbf;
  if (b >= 0xc2 && b < 0xe0) {
    length = 2;
  } else if (b >= 0xe0 && b < 0xf0) {
    length = 3;
    if (b === 0xe0) low = 0xa0;
    if (b === 0xed) high = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    length = 4;
    if (b === 0xf0) low = 0x90;
    if (b === 0xf4) high = 0x8f;
  } else {
    return 'utf8';
  }
  // Well formed up to the end of the file: the end cut it.
  for (let i = 1; i < length; ++i) {
    if (p + i >= n) return 'cut';
    const c = bytes[p + i];
    if (c < (i === 1 ? low : 0x80) || c > (i === 1 ? high : 0xbf)) return 'utf8';
  }
  return length === 4 ? 'astral' : 'utf8';
}

/**
 * @param {'utf8' | 'cut' | 'astral' | 'end' | 'index'} kind
 * @param {number} byte
 * @param {number} char
 * @param {number} chunk
 * @param {string} part
 * @returns {StreamFault}
 */
function fault(kind, byte, char, chunk, part) {
  return { kind, byte, char, chunk, part, j: -1, index: -1 };
}

// Reads the rest of the file from byte p (character char) for what must be
// said before a fault met in the streams: bytes that are not UTF-8, or a
// character above U+FFFF, anywhere in the file. Counts the characters as a
// text of the file would, a four-byte character as two.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} char
 * @param {StreamFault} met
 * @returns {StreamResult}
 */
function finishAfter(bytes, p, char, met) {
  const n = bytes.length;
  let c = char;
  /** @type {StreamFault} */
  let first = met;
  while (p < n) {
    const b = bytes[p];
    if (b < 0x80) {
      ++p;
    } else {
      const wide = wideCharacter(bytes, p, b);
      if (wide >= 0) {
        p += wide & 3;
      } else {
        const kind = faultAt(bytes, p);
        if (kind !== 'astral') return { chars: c, tail: new Uint16Array(0), fault: fault(kind, p, c, -1, '') };
        if (first.kind !== 'astral') first = fault('astral', p, c, -1, '');
        p += 4;
        ++c;
      }
    }
    ++c;
  }
  return { chars: c, tail: new Uint16Array(0), fault: first };
}

/** @type {'auto' | 'js'} */
let kernelChoice = 'auto';

// Where in a chunk a walk may stop, besides its two streams.
const kBeforeAttributes = 'characters before the attributes';
const kBeforeIndices = 'characters before the indices';
// The parts of a chunk as the kernel numbers them.
const kKernelParts = [kBeforeAttributes, ...Array(8).fill('attributes'), kBeforeIndices, 'indices'];

/**
 * Which code walks the streams: 'auto' the WebAssembly kernel where it
 * runs, 'js' always this module's loops. Both give the same arrays and the
 * same faults; the tests compare them.
 * @param {'auto' | 'js'} choice
 */
export function setStreamKernel(choice) {
  kernelChoice = choice;
}

/**
 * What walks the streams now: 'WebAssembly' or 'JavaScript'.
 * @returns {'WebAssembly' | 'JavaScript'}
 */
export function streamKernel() {
  return kernelChoice === 'auto' && kernel() ? 'WebAssembly' : 'JavaScript';
}

/**
 * Walks a batch file. chunks must lie in file order, each chunk's indices
 * after its attributes and before the next chunk, and tailStart after the
 * last chunk's indices (decode.js checks this and reads other files as
 * plain values, with no chunks).
 * @param {Uint8Array} bytes
 * @param {StreamChunk[]} chunks
 * @param {number} tailStart
 * @param {StreamTargets} targets
 * @returns {StreamResult}
 */
export function walkStreams(bytes, chunks, tailStart, targets) {
  const wasm = kernelChoice === 'auto' && chunks.length ? kernel() : null;
  if (!wasm) return walkInScript(bytes, chunks, tailStart, targets);
  const { byte, char, overflow, stop } = kernelChunks(wasm, bytes, chunks, targets);
  if (!stop) return { ...walkTail(bytes, byte, char, tailStart), overflow };
  if (!stop.outside) return stopped(bytes, stop.byte, stop.char, stop.chunk, kKernelParts[stop.part]);
  return indexOutside(bytes, stop.byte, stop.char, stop.chunk, stop.read, stop.index);
}

// An index outside its chunk's vertices, at character char, ending at byte
// p: the rest of the file still decides whether there is worse to say.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} char
 * @param {number} chunk
 * @param {number} j
 * @param {number} index
 * @returns {StreamResult}
 */
function indexOutside(bytes, p, char, chunk, j, index) {
  const met = fault('index', p, char, chunk, 'indices');
  met.j = j;
  met.index = index;
  return finishAfter(bytes, p, char + 1, met);
}

/**
 * walkStreams in JavaScript.
 * @param {Uint8Array} bytes
 * @param {StreamChunk[]} chunks
 * @param {number} tailStart
 * @param {StreamTargets} targets
 * @returns {StreamResult}
 */
function walkInScript(bytes, chunks, tailStart, targets) {
  const slotArrays = [targets.positions, targets.positions, targets.positions, targets.texcoords, targets.texcoords,
                      targets.normals, targets.normals, targets.normals];
  const strides = [3, 3, 3, 2, 2, 3, 3, 3];
  const components = [0, 1, 2, 0, 1, 0, 1, 2];
  const out = targets.indices;
  let p = 0;
  let c = 0;
  let overflow = 0;
  for (let k = 0; k < chunks.length; ++k) {
    const chunk = chunks[k];
    const vertices = chunk.vertices;
    // Characters between the streams are skipped, but read.
    p = skipCharacters(bytes, p, chunk.attribStart - c);
    if (p < 0) return stopped(bytes, -1 - p, chunk.attribStart - skipped, k, kBeforeAttributes);
    c = chunk.attribStart;
    for (let slot = 0; slot < 8; ++slot) {
      const stride = strides[slot];
      const target = slotArrays[slot];
      const at = (chunk.vertexStart * stride) + components[slot];
      levelsOverflow = false;
      p = attribStream(bytes, p, vertices, target, at, stride, targets.offsets[slot], targets.scales[slot]);
      if (levelsOverflow) overflow |= 1 << slot;
      if (p < 0) return stopped(bytes, -1 - p, c + (slot * vertices) + streamRead, k, 'attributes');
    }
    c += 8 * vertices;
    p = skipCharacters(bytes, p, chunk.indexStart - c);
    if (p < 0) return stopped(bytes, -1 - p, chunk.indexStart - skipped, k, kBeforeIndices);
    c = chunk.indexStart;
    p = indexStream(bytes, p, chunk.indexCount, vertices, chunk.vertexStart, out, chunk.indexFirst);
    if (p < 0) {
      if (!indexOutsideChunk) return stopped(bytes, -1 - p, c + streamRead, k, 'indices');
      return indexOutside(bytes, -1 - p, c + streamRead, k, streamRead, badIndex);
    }
    c += chunk.indexCount;
  }
  return { ...walkTail(bytes, p, c, tailStart), overflow };
}

// The end of a walk: from byte p, character c, to tailStart, and then the
// rest read as values.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} c
 * @param {number} tailStart
 * @returns {StreamResult}
 */
function walkTail(bytes, p, c, tailStart) {
  const n = bytes.length;
  p = skipCharacters(bytes, p, tailStart - c);
  if (p < 0) return stopped(bytes, -1 - p, tailStart - skipped, -1, '');
  c = tailStart;
  // At most one value per byte.
  const tail = new Uint16Array(n - p);
  let t = 0;
  while (p < n) {
    const b = bytes[p];
    if (b < 0x80) {
      tail[t++] = b;
      ++p;
    } else {
      const wide = wideCharacter(bytes, p, b);
      if (wide < 0) return stopped(bytes, p, c + t, -1, '');
      tail[t++] = wide >>> 2;
      p += wide & 3;
    }
  }
  return { chars: c + t, tail: t === tail.length ? tail : tail.slice(0, t), fault: null };
}

const kNoTargets = {
  positions: new Float32Array(0), texcoords: new Float32Array(0), normals: new Float32Array(0),
  indices: new Uint16Array(0), offsets: [], scales: [],
};

/**
 * Reads a whole file as plain values, one per character.
 * @param {Uint8Array} bytes
 * @returns {StreamResult}
 */
export function readValues(bytes) {
  return walkStreams(bytes, [], 0, kNoTargets);
}

// How far the last stream got before it stopped (in characters), how many
// characters the last skip had left, and whether an index stream stopped on
// an index outside its chunk (the vertex it named) rather than on its
// bytes: the loops below return only a position, so these carry the rest of
// the story.
let streamRead = 0;
let skipped = 0;
let indexOutsideChunk = false;
let badIndex = 0;
// Whether the last attribStream met a value of the quantised form that did
// not fit 16 bits.
let levelsOverflow = false;

// The walk stopped at byte p, which is character char: the fault there,
// and after a character above U+FFFF the rest of the file, in which bytes
// that are not UTF-8 would matter more.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} char
 * @param {number} chunk
 * @param {string} part
 * @returns {StreamResult}
 */
function stopped(bytes, p, char, chunk, part) {
  const kind = faultAt(bytes, p);
  const met = fault(kind, p, char, chunk, part);
  if (kind === 'astral') return finishAfter(bytes, p + 4, char + 2, met);
  return { chars: char, tail: new Uint16Array(0), fault: met };
}

// Reads count characters from byte p; returns the byte after them, or
// -1 - the byte of a character that is not one (skipped then holds how
// many were left to read).
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} count
 * @returns {number}
 */
function skipCharacters(bytes, p, count) {
  for (let k = 0; k < count; ++k) {
    const b = bytes[p];
    if (b < 0x80) {
      ++p;
    } else {
      const wide = wideCharacter(bytes, p, b);
      if (wide < 0) {
        skipped = count - k;
        return -1 - p;
      }
      p += wide & 3;
    }
  }
  return p;
}

// One attribute stream of count values from byte p: each value is the
// zig-zag form of the difference to the level before, from 0, wrapping at
// 16 bits; a level read as a signed 16-bit number q becomes (q + offset) *
// scale, stored every stride floats from at; into an Int16Array, the
// quantised form, q + offset (a value that does not fit 16 bits sets
// levelsOverflow). A run of unchanged levels whose value is +0 is left as
// the array has it. Returns the byte after the stream, or -1 - the byte of
// a character that is not one.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} count
 * @param {Float32Array | Int16Array} out
 * @param {number} at
 * @param {number} stride
 * @param {number} offset
 * @param {number} scale
 * @returns {number}
 */
function attribStream(bytes, p, count, out, at, stride, offset, scale) {
  const quantised = out instanceof Int16Array;
  let level = 0;
  let number = quantised ? offset : offset * scale;
  let zero = Object.is(number, 0);
  for (let k = 0; k < count; ++k) {
    let v = bytes[p];
    if (v === 0) {
      // The level stays; so does its value.
      ++p;
      if (!zero) out[at] = number;
      at += stride;
      continue;
    }
    if (v < 0x80) {
      ++p;
    } else {
      const wide = wideCharacter(bytes, p, v);
      if (wide < 0) {
        streamRead = k;
        return -1 - p;
      }
      v = wide >>> 2;
      p += wide & 3;
    }
    level = (level + ((v >>> 1) ^ -(v & 1))) & 0xffff;
    number = ((level << 16) >> 16) + offset;
    if (!quantised) {
      number *= scale;
    } else if (number < -32768 || number > 32767) {
      levelsOverflow = true;
    }
    zero = Object.is(number, 0);
    out[at] = number;
    at += stride;
  }
  return p;
}

// One chunk's index stream of count values from byte p: each is the
// distance below the high-water mark, the number of vertices introduced so
// far, and 0 introduces the next one. Stores each index plus base at first
// onwards. Returns the byte after the stream, or -1 - the byte where it
// stopped: on an index outside the chunk's vertices (indexOutsideChunk, and
// badIndex the vertex it named) or on a character that is not one.
/**
 * @param {Uint8Array} bytes
 * @param {number} p
 * @param {number} count
 * @param {number} vertices
 * @param {number} base
 * @param {Uint16Array | Uint32Array} out
 * @param {number} first
 * @returns {number}
 */
function indexStream(bytes, p, count, vertices, base, out, first) {
  let highWaterMark = 0;
  for (let j = 0; j < count; ++j) {
    let v = bytes[p];
    if (v < 0x80) {
      ++p;
    } else {
      const wide = wideCharacter(bytes, p, v);
      if (wide < 0) {
        streamRead = j;
        indexOutsideChunk = false;
        return -1 - p;
      }
      v = wide >>> 2;
      p += wide & 3;
    }
    const index = highWaterMark - v;
    if (index < 0 || index >= vertices) {
      streamRead = j;
      indexOutsideChunk = true;
      badIndex = index;
      return -1 - p;
    }
    if (v === 0) ++highWaterMark;
    out[first + j] = index + base;
  }
  return p;
}
