// The Worker in which a page's crunch() runs (compressor.js): one request a
// message, { id, options, libraries }, answered with { id, result } or
// { id, error }; the batch files' buffers are handed over, not copied.
import { crunchWith } from './compressor.js';

self.addEventListener('message', async (event) => {
  const { id, options, libraries } = event.data;
  try {
    const result = await crunchWith(options, libraries);
    const transfer = [result.scriptBytes.buffer, ...[...result.files.values()].map((bytes) => bytes.buffer)];
    self.postMessage({ id, result }, { transfer });
  } catch (error) {
    self.postMessage({ id, error: String(/** @type {Error} */ (error)?.message ?? error) });
  }
});
