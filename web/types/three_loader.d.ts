/**
 * One geometry per batch; positions, texture coordinates and normals share
 * the decoded buffers without a copy. Groups keep their names in
 * userData.groupNames, in the order of geometry.groups. userData.hasNormals
 * is false for a batch whose normals are all (0, 0, 0), as every corner
 * without a normal decodes: it gets normals averaged from its faces, which
 * light it at all, and is best drawn with flat shading. A batch in the
 * quantised form gives its 16-bit arrays as they are (see setQuantised).
 * @param {DecodedBatch | QuantisedBatch} batch
 * @returns {BufferGeometry}
 */
export function createGeometry(batch: DecodedBatch | QuantisedBatch): BufferGeometry;
/**
 * What a material's description gives three.js.
 * @typedef {object} MaterialParameters
 * @property {[number, number, number]} color Kd, components from 0 to 1 (white without Kd)
 * @property {[number, number, number]} specular Ks, from 0 to 1
 * @property {number} shininess Ns, at least 0
 * @property {number} opacity d, from 0 to 1 (1 without d)
 * @property {string} map map_Kd, the diffuse texture's file name, or ''
 */
/**
 * What a material's description gives three.js: colours from 0 to 1, the
 * Phong exponent, opacity from d, and the diffuse texture's file name.
 * Components are printed as the low 16 bits of value × 255, so a negative
 * value comes back as a large number; it is read as signed and clamped.
 * @param {MaterialDescription} description
 * @returns {MaterialParameters}
 */
export function materialParameters(description: MaterialDescription): MaterialParameters;
/**
 * The address of a texture named in a description: relative to
 * resourcePath unless it is absolute or has a scheme. MTL files written on
 * Windows separate folders with backslashes.
 * @param {string} resourcePath
 * @param {string} fileName
 * @returns {string}
 */
export function resolveTexture(resourcePath: string, fileName: string): string;
/**
 * @typedef {import('./decode.js').DecodedBatch} DecodedBatch
 * @typedef {import('./decode.js').QuantisedBatch} QuantisedBatch
 * @typedef {import('./description.js').DecodeParams} DecodeParams
 * @typedef {import('./decode.js').BatchFiles} BatchFiles
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./description.js').MaterialDescription} MaterialDescription
 * @typedef {import('./worker_decoder.js').WorkerDecoder} WorkerDecoder
 * @typedef {import('three').Texture} Texture
 */
/**
 * Something that makes a model look wrong, or load otherwise than asked,
 * without failing its load.
 * - `'missing-texture'`: the texture `texture` of `material` could not be
 *   loaded from `url`; the material keeps its own colour (Kd).
 * - `'transparent-material'`: `material` is fully transparent (d 0 and no
 *   map_d), so it draws nothing; the loader keeps the opacity as written.
 * - `'worker-failed'`: the WorkerDecoder's worker could not be started, so
 *   the model was decoded on the calling thread; the message says why.
 * @typedef {object} LoadWarning
 * @property {'missing-texture' | 'transparent-material' | 'worker-failed'} kind
 * @property {string} [material] the material's name, a key of the description's materials (the material kinds)
 * @property {string} [texture] the texture's file name as the description wrote it
 * @property {string} [url] the address the texture was asked for at
 * @property {string} message one line that says all of the above
 */
/**
 * @typedef {object} LoadStats
 * @property {number} triangles
 * @property {number} vertices as the batch files store them: a vertex that two
 *   groups, or two chunks, of a batch share is stored once for each, so this
 *   can exceed the welded count of meshcrunch -v, which the script does not give
 * @property {number} bytes the description script and the batch files
 * @property {number} decodeMs the time spent decoding the batch files
 */
/**
 * @typedef {object} LoadResult
 * @property {string} name the model's name, its key under MODELS
 * @property {ModelDescription} model the parsed description
 * @property {DecodedBatch[]} batches what decodeModel gave; with setQuantised, what decodeModelQuantised
 *   gave, each a QuantisedBatch (as which a page in TypeScript reads it)
 * @property {Group} scene one Mesh per batch
 * @property {BufferGeometry[]} geometries one per batch, in the order of batches
 * @property {Map<string, MeshPhongMaterial>} materials the material of each batch, by material name
 * @property {LoadWarning[]} warnings
 * @property {LoadStats} stats
 */
