// What a page written in TypeScript sees of the package. Never run: it only
// has to type-check (test/types.test.js), and each @ts-expect-error line
// has to be refused, which it would not be if the types were any.
import 'meshcrunch/compressor_worker';
import 'meshcrunch/decode_worker';
import { crunch, type CrunchResult } from 'meshcrunch/compressor';
import { decodeModel as decodeFromMain } from 'meshcrunch';
import { BatchError, decodeModel, decodeModelQuantised, type DecodedBatch } from 'meshcrunch/decode';
import { DescriptionError, parseDescription } from 'meshcrunch/description';
import { MeshcrunchLoader, type LoadResult, type LoadWarning } from 'meshcrunch/three';
import { WorkerDecoder, WorkerDecoderError, type WorkerFailure } from 'meshcrunch/worker';

export async function open(url: string, script: string, files: Map<string, ArrayBuffer>): Promise<string[]> {
  const loader = new MeshcrunchLoader()
    .setWorkerDecoder(new WorkerDecoder())
    .setWarningHandler((warning: LoadWarning) => console.warn(warning.message));
  const result: LoadResult = await loader.loadAsync(url);
  const first: DecodedBatch = result.batches[0];
  const triangles: number = first.triangleCount + result.stats.triangles;
  const opacity: number | undefined = result.materials.get(first.material)?.opacity;

  const made = new WorkerDecoder(new Worker(new URL('./decode_worker.js', import.meta.url), { type: 'module' }));
  const served = new WorkerDecoder('/static/decode_worker.js');
  const { model } = parseDescription(script);
  const decoded = decodeModel(model, files);
  decodeFromMain(model, (name) => files.get(name));
  // @ts-expect-error decoding needs the batch files
  decodeModel(model);
  const positions: Int16Array | Float32Array = decodeModelQuantised(model, files).batches[0].positions;
  // @ts-expect-error the quantised form may be 16-bit
  const numbers: Float32Array = decodeModelQuantised(model, files).batches[0].normals;
  // @ts-expect-error a warning is of one of two kinds
  const kind: LoadWarning['kind'] = 'something else';
  const errors: Error[] = [new BatchError('a.utf8', 'bad'), new DescriptionError('bad'),
                           new WorkerDecoderError('start', 'no worker')];
  const reason: WorkerFailure = (errors[2] as WorkerDecoderError).reason;
  // @ts-expect-error a worker fails in one of three ways
  const other: WorkerFailure = 'tired';

  return [...result.warnings.map((warning) => `${warning.kind}: ${warning.material}`),
          `${triangles} ${opacity} ${decoded.batches.length} ${kind} ${errors.length} ${reason} ${other} ${made.ready} ${served.failure?.reason} ` +
          `${positions.length} ${numbers.length}`];
}

export async function compress(obj: Uint8Array, mtl: Uint8Array): Promise<number> {
  const result: CrunchResult = await crunch({
    obj, name: 'a.obj', output: 'a.utf8', files: (name: string) => (name === 'a.mtl' ? mtl : undefined),
  });
  // @ts-expect-error the output name is needed
  await crunch({ obj, name: 'a.obj' });
  const script: string = result.script;
  return result.status + result.files.size + script.length;
}
