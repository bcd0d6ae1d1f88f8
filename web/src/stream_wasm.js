// The chunks of a batch file decoded by the WebAssembly kernel
// (kernel/stream_kernel.c, shipped as base64 in stream_kernel.js): the file is
// copied into the kernel's memory once, each chunk is decoded into arrays
// there that stay in the processor's cache, and copied out into the batch's
// arrays. A slot whose every number is +0 is not copied, since the batch's
// arrays start out zero. Where WebAssembly or its SIMD instructions are
// missing, kernel() is null and stream_decode.js walks in JavaScript.

import { kStreamKernel } from './stream_kernel.js';

/**
 * @typedef {import('./stream_decode.js').StreamChunk} StreamChunk
 * @typedef {import('./stream_decode.js').StreamTargets} StreamTargets
 */

/**
 * Where the kernel stopped in a chunk: at byte (of the file), character
 * char, in part (0 the characters before the attributes, 1 to 8 a slot's
 * stream, 9 the characters before the indices, 10 the indices); read
 * characters into that part's stream; outside when on an index outside the
 * chunk, which named vertex index.
 * @typedef {object} KernelStop
 * @property {number} chunk
 * @property {number} byte
 * @property {number} char
 * @property {number} part
 * @property {number} read
 * @property {boolean} outside
 * @property {number} index
 */

/**
 * @typedef {object} Kernel
 * @property {WebAssembly.Memory} memory
 * @property {(...args: number[]) => number} decodeChunk
 * @property {number} status address of the status record
 * @property {number} params address of the offsets and scales
 * @property {number} heap first free address
 */

/** @type {Kernel | null | undefined} */
let loaded;

/**
 * @param {WebAssembly.Instance} instance
 * @returns {Kernel}
 */
function kernelOf(instance) {
  const exports = /** @type {Record<string, any>} */ (instance.exports);
  return {
    memory: exports.memory,
    decodeChunk: exports.DecodeChunk,
    status: exports.StatusAddress(),
    params: exports.ParamsAddress(),
    heap: (exports.HeapBase() + 15) & ~15,
  };
}

/**
 * The instantiated kernel, or null where it cannot run. Compiled on first
 * use, synchronously, which a page's main thread allows for a module this
 * small; where it is refused, it is compiled in the background and used
 * once it is ready.
 * @returns {Kernel | null}
 */
export function kernel() {
  if (loaded !== undefined) return loaded;
  loaded = null;
  if (typeof WebAssembly !== 'object') return loaded;
  const binary = Uint8Array.from(atob(kStreamKernel), (c) => c.charCodeAt(0));
  try {
    loaded = kernelOf(new WebAssembly.Instance(new WebAssembly.Module(binary), {}));
  } catch (error) {
    // A machine without SIMD cannot compile it at all; the JavaScript walk
    // does the same work.
    if (!(error instanceof WebAssembly.CompileError)) {
      WebAssembly.instantiate(binary, {}).then((result) => { loaded = kernelOf(result.instance); }, () => {});
    }
  }
  return loaded;
}

/**
 * Decodes the chunks, in file order, into targets. Returns the byte and
 * the character after the last chunk, or where it stopped, and the slots
 * (bit s) of the quantised form whose values did not all fit 16 bits.
 * @param {Kernel} k
 * @param {Uint8Array} bytes
 * @param {StreamChunk[]} chunks
 * @param {StreamTargets} targets
 * @returns {{ byte: number, char: number, overflow: number, stop: KernelStop | null }}
 */
export function kernelChunks(k, bytes, chunks, targets) {
  const n = bytes.length;
  let vertices = 0;
  let indices = 0;
  for (const chunk of chunks) {
    vertices = Math.max(vertices, chunk.vertices);
    indices = Math.max(indices, chunk.indexCount);
  }
  const wide = targets.indices instanceof Uint32Array;
  // The file, zero bytes after it that end any character cut short, then
  // one chunk's arrays.
  const input = k.heap;
  const positions = (input + n + 31) & ~15;
  const texcoords = positions + 12 * vertices;
  const normals = texcoords + 8 * vertices;
  const indexArray = normals + 12 * vertices;
  const top = indexArray + (wide ? 4 : 2) * indices;
  const pages = Math.ceil((top - k.memory.buffer.byteLength) / 65536);
  if (pages > 0) k.memory.grow(pages);
  const memory = k.memory.buffer;
  const heap = new Uint8Array(memory);
  heap.set(bytes, input);
  heap.fill(0, input + n, positions);
  const params = new Float64Array(memory, k.params, 16);
  for (let slot = 0; slot < 8; ++slot) {
    params[slot] = targets.offsets[slot];
    params[8 + slot] = targets.scales[slot];
  }
  const status = new Int32Array(memory, k.status, 7);
  // The arrays of the quantised form, by the bits of their slots.
  const quantised = (targets.positions instanceof Int16Array ? 0x07 : 0) |
    (targets.texcoords instanceof Int16Array ? 0x18 : 0) | (targets.normals instanceof Int16Array ? 0xe0 : 0);
  /**
   * @param {Float32Array | Int16Array} target
   * @param {number} address
   * @param {number} length
   * @param {number} at
   */
  const copy = (target, address, length, at) => {
    target.set(target instanceof Int16Array ? new Int16Array(memory, address, length) : new Float32Array(memory, address, length), at);
  };
  let overflow = 0;

  let byte = 0;
  let char = 0;
  for (let c = 0; c < chunks.length; ++c) {
    const chunk = chunks[c];
    const v = chunk.vertices;
    const attribEnd = chunk.attribStart + 8 * v;
    const after = k.decodeChunk(input + byte, input + n, chunk.attribStart - char, v, chunk.indexStart - attribEnd,
                                chunk.indexCount, chunk.vertexStart, indexArray, wide ? 1 : 0, positions, texcoords, normals,
                                quantised);
    if (after < 0) {
      const part = status[0];
      const read = status[2];
      const start = part === 0 ? char : part <= 8 ? chunk.attribStart + (part - 1) * v : part === 9 ? attribEnd : chunk.indexStart;
      return {
        byte, char, overflow,
        stop: { chunk: c, byte: status[1] - input, char: start + read, part, read, outside: status[3] !== 0,
                index: status[4] },
      };
    }
    const zero = status[5];
    overflow |= status[6];
    if ((zero & 0x07) !== 0x07) copy(targets.positions, positions, 3 * v, 3 * chunk.vertexStart);
    if ((zero & 0x18) !== 0x18) copy(targets.texcoords, texcoords, 2 * v, 2 * chunk.vertexStart);
    if ((zero & 0xe0) !== 0xe0) copy(targets.normals, normals, 3 * v, 3 * chunk.vertexStart);
    const decoded = wide ? new Uint32Array(memory, indexArray, chunk.indexCount)
      : new Uint16Array(memory, indexArray, chunk.indexCount);
    targets.indices.set(decoded, chunk.indexFirst);
    byte = after - input;
    char = chunk.indexStart + chunk.indexCount;
  }
  return { byte, char, overflow, stop: null };
}
