// The three.js adapter in Node: fetching a model over HTTP from its folder,
// geometry groups per named run, materials from the description, and the
// warnings of models that would otherwise look broken.
import assert from 'node:assert/strict';
import { cpSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { parseDescription } from '../src/description.js';
import { materialParameters, MeshcrunchLoader, resolveTexture } from '../src/three_loader.js';
import { WorkerDecoder } from '../src/worker_decoder.js';
import { compress, repoDir, serveFiles, stageModel, tempDir, webDir } from './helpers.js';
import { Worker } from './web_worker.js';

// three.js's FileLoader reports progress with the browser's ProgressEvent,
// which Node lacks.
globalThis.ProgressEvent ??= class ProgressEvent extends Event {
  constructor(type, { lengthComputable = false, loaded = 0, total = 0 } = {}) {
    super(type);
    Object.assign(this, { lengthComputable, loaded, total });
  }
};

const fixtures = join(webDir, 'test', 'fixtures');

let dir;
let texturesDir;
let damagedDir;
let missingDir;
let batchNames;
let server;

before(async () => {
  dir = stageModel(join(repoDir, 'example'), 'table.obj');
  const table = compress(dir, 'table.obj', { suffix: 'table.utf8' }).description;
  writeFileSync(join(dir, 'table.js'), table);
  // The table's description beside a garbled one, and beside each of its
  // batch files, once missing and once damaged.
  batchNames = Object.keys(parseDescription(table).model.urls);
  const [oak, steel] = batchNames;
  damagedDir = tempDir();
  writeFileSync(join(damagedDir, 'garbled.js'), "MODELS['table.obj']={materials:{},decodeParams:");
  writeFileSync(join(damagedDir, 'table.js'), table);
  cpSync(join(dir, oak), join(damagedDir, oak));
  writeFileSync(join(damagedDir, steel), Buffer.concat([readFileSync(join(dir, steel)), Buffer.from([0xc3])]));
  missingDir = tempDir();
  writeFileSync(join(missingDir, 'table.js'), table);
  cpSync(join(dir, steel), join(missingDir, steel));
  texturesDir = stageModel(fixtures, 'textures.obj');
  cpSync(join(fixtures, 'green.png'), join(texturesDir, 'green.png'));
  writeFileSync(join(texturesDir, 'textures.js'), compress(texturesDir, 'textures.obj').description);
  server = await serveFiles({ '/models/': dir, '/textures/': texturesDir, '/damaged/': damagedDir, '/missing/': missingDir });
});

after(async () => {
  await server?.close();
  for (const folder of [dir, texturesDir, damagedDir, missingDir]) {
    if (folder) rmSync(folder, { recursive: true, force: true });
  }
});

// Compresses an OBJ file and its MTL file given as texts and builds the model
// from the files in memory.
async function loadText(obj, mtl, loader = new MeshcrunchLoader().setWarningHandler(() => {})) {
  const work = tempDir();
  try {
    writeFileSync(join(work, 'model.obj'), obj);
    if (mtl !== undefined) writeFileSync(join(work, 'model.mtl'), mtl);
    const { description, readBatch } = compress(work, 'model.obj');
    const urls = Object.keys(parseDescription(description).model.urls);
    const files = Object.fromEntries(urls.map((url) => [url, new Uint8Array(readBatch(url)).buffer]));
    return await loader.parseAsync(description, files);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

test('loadAsync fetches the description and its batch files from its folder', async () => {
  const loader = new MeshcrunchLoader().setPath(`${server.url}/models/`);
  const progress = [];
  const result = await new Promise((resolve, reject) => loader.load('table.js', resolve, (event) => progress.push(event), reject));
  assert.equal(result.name, 'table.obj');
  assert.deepEqual(result.geometries.map((geometry) => geometry.userData.groupNames),
                   [['top', 'drawer'], ['leg1', 'leg2', 'leg3', 'leg4']]);
  assert.deepEqual(result.geometries.map((geometry) => geometry.groups.map((group) => [group.start, group.count])),
                   [[[0, 36], [36, 36]], [[0, 36], [36, 36], [72, 36], [108, 36]]]);
  assert.deepEqual(result.scene.children.map((mesh) => mesh.material[0].name), ['oak', 'steel']);
  const top = result.geometries[0];
  assert.equal(top.getAttribute('position').count, 48);
  assert.equal(top.getIndex().count, 72);
  assert.deepEqual(result.stats.triangles, 72);
  const bytes = ['table.js', ...Object.keys(result.model.urls)].reduce((sum, name) => sum + readFileSync(join(dir, name)).length, 0);
  assert.equal(result.stats.bytes, bytes);
  assert.ok(progress.length > 0);

  const oak = result.materials.get('oak');
  assert.equal(oak.color.getHexString('srgb'), 'b78451');  // Kd 183 132 81
  assert.equal(oak.opacity, 1);
  assert.equal(oak.transparent, false);
  assert.equal(oak.flatShading, false, 'the table has its own normals');
  assert.deepEqual(result.warnings, []);

  await assert.rejects(new MeshcrunchLoader().setPath(`${server.url}/models/`).loadAsync('missing.js'));
});

test('a load that cannot finish rejects with a message that names the file, with or without the worker', async () => {
  const cases = [
    ['a description that is not there', '/models/', 'none.js', `${server.url}/models/none.js`, /404/],
    ['a garbled description', '/damaged/', 'garbled.js', `${server.url}/damaged/garbled.js`, /model description, line 1 column/],
    ['a batch file that is not there', '/missing/', 'table.js', `${server.url}/missing/${batchNames[0]}`, /404/],
    ['a damaged batch file', '/damaged/', 'table.js', `batch file '${batchNames[1]}'`, /not UTF-8/],
  ];
  globalThis.Worker = Worker;
  const workerDecoder = new WorkerDecoder();
  try {
    for (const decoder of [null, workerDecoder]) {
      for (const [what, folder, name, file, cause] of cases) {
        const loader = new MeshcrunchLoader().setPath(`${server.url}${folder}`).setWorkerDecoder(decoder);
        await assert.rejects(loader.loadAsync(name), (error) => {
          const where = `${what}, ${decoder ? 'in the worker' : 'here'}: ${error.message}`;
          assert.ok(error.message.includes(file), where);
          assert.match(error.message, cause, where);
          return true;
        });
      }
    }
    // The worker that refused the damaged file still decodes the next one.
    const result = await new MeshcrunchLoader().setPath(`${server.url}/models/`).setWorkerDecoder(workerDecoder).loadAsync('table.js');
    assert.equal(result.stats.triangles, 72);
    assert.deepEqual(result.warnings, []);
  } finally {
    workerDecoder.dispose();
    delete globalThis.Worker;
  }
});

test('materials take colours, opacity and textures from the description', () => {
  const { model } = parseDescription("MODELS['rooms.obj']={materials:{'plaster':{Ka:[25,25,25],Kd:[229,216,204],Ns:10.000000," +
    "d:127,map_Kd:'textures\\\\plaster.png'},'wood':{Kd:[153,102,51],Ks:[76,76,76]},'odd':{Kd:[65409,300,0]}}," +
    'decodeParams:{decodeOffsets:[0,0,0,0,0,0,0,0],decodeScales:[1,1,1,1,1,1,1,1]},urls:{}};');
  const plaster = materialParameters(model.materials.plaster);
  assert.deepEqual(plaster.color, [229 / 255, 216 / 255, 204 / 255]);
  assert.equal(plaster.shininess, 10);
  assert.equal(plaster.opacity, 127 / 255);
  assert.equal(resolveTexture('models/rooms/', plaster.map), 'models/rooms/textures/plaster.png');
  assert.equal(resolveTexture('models/', '.\\wal67ar_small.jpg'), 'models/wal67ar_small.jpg');
  assert.equal(resolveTexture('models/', 'http://example.invalid/t.png'), 'http://example.invalid/t.png');
  const wood = materialParameters(model.materials.wood);
  assert.deepEqual(wood.specular, [76 / 255, 76 / 255, 76 / 255]);
  assert.equal(wood.opacity, 1);
  assert.equal(wood.map, '');
  // A negative component is printed as its low 16 bits; one above 1 stays above 255.
  assert.deepEqual(materialParameters(model.materials.odd).color, [0, 1, 0]);
});

test('a batch without normals gets normals from its faces and is drawn with flat shading', async () => {
  const result = await loadText('v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n');
  const normals = [...result.geometries[0].getAttribute('normal').array];
  assert.deepEqual(normals, [0, 0, 1, 0, 0, 1, 0, 0, 1]);
  assert.equal(result.geometries[0].userData.hasNormals, false);
  assert.equal(result.materials.get('').flatShading, true);
});

test('a material of opacity 0 keeps it and is reported, unless map_d gives its opacity', async () => {
  const heard = [];
  const loader = new MeshcrunchLoader().setWarningHandler((warning) => heard.push(warning));
  const result = await loadText(
    'mtllib model.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl clear\nf 1 2 3\nusemtl masked\nf 1 2 3\nusemtl solid\nf 1 2 3\n',
    'newmtl clear\nd 0\nnewmtl masked\nd 0\nmap_d mask.png\nnewmtl solid\nd 1\nnewmtl unused\nd 0\n', loader);
  // Only the materials that something draws: 'unused' is neither built nor reported.
  assert.deepEqual([...result.materials.keys()], ['clear', 'masked', 'solid']);
  assert.deepEqual([...result.materials.values()].map((material) => [material.opacity, material.transparent]),
                   [[0, true], [0, true], [1, false]]);
  const expected = [{ kind: 'transparent-material', material: 'clear',
                      message: "material 'clear' is fully transparent: d is 0 and there is no map_d" }];
  assert.deepEqual(result.warnings, expected);
  assert.deepEqual(heard, expected);
});

// three.js loads an image through an <img> element; in Node a stand-in
// fetches it and fires load or error as a browser's would.
class Image extends EventTarget {
  set src(url) {
    fetch(url).then((response) => this.dispatchEvent(new Event(response.ok ? 'load' : 'error')));
  }
}

async function withImages(run) {
  globalThis.document = { createElementNS: () => new Image() };
  try {
    return await run();
  } finally {
    delete globalThis.document;
  }
}

test('a texture that cannot be loaded leaves the material its own colour and is reported', () => withImages(async () => {
  const heard = [];
  const loader = new MeshcrunchLoader().setPath(`${server.url}/textures/`).setWarningHandler((warning) => heard.push(warning));
  const result = await loader.loadAsync('textures.js');
  const url = `${server.url}/textures/paint.png`;
  const expected = [{ kind: 'missing-texture', material: 'paint', texture: 'paint.png', url,
                      message: `texture 'paint.png' of material 'paint' could not be loaded from ${url}` }];
  assert.deepEqual(result.warnings, expected);
  assert.deepEqual(heard, expected);
  const paint = result.materials.get('paint');
  assert.equal(paint.map, null);
  assert.equal(paint.color.getHexString('srgb'), 'cc3319');  // Kd 204 51 25
  const decal = result.materials.get('decal');
  assert.ok(decal.map?.image instanceof Image, 'the texture that is there is the material map');
  assert.equal(decal.map.colorSpace, 'srgb');
  assert.deepEqual(decal.map.repeat.toArray(), [1, 1]);
}));

test('with setQuantised the meshes upload 16-bit arrays and put them back in place', async () => {
  const loadTable = (quantised) => new MeshcrunchLoader().setQuantised(quantised).setPath(`${server.url}/models/`).loadAsync('table.js');
  const [numbers, quantised] = [await loadTable(false), await loadTable(true)];
  const scales = quantised.model.decodeParams.decodeScales.map(Math.fround);
  quantised.scene.children.forEach((mesh, m) => {
    const geometry = mesh.geometry;
    const expected = numbers.geometries[m];
    assert.deepEqual([mesh.scale.x, mesh.scale.y, mesh.scale.z], scales.slice(0, 3));
    assert.deepEqual(numbers.scene.children[m].scale.toArray(), [1, 1, 1]);
    // Each 16-bit value times its scale is the number, to the bit.
    for (const [name, slots] of [['position', [0, 1, 2]], ['uv', [3, 4]], ['normal', [5, 6, 7]]]) {
      const values = geometry.getAttribute(name).array;
      assert.ok(values instanceof Int16Array, name);
      assert.equal(geometry.getAttribute(name).normalized, false);
      const scaled = Float32Array.from(values, (value, i) => value * scales[slots[i % slots.length]]);
      assert.deepEqual(scaled, expected.getAttribute(name).array, name);
    }
    assert.deepEqual(geometry.getIndex().array, expected.getIndex().array);
    assert.deepEqual(geometry.groups, expected.groups);
  });
});

test('an attribute that does not fit 16 bits in the quantised form is uploaded as numbers', async () => {
  // Far from the origin the positions' levels plus offset pass 16 bits;
  // a model without normals gets them from its faces, as numbers.
  const obj = 'v 100000 0 0\nv 100001 0 0\nv 100000 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n';
  const [numbers, quantised] = [await loadText(obj), await loadText(obj, undefined, new MeshcrunchLoader().setQuantised(true).setWarningHandler(() => {}))];
  const [geometry] = quantised.geometries;
  assert.ok(geometry.getAttribute('position').array instanceof Float32Array);
  assert.deepEqual(geometry.getAttribute('position').array, numbers.geometries[0].getAttribute('position').array);
  assert.deepEqual(quantised.scene.children[0].scale.toArray(), [1, 1, 1]);
  assert.ok(geometry.getAttribute('uv').array instanceof Int16Array);
  assert.deepEqual([...geometry.getAttribute('normal').array], [0, 0, 1, 0, 0, 1, 0, 0, 1]);
  assert.ok(geometry.getAttribute('normal').array instanceof Float32Array);
});

test('with setQuantised each texture repeats by the texture coordinates\' scale', () => withImages(async () => {
  const loader = new MeshcrunchLoader().setQuantised(true).setPath(`${server.url}/textures/`).setWarningHandler(() => {});
  const result = await loader.loadAsync('textures.js');
  const scales = result.model.decodeParams.decodeScales.map(Math.fround);
  assert.deepEqual(result.materials.get('decal').map.repeat.toArray(), scales.slice(3, 5));
}));
