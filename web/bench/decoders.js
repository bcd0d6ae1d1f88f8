// What the decoding benchmark times, in Node and in a page alike: our
// decodeModel on a model's batch files, and meshoptimizer's decoder on the
// compressed buffer views of gltfpack's output of the same OBJ file, each
// from the bytes a page fetches to the arrays it uploads.
import { decodeModel } from '../src/decode.js';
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
 * Times both decoders on one model, alternately, runs times each; the
 * best time of each, in milliseconds, with what each gave.
 * @param {{ description: string, files: Record<string, Uint8Array>, glb: Uint8Array, runs: number, meshopt: any }} input
 */
export function compareDecoders({ description, files, glb, runs, meshopt }) {
  const { model } = parseDescription(description);
  const views = meshoptViews(glb);
  const ours = () => decodeModel(model, files);
  const theirs = () => views.map((v) => {
    const target = new Uint8Array(v.count * v.stride);
    meshopt.decodeGltfBuffer(target, v.count, v.stride, v.source, v.mode, v.filter);
    return target;
  });
  let best = Infinity;
  let bestTheirs = Infinity;
  let decoded = ours();
  let targets = theirs();
  for (let run = 0; run < runs; ++run) {
    // Each result is dropped before the next run, as a page would let go
    // of it once uploaded, so that neither decoder runs beside the other's
    // garbage.
    decoded = null;
    targets = null;
    let started = performance.now();
    decoded = ours();
    best = Math.min(best, performance.now() - started);
    decoded = null;
    started = performance.now();
    targets = theirs();
    bestTheirs = Math.min(bestTheirs, performance.now() - started);
  }
  decoded = ours();
  let vertices = 0;
  let triangles = 0;
  for (const batch of decoded.batches) {
    vertices += batch.vertexCount;
    triangles += batch.triangleCount;
  }
  const bytes = Object.values(files).reduce((sum, file) => sum + file.byteLength, 0);
  return {
    ours: best, meshopt: bestTheirs, vertices, triangles, bytes, glbBytes: glb.byteLength,
    views: (targets ?? []).length, kernel: streamKernel(),
  };
}
