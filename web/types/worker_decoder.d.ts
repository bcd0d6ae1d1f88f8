/**
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./decode.js').DecodedModel} DecodedModel
 * @typedef {import('./decode.js').QuantisedModel} QuantisedModel
 * @typedef {import('./decode.js').BatchFiles} BatchFiles
 * @typedef {import('./decode.js').BatchSource} BatchSource
 */
/**
 * Why a request got no decoded model from the worker:
 * - `'start'`: the worker could not be started, or its script failed before
 *   it ran; the request never reached it and its buffers were not
 *   transferred.
 * - `'stopped'`: the worker stopped (an error it did not catch, a message it
 *   could not read) with the request open, or before it was made.
 * - `'disposed'`: dispose() was called.
 * @typedef {'start' | 'stopped' | 'disposed'} WorkerFailure
 */
/** The worker, not the model, failed a request. */
export class WorkerDecoderError extends Error {
    /**
     * @param {WorkerFailure} reason
     * @param {string} message
     */
    constructor(reason: WorkerFailure, message: string);
    /** @type {WorkerFailure} */
    reason: WorkerFailure;
}
/**
 * @typedef {object} PendingRequest
 * @property {{ id: number, model: ModelDescription, files: Record<string, BatchSource> }} message
 * @property {Transferable[]} transfer
 * @property {(result: { decoded: DecodedModel | QuantisedModel, decodeMs: number }) => void} resolve
 * @property {(error: Error) => void} reject
 */
export class WorkerDecoder {
    /**
     * With no argument the worker is decode_worker.js beside this module,
     * found in the one form that bundlers follow (Vite, webpack, Parcel and
     * esbuild's plugins bundle it with its imports). Give the address of
     * decode_worker.js where it is served elsewhere, or a Worker made by the
     * bundler's own means.
     * @param {string | URL | Worker} [worker]
     */
    constructor(worker?: string | URL | Worker);
    /**
     * Requests posted to the worker.
     * @private
     * @type {Map<number, PendingRequest>}
     */
    private pending;
    /**
     * Requests that wait for the worker to answer that it runs.
     * @private
     * @type {PendingRequest[]}
     */
    private queued;
    /** @private */
    private nextId;
    /** Whether the worker has answered that it runs. */
    ready: boolean;
    /**
     * What every request is rejected with from now on, once the worker has
     * failed or was disposed.
     * @type {WorkerDecoderError | null}
     */
    failure: WorkerDecoderError | null;
    /** @type {Worker | null} */
    worker: Worker | null;
    /**
     * Decodes a model in the worker. Once the worker runs, the files' buffers
     * are transferred, so the caller cannot use them afterwards; a request
     * rejected with the reason 'start' still holds them. decodeMs is the time
     * the worker spent decoding. A file that does not decode rejects with the
     * decoder's message; a worker that fails rejects with a WorkerDecoderError.
     * With quantised, the model comes in the quantised form of
     * decodeModelQuantised.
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
    /**
     * @private
     * @param {PendingRequest} request
     */
    private post;
    /**
     * Rejects every open and waiting request, and every later one, and stops
     * the worker.
     * @private
     * @param {WorkerFailure} reason
     * @param {string} message
     */
    private fail;
    /** Stops the worker; requests still open, and later ones, are rejected. */
    dispose(): void;
}
export type ModelDescription = import("./description.js").ModelDescription;
export type DecodedModel = import("./decode.js").DecodedModel;
export type QuantisedModel = import("./decode.js").QuantisedModel;
export type BatchFiles = import("./decode.js").BatchFiles;
export type BatchSource = import("./decode.js").BatchSource;
/**
 * Why a request got no decoded model from the worker:
 * - `'start'`: the worker could not be started, or its script failed before
 *   it ran; the request never reached it and its buffers were not
 *   transferred.
 * - `'stopped'`: the worker stopped (an error it did not catch, a message it
 *   could not read) with the request open, or before it was made.
 * - `'disposed'`: dispose() was called.
 */
export type WorkerFailure = "start" | "stopped" | "disposed";
export type PendingRequest = {
    message: {
        id: number;
        model: ModelDescription;
        files: Record<string, BatchSource>;
    };
    transfer: Transferable[];
    resolve: (result: {
        decoded: DecodedModel | QuantisedModel;
        decodeMs: number;
    }) => void;
    reject: (error: Error) => void;
};
