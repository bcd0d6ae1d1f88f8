// The browser's module Worker, as far as WorkerDecoder uses it, over Node's
// worker_threads: the script runs as a module that sees self.onmessage and
// self.postMessage, messages sent before it has run wait for it, and an
// error it does not catch, or a script that does not load, reaches the
// page's onerror.
import { Worker as ThreadWorker } from 'node:worker_threads';

const kBootstrap = `
const { parentPort, workerData } = require('node:worker_threads');
globalThis.self = globalThis;
self.postMessage = (data, options) => parentPort.postMessage(data, options?.transfer ?? []);
let early = [];
parentPort.on('message', (data) => (early ? early.push(data) : self.onmessage?.({ data })));
// A script that fails to load rejects here, unhandled, which ends the
// thread with an error, as a module worker's failed script ends it.
import(workerData.url).then(() => {
  const waiting = early;
  early = null;
  for (const data of waiting) self.onmessage?.({ data });
});
`;

export class Worker {
  /**
   * @param {string | URL} url
   * @param {{ type?: string }} [options]
   */
  constructor(url, options = {}) {
    if (options.type !== 'module') throw new TypeError('this stand-in runs module workers only');
    this.onmessage = null;
    this.onerror = null;
    this.onmessageerror = null;
    this.thread = new ThreadWorker(kBootstrap, { eval: true, workerData: { url: String(url) } });
    this.thread.on('message', (data) => this.onmessage?.({ data }));
    this.thread.on('error', (error) => this.onerror?.({ message: error.message }));
    this.thread.on('messageerror', () => this.onmessageerror?.({}));
  }

  postMessage(data, options) {
    this.thread.postMessage(data, options?.transfer ?? []);
  }

  terminate() {
    this.thread.terminate();
  }
}
