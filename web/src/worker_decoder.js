// Runs decodeModel in a module Worker (decode_worker.js), one request at a
// time or many, so that a large model does not stall the page while it decodes.
//
// Requests wait here until the worker has answered that it runs: a worker whose
// script cannot load (a bundler that copied it without its imports, an
// address on another origin, a runtime without module workers) rejects them
// with their buffers still in the caller's hands, so the caller can decode
// them itself. Once the worker has stopped, every open and every later
// request is rejected; none waits for an answer that cannot come.
import { batchSource } from './decode.js';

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
  constructor(reason, message) {
    super(message);
    this.name = 'WorkerDecoderError';
    /** @type {WorkerFailure} */
    this.reason = reason;
  }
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
  constructor(worker) {
    /**
     * Requests posted to the worker.
     * @private
     * @type {Map<number, PendingRequest>}
     */
    this.pending = new Map();
    /**
     * Requests that wait for the worker to answer that it runs.
     * @private
     * @type {PendingRequest[]}
     */
    this.queued = [];
    /** @private */
    this.nextId = 1;
    /** Whether the worker has answered that it runs. */
    this.ready = false;
    /**
     * What every request is rejected with from now on, once the worker has
     * failed or was disposed.
     * @type {WorkerDecoderError | null}
     */
    this.failure = null;
    /** @type {Worker | null} */
    this.worker = null;
    try {
      if (worker === undefined) {
        this.worker = new Worker(new URL('./decode_worker.js', import.meta.url), { type: 'module' });
      } else if (typeof worker === 'string' || worker instanceof URL) {
        this.worker = new Worker(worker, { type: 'module' });
      } else {
        this.worker = worker;
      }
    } catch (error) {
      this.fail('start', `decode worker could not be started: ${describe(error)}`);
      return;
    }
    const running = this.worker;
    running.onmessage = (event) => {
      const data = event.data;
      if (data && data.ready === true && !this.ready) {
        this.ready = true;
        for (const request of this.queued.splice(0)) this.post(request);
        return;
      }
      const { id, decoded, decodeMs, error } = data ?? {};
      const request = this.pending.get(id);
      if (!request) return;
      this.pending.delete(id);
      if (error) request.reject(new Error(error));
      else request.resolve({ decoded, decodeMs });
    };
    running.onerror = (event) => {
      const detail = event.message || (this.ready ? 'an error it did not catch'
        : 'its script did not load or run (served from another origin, or copied by a bundler without the modules it imports?)');
      if (this.ready) this.fail('stopped', `decode worker stopped: ${detail}`);
      else this.fail('start', `decode worker could not be started: ${detail}`);
    };
    running.onmessageerror = () => {
      this.fail('stopped', 'decode worker stopped: a message between the page and the worker could not be read');
    };
    // The worker answers once its script has run. Asked rather than
    // announced, so that a Worker made earlier by the caller, whose
    // announcement would have found no listener, is heard too.
    running.postMessage({ hello: true });
  }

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
  decode(model, files, { quantised = false } = {}) {
    if (this.failure) return Promise.reject(this.failure);
    const id = this.nextId++;
    // Only the model's own files cross to the worker, as a plain object
    // whatever form they came in; a function could not cross at all.
    /** @type {Record<string, BatchSource>} */
    const given = Object.fromEntries(Object.keys(model.urls)
      .map((url) => [url, batchSource(files, url)])
      .filter(([, source]) => source !== undefined && source !== null));
    /** @type {Set<ArrayBufferLike>} */
    const buffers = new Set();
    for (const source of Object.values(given)) {
      if (typeof source !== 'string') buffers.add(ArrayBuffer.isView(source) ? source.buffer : source);
    }
    return new Promise((resolve, reject) => {
      const request = { message: { id, model, files: given, quantised }, transfer: /** @type {Transferable[]} */ ([...buffers]), resolve, reject };
      if (this.ready) this.post(request);
      else this.queued.push(request);
    });
  }

  /**
   * @private
   * @param {PendingRequest} request
   */
  post(request) {
    const running = /** @type {Worker} */ (this.worker);
    this.pending.set(request.message.id, request);
    try {
      running.postMessage(request.message, { transfer: request.transfer });
    } catch (error) {
      // A buffer that cannot be transferred (detached, or shared): the
      // worker is fine, the request is not.
      this.pending.delete(request.message.id);
      request.reject(error instanceof Error ? error : new Error(String(error)));
    }
  }

  /**
   * Rejects every open and waiting request, and every later one, and stops
   * the worker.
   * @private
   * @param {WorkerFailure} reason
   * @param {string} message
   */
  fail(reason, message) {
    if (this.failure) return;
    this.failure = new WorkerDecoderError(reason, message);
    this.worker?.terminate();
    const requests = [...this.queued, ...this.pending.values()];
    this.queued = [];
    this.pending.clear();
    for (const request of requests) request.reject(this.failure);
  }

  /** Stops the worker; requests still open, and later ones, are rejected. */
  dispose() {
    this.fail('disposed', 'decode worker disposed');
  }
}

/**
 * @param {unknown} error
 * @returns {string}
 */
function describe(error) {
  return error instanceof Error ? error.message : String(error);
}
