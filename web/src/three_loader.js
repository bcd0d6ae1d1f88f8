// three.js loader for meshcrunch output: the description script and the batch
// files it names become one BufferGeometry per batch, with one geometry group
// per named run, and a MeshPhongMaterial per material of the description.
//
//   const result = await new MeshcrunchLoader().loadAsync('models/table.js');
//   scene.add(result.scene);
//
// The batch files and textures are fetched from the folder of the
// description (or from setResourcePath). The description is parsed as data,
// never run.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  FileLoader,
  Group,
  Loader,
  LoaderUtils,
  Mesh,
  MeshPhongMaterial,
  SRGBColorSpace,
  TextureLoader,
} from 'three';

import { decodeModel } from './decode.js';
import { parseDescription } from './description.js';

export class MeshcrunchLoader extends Loader {
  constructor(manager) {
    super(manager);
    this.workerDecoder = null;
  }

  // A WorkerDecoder (worker_decoder.js) to decode off the main thread; null
  // decodes in the calling thread.
  setWorkerDecoder(workerDecoder) {
    this.workerDecoder = workerDecoder;
    return this;
  }

  load(url, onLoad, onProgress, onError) {
    const fullUrl = this.path + url;
    const folder = this.resourcePath || LoaderUtils.extractUrlBase(fullUrl);
    const fetchBytes = (fileUrl) => {
      const loader = new FileLoader(this.manager);
      loader.setResponseType('arraybuffer');
      loader.setRequestHeader(this.requestHeader);
      loader.setWithCredentials(this.withCredentials);
      return new Promise((resolve, reject) => loader.load(fileUrl, resolve, onProgress, reject));
    };
    const run = async () => {
      const descriptionBytes = await fetchBytes(fullUrl);
      const text = new TextDecoder('utf-8').decode(descriptionBytes);
      const { model } = parseDescription(text);
      const names = Object.keys(model.urls);
      const buffers = await Promise.all(names.map((name) => fetchBytes(folder + name)));
      const files = Object.fromEntries(names.map((name, i) => [name, buffers[i]]));
      return this.parseAsync(text, files, folder, descriptionBytes.byteLength);
    };
    this.manager.itemStart(fullUrl);
    run().then(
      (result) => {
        onLoad(result);
        this.manager.itemEnd(fullUrl);
      },
      (error) => {
        if (onError) onError(error);
        else console.error(error);
        this.manager.itemError(fullUrl);
        this.manager.itemEnd(fullUrl);
      });
  }

  // Builds the model from a description text and its batch files already in
  // memory (an object from file name to ArrayBuffer, as when files are
  // dropped on a page). resourcePath is the folder the textures are found in.
  // Resolves to { name, model, batches, scene, geometries, materials, stats }:
  // model is the parsed description, batches what decodeModel gave, scene a
  // Group with one Mesh per batch, materials a Map from material name, and
  // stats { triangles, vertices, bytes, decodeMs }. descriptionBytes is the
  // size of the script as downloaded, when known; bytes counts it and the
  // batch files. With a WorkerDecoder the files' buffers are transferred.
  async parseAsync(descriptionText, files, resourcePath = '', descriptionBytes = undefined) {
    const { name, model } = parseDescription(descriptionText);
    let bytes = descriptionBytes ?? new TextEncoder().encode(descriptionText).byteLength;
    for (const url of Object.keys(model.urls)) bytes += files[url] ? files[url].byteLength ?? files[url].length : 0;

    let decoded;
    let decodeMs;
    if (this.workerDecoder) {
      ({ decoded, decodeMs } = await this.workerDecoder.decode(model, files));
    } else {
      const started = performance.now();
      decoded = decodeModel(model, files);
      decodeMs = performance.now() - started;
    }

    const materials = new Map();
    for (const [materialName, description] of Object.entries(model.materials)) {
      materials.set(materialName, this.createMaterial(materialName, description, resourcePath));
    }
    const scene = new Group();
    scene.name = name;
    const geometries = [];
    let triangles = 0;
    let vertices = 0;
    for (const batch of decoded.batches) {
      const geometry = createGeometry(batch);
      geometries.push(geometry);
      if (!materials.has(batch.material)) {
        materials.set(batch.material, this.createMaterial(batch.material, {}, resourcePath));
      }
      // An array of one material: three.js then draws the geometry group by
      // group, so a viewer can hide a group by leaving it out of the list.
      const mesh = new Mesh(geometry, [materials.get(batch.material)]);
      mesh.name = batch.material;
      scene.add(mesh);
      triangles += batch.triangleCount;
      vertices += batch.vertexCount;
    }
    return { name, model, batches: decoded.batches, scene, geometries, materials,
             stats: { triangles, vertices, bytes, decodeMs } };
  }

