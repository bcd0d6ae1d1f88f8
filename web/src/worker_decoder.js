// Runs decodeModel in a module Worker (decode_worker.js), one request at a
// time or many, so that a large model does not stall the page while it decodes.
import { batchSource } from './decode.js';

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
  constructor(workerUrl = new URL('./decode_worker.js', import.meta.url)) {
    this.worker = new Worker(workerUrl, { type: 'module' });
    /** @type {Map<number, { resolve: (result: { decoded: DecodedModel | QuantisedModel, decodeMs: number }) => void, reject: (error: Error) => void }>} */
    this.pending = new Map();
    this.nextId = 1;
    this.worker.onmessage = (event) => {
      const { id, decoded, decodeMs, error } = event.data;
      const request = this.pending.get(id);
      if (!request) return;
      this.pending.delete(id);
      if (error) request.reject(new Error(error));
      else request.resolve({ decoded, decodeMs });
    };
    this.worker.onerror = (event) => {
      const error = new Error(`decode worker failed: ${event.message || 'it could not be started'}`);
      for (const request of this.pending.values()) request.reject(error);
      this.pending.clear();
    };
  }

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
  decode(model, files, { quantised = false } = {}) {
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
      this.pending.set(id, { resolve, reject });
      this.worker.postMessage({ id, model, files: given, quantised }, { transfer: /** @type {Transferable[]} */ ([...buffers]) });
    });
  }

  /** Stops the worker; requests still open are rejected. */
  dispose() {
    this.worker.terminate();
    for (const request of this.pending.values()) request.reject(new Error('decode worker disposed'));
    this.pending.clear();
  }
}
