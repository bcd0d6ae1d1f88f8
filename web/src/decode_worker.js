// Worker entry: decodes a model off the page's main thread. It answers
// { hello: true } with { ready: true }, which tells the page that this script
// and its imports have loaded. It receives { id, model, files, quantised }
// (files maps each batch file name to its bytes, best transferred; quantised
// asks for the quantised form) and answers { id, decoded, decodeMs } with
// every array's buffer transferred back, or { id, error } when the files do
// not decode.
import { decodeModel, decodeModelQuantised, transferables } from './decode.js';

self.onmessage = (event) => {
  const { id, model, files, quantised, hello } = event.data;
  if (hello === true) {
    self.postMessage({ ready: true });
    return;
  }
  try {
    const started = performance.now();
    const decoded = quantised ? decodeModelQuantised(model, files) : decodeModel(model, files);
    const decodeMs = performance.now() - started;
    self.postMessage({ id, decoded, decodeMs }, { transfer: transferables(decoded) });
  } catch (error) {
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
