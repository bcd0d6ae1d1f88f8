// What the decoding benchmark times, in Node and in a page alike: our
// decodeModel (numbers) and decodeModelQuantised (16-bit attributes) on a
// model's batch files, and meshoptimizer's decoder on the compressed buffer
// views of gltfpack's output of the same OBJ file, each from the bytes a
// page fetches to the arrays it uploads.
import { decodeModel, decodeModelQuantised } from '../src/decode.js';
import { parseDescription } from '../src/description.js';
import { streamKernel } from '../src/stream_decode.js';

/**
 * The buffer views of a .glb file that EXT_meshopt_compression compresses:
 * each with its bytes and what decodeGltfBuffer needs.
 * @param {Uint8Array} glb
 */
export function meshoptViews(glb) {
  const view = new DataView(glb.buffer, glb.byteOffset, glb.byteLength);
  if (view.getUint32(0, true) !== 0x46546c67) throw new Error('not a .glb file');
  const jsonLength = view.getUint32(12, true);
  const json = JSON.parse(new TextDecoder().decode(glb.subarray(20, 20 + jsonLength)));
  const binLength = view.getUint32(20 + jsonLength, true);
  const bin = glb.subarray(28 + jsonLength, 28 + jsonLength + binLength);
  return json.bufferViews
    .map((bufferView) => bufferView.extensions?.EXT_meshopt_compression)
    .filter((compression) => compression && compression.buffer === 0)
    .map((c) => ({
      source: bin.subarray(c.byteOffset ?? 0, (c.byteOffset ?? 0) + c.byteLength),
      count: c.count, stride: c.byteStride, mode: c.mode, filter: c.filter ?? 'NONE',
    }));
}

/**
 * Times the decoders on one model, in turn, runs times each; the best time
 * of each, in milliseconds, with what was decoded.
 * @param {{ description: string, files: Record<string, Uint8Array>, glb: Uint8Array, runs: number, meshopt: any }} input
 */
export function compareDecoders({ description, files, glb, runs, meshopt }) {
  const { model } = parseDescription(description);
  const views = meshoptViews(glb);
  const decoders = {
    ours: () => decodeModel(model, files),
    quantised: () => decodeModelQuantised(model, files),
    meshopt: () => views.map((v) => {
      const target = new Uint8Array(v.count * v.stride);
      meshopt.decodeGltfBuffer(target, v.count, v.stride, v.source, v.mode, v.filter);
      return target;
    }),
  };
  const best = { ours: Infinity, quantised: Infinity, meshopt: Infinity };
  const names = Object.keys(decoders);
  // Where the engine lets it (node --expose-gc), each run starts after a
  // collection, so that none pays for the garbage of another.
  const collect = /** @type {any} */ (globalThis).gc ?? (() => {});
  for (let run = -1; run < runs; ++run) {
    // In turn, each round starting with the next decoder; the first round
    // warms the code up.
    for (let i = 0; i < names.length; ++i) {
      const name = names[(i + Math.max(run, 0)) % names.length];
      collect();
      const started = performance.now();
      decoders[name]();
      const took = performance.now() - started;
      if (run >= 0) best[name] = Math.min(best[name], took);
    }
  }
  const decoded = decodeModel(model, files);
  let vertices = 0;
  let triangles = 0;
  for (const batch of decoded.batches) {
    vertices += batch.vertexCount;
    triangles += batch.triangleCount;
  }
  const bytes = Object.values(files).reduce((sum, file) => sum + file.byteLength, 0);
  return { ...best, vertices, triangles, bytes, glbBytes: glb.byteLength, kernel: streamKernel(),
           collected: typeof (/** @type {any} */ (globalThis).gc) === 'function' };
}