export class MeshcrunchLoader extends Loader {
    /** @type {WorkerDecoder | null} */
    workerDecoder: WorkerDecoder | null;
    /** @type {((warning: LoadWarning) => void) | null} */
    warningHandler: ((warning: LoadWarning) => void) | null;
    quantised: boolean;
    /**
     * Whether to upload the quantised form of the decoder
     * (decodeModelQuantised): 16-bit positions, texture coordinates and
     * normals, half the bytes of the numbers, which the meshes put back in
     * place: each Mesh's scale is the position scale (so geometry positions
     * are levels plus offset), each diffuse texture's repeat the texture
     * coordinates' scale, and normals, of one scale, are only directions. An
     * attribute that some batch cannot give in 16 bits is uploaded as
     * numbers in every batch. Off by default.
     * @param {boolean} quantised
     * @returns {this}
     */
    setQuantised(quantised: boolean): this;
    /**
     * A WorkerDecoder (worker_decoder.js) to decode off the main thread; null
     * decodes in the calling thread.
     * @param {WorkerDecoder | null} workerDecoder
     * @returns {this}
     */
    setWorkerDecoder(workerDecoder: WorkerDecoder | null): this;
    /**
     * Called with each warning of a load, once its textures have settled and
     * before the load resolves; null (the default) prints them with
     * console.warn. Every load's result lists its warnings too.
     * @param {((warning: LoadWarning) => void) | null} handler
     * @returns {this}
     */
    setWarningHandler(handler: ((warning: LoadWarning) => void) | null): this;
    /**
     * Fetches the description at url (after setPath's path), its batch files
     * and textures, and builds the model. onError hears only of failures that
     * leave no model; warnings go to the warning handler.
     * @param {string} url
     * @param {(result: LoadResult) => void} onLoad
     * @param {(event: ProgressEvent) => void} [onProgress]
     * @param {(error: unknown) => void} [onError]
     */
    load(url: string, onLoad: (result: LoadResult) => void, onProgress?: (event: ProgressEvent) => void, onError?: (error: unknown) => void): void;
    /**
     * The promise form of load.
     * @param {string} url
     * @param {(event: ProgressEvent) => void} [onProgress]
     * @returns {Promise<LoadResult>}
     */
    loadAsync(url: string, onProgress?: (event: ProgressEvent) => void): Promise<LoadResult>;
    /**
     * Builds the model from a description text and its batch files already in
     * memory (as when files are dropped on a page). resourcePath is the folder
     * the textures are found in. descriptionBytes is the size of the script as
     * downloaded, when known; stats.bytes counts it and the batch files. With a
     * WorkerDecoder the files' buffers are transferred. Resolves once every
     * texture has loaded or failed.
     * @param {string} descriptionText
     * @param {BatchFiles} files batch file name to bytes
     * @param {string} [resourcePath]
     * @param {number} [descriptionBytes]
     * @returns {Promise<LoadResult>}
     */
    parseAsync(descriptionText: string, files: BatchFiles, resourcePath?: string, descriptionBytes?: number): Promise<LoadResult>;
    /**
     * Decodes the batch files with the WorkerDecoder, if there is one, or
     * here. A worker that never ran leaves the files as they were given, and
     * the page still gets its model, decoded here, with a warning: the worker
     * was only to keep the page responsive. Any other failure stands.
     * @param {ModelDescription} model
     * @param {BatchFiles} files
     * @param {LoadWarning[]} warnings receives the warning of a worker that failed
     * @returns {Promise<{ decoded: import('./decode.js').DecodedModel | import('./decode.js').QuantisedModel, decodeMs: number }>}
     */
    decodeFiles(model: ModelDescription, files: BatchFiles, warnings: LoadWarning[]): Promise<{
        decoded: import("./decode.js").DecodedModel | import("./decode.js").QuantisedModel;
        decodeMs: number;
    }>;
    /**
     * The callback form of parseAsync.
     * @param {string} descriptionText
     * @param {BatchFiles} files
     * @param {string} resourcePath
     * @param {(result: LoadResult) => void} onLoad
     * @param {(error: unknown) => void} [onError]
     */
    parse(descriptionText: string, files: BatchFiles, resourcePath: string, onLoad: (result: LoadResult) => void, onError?: (error: unknown) => void): void;
    /**
     * A material from its description, without its texture, which parseAsync
     * loads and sets once it has arrived.
     * @param {string} name
     * @param {MaterialDescription} description
     * @returns {MeshPhongMaterial}
     */
    createMaterial(name: string, description: MaterialDescription): MeshPhongMaterial;
    /**
     * Loads each material's diffuse texture (each file once) and sets it as
     * the material's map. A texture that fails is left out, so the material
     * keeps its Kd colour instead of drawing black; the warnings say which.
     * @param {ModelDescription} model
     * @param {Map<string, MeshPhongMaterial>} materials
     * @param {string} resourcePath
     * @param {number[] | null} [uvScale] the repeat of every texture, for
     *   texture coordinates in the quantised form
     * @returns {Promise<LoadWarning[]>} in the order of materials
     */
    applyTextures(model: ModelDescription, materials: Map<string, MeshPhongMaterial>, resourcePath: string, uvScale?: number[] | null): Promise<LoadWarning[]>;
    /**
     * @param {string} url
     * @returns {Promise<Texture>} rejects when the image cannot be loaded
     */
    loadTexture(url: string): Promise<Texture>;
}
/**
 * What a material's description gives three.js.
 */
