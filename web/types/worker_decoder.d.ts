/**
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./decode.js').DecodedModel} DecodedModel
 * @typedef {import('./decode.js').QuantisedModel} QuantisedModel
 * @typedef {import('./decode.js').BatchFiles} BatchFiles
 * @typedef {import('./decode.js').BatchSource} BatchSource
 */
export class WorkerDecoder {
    /**
     * @param {string | URL} [workerUrl] the module decode_worker.js, by default beside this one
     */
    constructor(workerUrl?: string | URL);
    worker: Worker;
    /** @type {Map<number, { resolve: (result: { decoded: DecodedModel | QuantisedModel, decodeMs: number }) => void, reject: (error: Error) => void }>} */
    pending: Map<number, {
        resolve: (result: {
            decoded: DecodedModel | QuantisedModel;
            decodeMs: number;
        }) => void;
        reject: (error: Error) => void;
    }>;
    nextId: number;
    /**
     * Decodes a model in the worker. The files' buffers are transferred, so
     * the caller cannot use them afterwards. decodeMs is the time the worker
     * spent decoding. With quantised, the model comes in the quantised form
     * of decodeModelQuantised.
     * @param {ModelDescription} model
     * @param {BatchFiles} files batch file name to bytes
     * @param {{ quantised?: boolean }} [options]
     * @returns {Promise<{ decoded: DecodedModel | QuantisedModel, decodeMs: number }>}
     */
    decode(model: ModelDescription, files: BatchFiles, { quantised }?: {
        quantised?: boolean;
    }): Promise<{
        decoded: DecodedModel | QuantisedModel;
        decodeMs: number;
    }>;
    /** Stops the worker; requests still open are rejected. */
    dispose(): void;
}
export type ModelDescription = import("./description.js").ModelDescription;
export type DecodedModel = import("./decode.js").DecodedModel;
export type QuantisedModel = import("./decode.js").QuantisedModel;
export type BatchFiles = import("./decode.js").BatchFiles;
export type BatchSource = import("./decode.js").BatchSource;