  parse(descriptionText, files, resourcePath, onLoad, onError) {
    this.parseAsync(descriptionText, files, resourcePath).then(onLoad, onError);
  }

  createMaterial(name, description, resourcePath) {
    const parameters = materialParameters(description);
    const material = new MeshPhongMaterial({
      color: new Color().setRGB(...parameters.color, SRGBColorSpace),
      specular: new Color().setRGB(...parameters.specular, SRGBColorSpace),
      shininess: parameters.shininess,
      opacity: parameters.opacity,
      transparent: parameters.opacity < 1,
    });
    material.name = name;
    if (parameters.map) {
      const textureLoader = new TextureLoader(this.manager);
      textureLoader.setCrossOrigin(this.crossOrigin);
      const texture = textureLoader.load(resolveTexture(resourcePath, parameters.map), undefined, undefined,
        () => console.warn(`texture '${parameters.map}' of material '${name}' could not be loaded`));
      texture.colorSpace = SRGBColorSpace;
      material.map = texture;
    }
    return material;
  }
}

// One geometry per batch; positions, texture coordinates and normals share
// the decoded buffers without a copy. Groups keep their names in
// userData.groupNames, in the order of geometry.groups.
export function createGeometry(batch) {
  const geometry = new BufferGeometry();
  geometry.name = batch.url;
  geometry.setAttribute('position', new BufferAttribute(batch.positions, 3));
  geometry.setAttribute('uv', new BufferAttribute(batch.texcoords, 2));
  geometry.setAttribute('normal', new BufferAttribute(batch.normals, 3));
  geometry.setIndex(new BufferAttribute(batch.indices, 1));
  for (const group of batch.groups) geometry.addGroup(group.start, group.count, 0);
  geometry.userData.groupNames = batch.groups.map((group) => group.name);
  // A model without normals decodes them all as (0, 0, 0), which lights
  // nothing; such a batch gets normals from its faces instead.
  if (batch.normals.every((value) => value === 0)) geometry.computeVertexNormals();
  return geometry;
}

// What a material's description gives three.js: colours from 0 to 1, the
// Phong exponent, opacity from d, and the diffuse texture's file name.
// Components are printed as the low 16 bits of value × 255, so a negative
// value comes back as a large number; it is read as signed and clamped.
export function materialParameters(description) {
  const unit = (value) => Math.min(Math.max(((value << 16) >> 16) / 255, 0), 1);
  const colour = (value, fallback) => (Array.isArray(value) ? value.map(unit) : fallback);
  return {
    color: colour(description.Kd, [1, 1, 1]),
    specular: colour(description.Ks, [0.07, 0.07, 0.07]),
    shininess: Number.isFinite(description.Ns) ? Math.max(description.Ns, 0) : 30,
    opacity: Number.isFinite(description.d) ? unit(description.d) : 1,
    map: description.map_Kd || '',
  };
}

// MTL files written on Windows separate folders with backslashes.
export function resolveTexture(resourcePath, fileName) {
  const path = fileName.replace(/\\/g, '/').replace(/^(\.\/)+/, '');
  if (/^[a-z][a-z0-9+.-]*:|^\//i.test(path)) return path;
  return resourcePath + path;
}