export type MaterialParameters = {
    /**
     * Kd, components from 0 to 1 (white without Kd)
     */
    color: [number, number, number];
    /**
     * Ks, from 0 to 1
     */
    specular: [number, number, number];
    /**
     * Ns, at least 0
     */
    shininess: number;
    /**
     * d, from 0 to 1 (1 without d)
     */
    opacity: number;
    /**
     * map_Kd, the diffuse texture's file name, or ''
     */
    map: string;
};
export type DecodedBatch = import("./decode.js").DecodedBatch;
export type QuantisedBatch = import("./decode.js").QuantisedBatch;
export type DecodeParams = import("./description.js").DecodeParams;
export type BatchFiles = import("./decode.js").BatchFiles;
export type ModelDescription = import("./description.js").ModelDescription;
export type MaterialDescription = import("./description.js").MaterialDescription;
export type WorkerDecoder = import("./worker_decoder.js").WorkerDecoder;
export type Texture = import("three").Texture;
/**
 * Something that makes a model look wrong, or load otherwise than asked,
 * without failing its load.
 * - `'missing-texture'`: the texture `texture` of `material` could not be
 *   loaded from `url`; the material keeps its own colour (Kd).
 * - `'transparent-material'`: `material` is fully transparent (d 0 and no
 *   map_d), so it draws nothing; the loader keeps the opacity as written.
 * - `'worker-failed'`: the WorkerDecoder's worker could not be started, so
 *   the model was decoded on the calling thread; the message says why.
 */
export type LoadWarning = {
    kind: "missing-texture" | "transparent-material" | "worker-failed";
    /**
     * the material's name, a key of the description's materials (the material kinds)
     */
    material?: string | undefined;
    /**
     * the texture's file name as the description wrote it
     */
    texture?: string | undefined;
    /**
     * the address the texture was asked for at
     */
    url?: string | undefined;
    /**
     * one line that says all of the above
     */
    message: string;
};
export type LoadStats = {
    triangles: number;
    /**
     * as the batch files store them: a vertex that two
     * groups, or two chunks, of a batch share is stored once for each, so this
     * can exceed the welded count of meshcrunch -v, which the script does not give
     */
    vertices: number;
    /**
     * the description script and the batch files
     */
    bytes: number;
    /**
     * the time spent decoding the batch files
     */
    decodeMs: number;
};
export type LoadResult = {
    /**
     * the model's name, its key under MODELS
     */
    name: string;
    /**
     * the parsed description
     */
    model: ModelDescription;
    /**
     * what decodeModel gave; with setQuantised, what decodeModelQuantised
     * gave, each a QuantisedBatch (as which a page in TypeScript reads it)
     */
    batches: DecodedBatch[];
    /**
     * one Mesh per batch
     */
    scene: Group;
    /**
     * one per batch, in the order of batches
     */
    geometries: BufferGeometry[];
    /**
     * the material of each batch, by material name
     */
    materials: Map<string, MeshPhongMaterial>;
    warnings: LoadWarning[];
    stats: LoadStats;
};
import { BufferGeometry } from 'three';
import { Loader } from 'three';
import { MeshPhongMaterial } from 'three';
import { Group } from 'three';
