/**
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./decode.js').DecodedModel} DecodedModel
 * @typedef {import('./decode.js').BatchFiles} BatchFiles
 * @typedef {import('./decode.js').BatchSource} BatchSource
 */
export class WorkerDecoder {
    /**
     * @param {string | URL} [workerUrl] the module decode_worker.js, by default beside this one
     */
    constructor(workerUrl?: string | URL);
    worker: Worker;
    /** @type {Map<number, { resolve: (result: { decoded: DecodedModel, decodeMs: number }) => void, reject: (error: Error) => void }>} */
    pending: Map<number, {
        resolve: (result: {
            decoded: DecodedModel;
            decodeMs: number;
        }) => void;
        reject: (error: Error) => void;
    }>;
    nextId: number;
    /**
     * Decodes a model in the worker. The files' buffers are transferred, so
     * the caller cannot use them afterwards. decodeMs is the time the worker
     * spent decoding.
     * @param {ModelDescription} model
     * @param {BatchFiles} files batch file name to bytes
     * @returns {Promise<{ decoded: DecodedModel, decodeMs: number }>}
     */
    decode(model: ModelDescription, files: BatchFiles): Promise<{
        decoded: DecodedModel;
        decodeMs: number;
    }>;
    /** Stops the worker; requests still open are rejected. */
    dispose(): void;
}
export type ModelDescription = import("./description.js").ModelDescription;
export type DecodedModel = import("./decode.js").DecodedModel;
export type BatchFiles = import("./decode.js").BatchFiles;
export type BatchSource = import("./decode.js").BatchSource;
