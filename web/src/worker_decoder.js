// Runs decodeModel in a module Worker (decode_worker.js), one request at a
// time or many, so that a large model does not stall the page while it decodes.

export class WorkerDecoder {
  constructor(workerUrl = new URL('./decode_worker.js', import.meta.url)) {
    this.worker = new Worker(workerUrl, { type: 'module' });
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

  // files: an object from batch file name to ArrayBuffer. The buffers are
  // transferred, so the caller cannot use them afterwards. Resolves to
  // { decoded, decodeMs }, decodeMs being the time the worker spent decoding.
  decode(model, files) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const buffers = [...new Set(Object.values(files).map((bytes) => (ArrayBuffer.isView(bytes) ? bytes.buffer : bytes)))];
      this.worker.postMessage({ id, model, files }, buffers);
    });
  }

  dispose() {
    this.worker.terminate();
    for (const request of this.pending.values()) request.reject(new Error('decode worker disposed'));
    this.pending.clear();
  }
}
