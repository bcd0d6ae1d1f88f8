/**
 * The instantiated kernel, or null where it cannot run. Compiled on first
 * use, synchronously: the module is small enough for a page's main thread.
 * @returns {Kernel | null}
 */
export function kernel(): Kernel | null;
/**
 * Decodes the chunks, in file order, into targets. Returns the byte and
 * the character after the last chunk, or where it stopped.
 * @param {Kernel} k
 * @param {Uint8Array} bytes
 * @param {StreamChunk[]} chunks
 * @param {StreamTargets} targets
 * @returns {{ byte: number, char: number, stop: KernelStop | null }}
 */
export function kernelChunks(k: Kernel, bytes: Uint8Array, chunks: StreamChunk[], targets: StreamTargets): {
    byte: number;
    char: number;
    stop: KernelStop | null;
};
export type StreamChunk = import("./stream_decode.js").StreamChunk;
export type StreamTargets = import("./stream_decode.js").StreamTargets;
/**
 * Where the kernel stopped in a chunk: at byte (of the file), character
 * char, in part ('' between the streams, 'attributes' or 'indices'); read
 * characters into that part's stream; outside when on an index outside the
 * chunk, which named vertex index.
 */
export type KernelStop = {
    chunk: number;
    byte: number;
    char: number;
    part: string;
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
