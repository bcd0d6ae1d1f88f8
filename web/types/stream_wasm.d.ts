/**
 * The instantiated kernel, or null where it cannot run. Compiled on first
 * use, synchronously, which a page's main thread allows for a module this
 * small; where it is refused, it is compiled in the background and used
 * once it is ready.
 * @returns {Kernel | null}
 */
export function kernel(): Kernel | null;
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
export function kernelChunks(k: Kernel, bytes: Uint8Array, chunks: StreamChunk[], targets: StreamTargets): {
    byte: number;
    char: number;
    overflow: number;
    stop: KernelStop | null;
};
export type StreamChunk = import("./stream_decode.js").StreamChunk;
export type StreamTargets = import("./stream_decode.js").StreamTargets;
/**
 * Where the kernel stopped in a chunk: at byte (of the file), character
 * char, in part (0 the characters before the attributes, 1 to 8 a slot's
 * stream, 9 the characters before the indices, 10 the indices); read
 * characters into that part's stream; outside when on an index outside the
 * chunk, which named vertex index.
 */
export type KernelStop = {
    chunk: number;
    byte: number;
    char: number;
    part: number;
    read: number;
    outside: boolean;
    index: number;
};
export type Kernel = {
    memory: WebAssembly.Memory;
    decodeChunk: (...args: number[]) => number;
    /**
     * address of the status record
     */
    status: number;
    /**
     * address of the offsets and scales
     */
    params: number;
    /**
     * first free address
     */
    heap: number;
};
