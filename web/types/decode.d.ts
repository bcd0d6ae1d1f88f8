/**
 * The text of a batch file, from its raw bytes (ArrayBuffer or a typed array)
 * or from a string that was decoded the same way.
 * @param {BatchSource} source
 * @returns {string}
 */
export function batchText(source: BatchSource): string;
/**
 * One 16-bit value per character. Code points from U+E000 up stand for the
 * values from 0xD800 up: the writer moved them past the UTF-16 surrogates,
 * which UTF-8 cannot carry. A surrogate here means a code point above U+FFFF,
 * which no batch file holds.
 * @param {BatchSource} source
 * @param {string} [url] names the file in errors
 * @returns {Uint16Array}
 */
export function decodeValues(source: BatchSource, url?: string): Uint16Array;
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
export function decodeBatch(source: BatchSource, chunks: ChunkEntry[], decode: DecodeParams, url?: string): DecodedBatch;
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
export function decodeBatchQuantised(source: BatchSource, chunks: ChunkEntry[], decode: DecodeParams, url?: string): QuantisedBatch;
/**
 * The batch file of that name among files, or undefined.
 * @param {BatchFiles} files
 * @param {string} url
 * @returns {BatchSource | undefined | null}
 */
export function batchSource(files: BatchFiles, url: string): BatchSource | undefined | null;
/**
 * Decodes every batch file of a model. model is the object the description
 * stores under MODELS (see parseDescription); files gives each batch file by
 * its name under urls. Returns the batches in the order of urls.
 * @param {ModelDescription} model
 * @param {BatchFiles} files
 * @returns {DecodedModel}
 */
export function decodeModel(model: ModelDescription, files: BatchFiles): DecodedModel;
/**
 * decodeModel in the quantised form of decodeBatchQuantised.
 * @param {ModelDescription} model
 * @param {BatchFiles} files
 * @returns {QuantisedModel}
 */
export function decodeModelQuantised(model: ModelDescription, files: BatchFiles): QuantisedModel;
/**
 * The buffers behind a decoded model, to transfer rather than copy them
 * when posting the result from a Worker.
 * @param {DecodedModel | QuantisedModel} decoded
 * @returns {ArrayBuffer[]}
 */
export function transferables(decoded: DecodedModel | QuantisedModel): ArrayBuffer[];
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
export const kSlots: 8;
/** A batch file that does not fit its description. */
export class BatchError extends Error {
    /**
     * @param {string} url the batch file's name, or ''
     * @param {string} message
     */
    constructor(url: string, message: string);
    url: string;
}
export type ModelDescription = import("./description.js").ModelDescription;
export type ChunkEntry = import("./description.js").ChunkEntry;
export type DecodeParams = import("./description.js").DecodeParams;
/**
 * The bytes of a batch file (or its text decoded as batchText does).
 */
export type BatchSource = ArrayBuffer | ArrayBufferView | string;
/**
 * Each batch file by its name under urls: a plain object, a Map, or a
 * function of the name.
 */
export type BatchFiles = Record<string, BatchSource> | Map<string, BatchSource> | ((url: string) => BatchSource | undefined | null);
/**
 * A group's box, decoded with the position parameters.
 */
export type Box = {
    /**
     * x, y, z
     */
    min: number[];
    /**
     * x, y, z
     */
    max: number[];
};
/**
 * A run of one named group: count indices from start.
 */
export type DecodedGroup = {
    name: string;
    start: number;
    count: number;
    box: Box;
};
/**
 * One chunk of a batch, as views into the batch's arrays.
 */
export type DecodedChunk = {
    /**
     * the chunk's first vertex in the batch
     */
    vertexStart: number;
    vertexCount: number;
    /**
     * the chunk's first index in the batch
     */
    indexStart: number;
    triangleCount: number;
    /**
     * 3 per vertex
     */
    positions: Float32Array;
    /**
     * 2 per vertex
     */
    texcoords: Float32Array;
    /**
     * 3 per vertex
     */
    normals: Float32Array;
    /**
     * the chunk's own vertex numbers
     */
    indices: Uint16Array;
    /**
     * ranges of the chunk's indices
     */
    groups: DecodedGroup[];
};
/**
 * A whole batch file as one mesh.
 */
export type DecodedBatch = {
    /**
     * the batch file's name
     */
    url: string;
    material: string;
    vertexCount: number;
    triangleCount: number;
    /**
     * 3 per vertex
     */
    positions: Float32Array;
    /**
     * 2 per vertex
     */
    texcoords: Float32Array;
    /**
     * 3 per vertex
     */
    normals: Float32Array;
    /**
     * batch vertex numbers, Uint16Array while they fit
     */
    indices: Uint16Array | Uint32Array;
    /**
     * ranges of indices
     */
    groups: DecodedGroup[];
    chunks: DecodedChunk[];
};
export type DecodedModel = {
    batches: DecodedBatch[];
};
/**
 * A chunk in the quantised form (decodeBatchQuantised).
 */
export type QuantisedChunk = Omit<DecodedChunk, "positions" | "texcoords" | "normals"> & QuantisedArrays;
/**
 * A batch in the quantised form (decodeBatchQuantised): each attribute an
 * Int16Array of level plus offset, or where that does not fit, the
 * Float32Array of numbers.
 */
export type QuantisedBatch = Omit<DecodedBatch, "positions" | "texcoords" | "normals" | "chunks"> & QuantisedArrays & {
    chunks: QuantisedChunk[];
};
export type QuantisedArrays = {
    /**
     * 3 per vertex
     */
    positions: Int16Array | Float32Array;
    /**
     * 2 per vertex
     */
    texcoords: Int16Array | Float32Array;
    /**
     * 3 per vertex
     */
    normals: Int16Array | Float32Array;
};
export type QuantisedModel = {
    batches: QuantisedBatch[];
};
export type AttributeArrays = {
    positions: Float32Array | Int16Array;
    texcoords: Float32Array | Int16Array;
    normals: Float32Array | Int16Array;
};
