/**
 * Which code walks the streams: 'auto' the WebAssembly kernel where it
 * runs, 'js' always this module's loops. Both give the same arrays and the
 * same faults; the tests compare them.
 * @param {'auto' | 'js'} choice
 */
export function setStreamKernel(choice: "auto" | "js"): void;
/**
 * What walks the streams now: 'WebAssembly' or 'JavaScript'.
 * @returns {'WebAssembly' | 'JavaScript'}
 */
export function streamKernel(): "WebAssembly" | "JavaScript";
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
export function walkStreams(bytes: Uint8Array, chunks: StreamChunk[], tailStart: number, targets: StreamTargets): StreamResult;
/**
 * Reads a whole file as plain values, one per character.
 * @param {Uint8Array} bytes
 * @returns {StreamResult}
 */
export function readValues(bytes: Uint8Array): StreamResult;
/**
 * Where one chunk's streams lie and where its vertices and indices go.
 */
export type StreamChunk = {
    /**
     * first character of the attribute streams
     */
    attribStart: number;
    vertices: number;
    /**
     * first character of the indices
     */
    indexStart: number;
    /**
     * 3 per triangle
     */
    indexCount: number;
    /**
     * the chunk's first vertex in the batch
     */
    vertexStart: number;
    /**
     * the chunk's first index in the batch
     */
    indexFirst: number;
};
/**
 * The arrays the walk fills; each starts out zero, which the walk leaves
 * alone where the value is +0 (texture coordinates and normals that a model
 * does not have cost no memory that way). An Int16Array takes the quantised
 * form: each level plus its slot's whole offset.
 */
export type StreamTargets = {
    positions: Float32Array | Int16Array;
    texcoords: Float32Array | Int16Array;
    normals: Float32Array | Int16Array;
    /**
     * batch vertex numbers
     */
    indices: Uint16Array | Uint32Array;
    /**
     * the decode offset of each slot
     */
    offsets: number[];
    /**
     * the decode scale of each slot, in single precision
     */
    scales: number[];
};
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
 */
export type StreamFault = {
    kind: "utf8" | "cut" | "astral" | "end" | "index";
    byte: number;
    char: number;
    chunk: number;
    part: string;
    j: number;
    index: number;
};
/**
 * What a walk gave: the number of characters of the file (as UTF-16 code
 * units, which is what a text of it would count), the values from
 * tailStart to the end, the first fault (null when there is none), and the
 * slots (bit s) of the quantised form with a value that did not fit 16
 * bits.
 */
export type StreamResult = {
    chars: number;
    tail: Uint16Array;
    fault: StreamFault | null;
    overflow?: number | undefined;
};
