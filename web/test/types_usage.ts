// What a page written in TypeScript sees of the package. Never run: it only
// has to type-check (test/types.test.js), and each @ts-expect-error line
// has to be refused, which it would not be if the types were any.
import 'meshcrunch-web/decode_worker';
import { decodeModel as decodeFromMain } from 'meshcrunch-web';
import { BatchError, decodeModel, decodeModelQuantised, type DecodedBatch } from 'meshcrunch-web/decode';
import { DescriptionError, parseDescription } from 'meshcrunch-web/description';
import { MeshcrunchLoader, type LoadResult, type LoadWarning } from 'meshcrunch-web/three';
import { WorkerDecoder } from 'meshcrunch-web/worker';

export async function open(url: string, script: string, files: Map<string, ArrayBuffer>): Promise<string[]> {
  const loader = new MeshcrunchLoader()
    .setWorkerDecoder(new WorkerDecoder())
    .setWarningHandler((warning: LoadWarning) => console.warn(warning.message));
  const result: LoadResult = await loader.loadAsync(url);
  const first: DecodedBatch = result.batches[0];
  const triangles: number = first.triangleCount + result.stats.triangles;
  const opacity: number | undefined = result.materials.get(first.material)?.opacity;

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
  const errors: Error[] = [new BatchError('a.utf8', 'bad'), new DescriptionError('bad')];

  return [...result.warnings.map((warning) => `${warning.kind}: ${warning.material}`),
          `${triangles} ${opacity} ${decoded.batches.length} ${kind} ${errors.length} ${positions.length} ${numbers.length}`];
}
