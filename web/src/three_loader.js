// three.js loader for meshcrunch output: the description script and the batch
// files it names become one BufferGeometry per batch, with one geometry group
// per named run, and a MeshPhongMaterial per material that a batch draws.
//
//   const result = await new MeshcrunchLoader().loadAsync('models/table.js');
//   scene.add(result.scene);
//   for (const warning of result.warnings) console.warn(warning.message);
//
// The batch files and textures are fetched from the folder of the
// description (or from setResourcePath). The description is parsed as data,
// never run. What would make a model look broken without failing the load,
// a texture that cannot be loaded or a material that is fully transparent,
// is reported as a warning; the model still loads.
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

import { batchSource, decodeModel, decodeModelQuantised } from './decode.js';
import { DescriptionError, parseDescription } from './description.js';

/**
 * @typedef {import('./decode.js').DecodedBatch} DecodedBatch
 * @typedef {import('./decode.js').QuantisedBatch} QuantisedBatch
 * @typedef {import('./description.js').DecodeParams} DecodeParams
 * @typedef {import('./decode.js').BatchFiles} BatchFiles
 * @typedef {import('./description.js').ModelDescription} ModelDescription
 * @typedef {import('./description.js').MaterialDescription} MaterialDescription
 * @typedef {import('./worker_decoder.js').WorkerDecoder} WorkerDecoder
 * @typedef {import('three').Texture} Texture
 */

/**
 * Something that makes a model look wrong, or load otherwise than asked,
 * without failing its load.
 * - `'missing-texture'`: the texture `texture` of `material` could not be
 *   loaded from `url`; the material keeps its own colour (Kd).
 * - `'transparent-material'`: `material` is fully transparent (d 0 and no
 *   map_d), so it draws nothing; the loader keeps the opacity as written.
 * - `'worker-failed'`: the WorkerDecoder's worker could not be started, so
 *   the model was decoded on the calling thread; the message says why.
 * @typedef {object} LoadWarning
 * @property {'missing-texture' | 'transparent-material' | 'worker-failed'} kind
 * @property {string} [material] the material's name, a key of the description's materials (the material kinds)
 * @property {string} [texture] the texture's file name as the description wrote it
 * @property {string} [url] the address the texture was asked for at
 * @property {string} message one line that says all of the above
 */

/**
 * @typedef {object} LoadStats
 * @property {number} triangles
 * @property {number} vertices as the batch files store them: a vertex that two
 *   groups, or two chunks, of a batch share is stored once for each, so this
 *   can exceed the welded count of meshcrunch -v, which the script does not give
 * @property {number} bytes the description script and the batch files
 * @property {number} decodeMs the time spent decoding the batch files
 */

/**
 * @typedef {object} LoadResult
 * @property {string} name the model's name, its key under MODELS
 * @property {ModelDescription} model the parsed description
 * @property {DecodedBatch[]} batches what decodeModel gave; with setQuantised, what decodeModelQuantised
 *   gave, each a QuantisedBatch (as which a page in TypeScript reads it)
 * @property {Group} scene one Mesh per batch
 * @property {BufferGeometry[]} geometries one per batch, in the order of batches
 * @property {Map<string, MeshPhongMaterial>} materials the material of each batch, by material name
 * @property {LoadWarning[]} warnings
 * @property {LoadStats} stats
 */

export class MeshcrunchLoader extends Loader {
  /** @param {import('three').LoadingManager} [manager] */
  constructor(manager) {
    super(manager);
    /** @type {WorkerDecoder | null} */
    this.workerDecoder = null;
    /** @type {((warning: LoadWarning) => void) | null} */
    this.warningHandler = null;
    this.quantised = false;
  }

  /**
   * Whether to upload the quantised form of the decoder
   * (decodeModelQuantised): 16-bit positions, texture coordinates and
   * normals, half the bytes of the numbers, which the meshes put back in
   * place: each Mesh's scale is the position scale (so geometry positions
   * are levels plus offset), each diffuse texture's repeat the texture
   * coordinates' scale, and normals, of one scale, are only directions. An
   * attribute that some batch cannot give in 16 bits is uploaded as
   * numbers in every batch. Off by default.
   * @param {boolean} quantised
   * @returns {this}
   */
  setQuantised(quantised) {
    this.quantised = quantised;
    return this;
  }

  /**
   * A WorkerDecoder (worker_decoder.js) to decode off the main thread; null
   * decodes in the calling thread.
   * @param {WorkerDecoder | null} workerDecoder
   * @returns {this}
   */
  setWorkerDecoder(workerDecoder) {
    this.workerDecoder = workerDecoder;
    return this;
  }

  /**
   * Called with each warning of a load, once its textures have settled and
   * before the load resolves; null (the default) prints them with
   * console.warn. Every load's result lists its warnings too.
   * @param {((warning: LoadWarning) => void) | null} handler
   * @returns {this}
   */
  setWarningHandler(handler) {
    this.warningHandler = handler;
    return this;
  }

  /**
   * Fetches the description at url (after setPath's path), its batch files
   * and textures, and builds the model. onError hears only of failures that
   * leave no model; warnings go to the warning handler.
   * @param {string} url
   * @param {(result: LoadResult) => void} onLoad
   * @param {(event: ProgressEvent) => void} [onProgress]
   * @param {(error: unknown) => void} [onError]
   */
  load(url, onLoad, onProgress, onError) {
    const fullUrl = this.path + url;
    const folder = this.resourcePath || LoaderUtils.extractUrlBase(fullUrl);
    /** @param {string} fileUrl @returns {Promise<ArrayBuffer>} */
    const fetchBytes = (fileUrl) => {
      const loader = new FileLoader(this.manager);
      loader.setResponseType('arraybuffer');
      loader.setRequestHeader(this.requestHeader);
      loader.setWithCredentials(this.withCredentials);
      return new Promise((resolve, reject) => {
        loader.load(fileUrl, (bytes) => resolve(/** @type {ArrayBuffer} */ (bytes)), onProgress, reject);
      });
    };
    const run = async () => {
      const descriptionBytes = await fetchBytes(fullUrl);
      const text = new TextDecoder('utf-8').decode(descriptionBytes);
      let model;
      try {
        ({ model } = parseDescription(text));
      } catch (error) {
        // Its message tells where in the text; the page needs to know which text.
        if (error instanceof DescriptionError) error.message = `${fullUrl}: ${error.message}`;
        throw error;
      }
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

  /**
   * The promise form of load.
   * @param {string} url
   * @param {(event: ProgressEvent) => void} [onProgress]
   * @returns {Promise<LoadResult>}
   */
  loadAsync(url, onProgress) {
    return /** @type {Promise<LoadResult>} */ (super.loadAsync(url, onProgress));
  }

  /**
   * Builds the model from a description text and its batch files already in
   * memory (as when files are dropped on a page). resourcePath is the folder
   * the textures are found in. descriptionBytes is the size of the script as
   * downloaded, when known; stats.bytes counts it and the batch files. With a
   * WorkerDecoder the files' buffers are transferred. Resolves once every
   * texture has loaded or failed.
   * @param {string} descriptionText
   * @param {BatchFiles} files batch file name to bytes
   * @param {string} [resourcePath]
   * @param {number} [descriptionBytes]
   * @returns {Promise<LoadResult>}
   */
  async parseAsync(descriptionText, files, resourcePath = '', descriptionBytes = undefined) {
    const { name, model } = parseDescription(descriptionText);
    let bytes = descriptionBytes ?? new TextEncoder().encode(descriptionText).byteLength;
    for (const url of Object.keys(model.urls)) bytes += byteLength(files, url);

    /** @type {LoadWarning[]} */
    const warnings = [];
    const { decoded, decodeMs } = await this.decodeFiles(model, files, warnings);
    const forms = uploadForms(decoded.batches, model.decodeParams);

    // Only the materials that a batch draws: a library often defines more,
    // and their textures would be fetched, and reported, for nothing.
    /** @type {Map<string, MeshPhongMaterial>} */
    const materials = new Map();
    const scene = new Group();
    scene.name = name;
    const geometries = [];
    let triangles = 0;
    let vertices = 0;
    for (const batch of decoded.batches) {
      const geometry = createGeometry(batch);
      geometries.push(geometry);
      let material = materials.get(batch.material);
      if (!material) {
        material = this.createMaterial(batch.material, describedMaterial(model, batch.material));
        materials.set(batch.material, material);
      }
      // Normals made from the faces of a model that had none are averaged
      // over every face a vertex touches, which blurs its edges: such a
      // batch is lit by its faces' own normals instead. A material draws
      // only its own batch, so this changes no other mesh.
      if (!geometry.userData.hasNormals) material.flatShading = true;
      // An array of one material: three.js then draws the geometry group by
      // group, so a viewer can hide a group by leaving it out of the list.
      const mesh = new Mesh(geometry, [material]);
      if (forms.positions) mesh.scale.fromArray(forms.positions);
      mesh.name = batch.material;
      scene.add(mesh);
      triangles += batch.triangleCount;
      vertices += batch.vertexCount;
    }

    warnings.push(...await this.applyTextures(model, materials, resourcePath, forms.texcoords));
    for (const [materialName, material] of materials) {
      if (material.opacity === 0 && !describedMaterial(model, materialName).map_d) {
        warnings.push({ kind: 'transparent-material', material: materialName,
                        message: `material '${materialName}' is fully transparent: d is 0 and there is no map_d` });
      }
    }
    for (const warning of warnings) {
      if (this.warningHandler) this.warningHandler(warning);
      else console.warn(warning.message);
    }
    return { name, model, batches: /** @type {DecodedBatch[]} */ (decoded.batches), scene, geometries, materials, warnings,
             stats: { triangles, vertices, bytes, decodeMs } };
  }

  /**
   * Decodes the batch files with the WorkerDecoder, if there is one, or
   * here. A worker that never ran leaves the files as they were given, and
   * the page still gets its model, decoded here, with a warning: the worker
   * was only to keep the page responsive. Any other failure stands.
   * @param {ModelDescription} model
   * @param {BatchFiles} files
   * @param {LoadWarning[]} warnings receives the warning of a worker that failed
   * @returns {Promise<{ decoded: import('./decode.js').DecodedModel | import('./decode.js').QuantisedModel, decodeMs: number }>}
   */
  async decodeFiles(model, files, warnings) {
    if (this.workerDecoder) {
      try {
        return await this.workerDecoder.decode(model, files, { quantised: this.quantised });
      } catch (error) {
        if (!isWorkerStartFailure(error)) throw error;
        warnings.push({ kind: 'worker-failed',
                        message: `decoded on the main thread: ${/** @type {Error} */ (error).message}` });
      }
    }
    const started = performance.now();
    const decoded = this.quantised ? decodeModelQuantised(model, files) : decodeModel(model, files);
    return { decoded, decodeMs: performance.now() - started };
  }

  /**
   * The callback form of parseAsync.
   * @param {string} descriptionText
   * @param {BatchFiles} files
   * @param {string} resourcePath
   * @param {(result: LoadResult) => void} onLoad
   * @param {(error: unknown) => void} [onError]
   */
  parse(descriptionText, files, resourcePath, onLoad, onError) {
    this.parseAsync(descriptionText, files, resourcePath).then(onLoad, onError);
  }

  /**
   * A material from its description, without its texture, which parseAsync
   * loads and sets once it has arrived.
   * @param {string} name
   * @param {MaterialDescription} description
   * @returns {MeshPhongMaterial}
   */
  createMaterial(name, description) {
    const parameters = materialParameters(description);
    const material = new MeshPhongMaterial({
      color: new Color().setRGB(...parameters.color, SRGBColorSpace),
      specular: new Color().setRGB(...parameters.specular, SRGBColorSpace),
      shininess: parameters.shininess,
      opacity: parameters.opacity,
      transparent: parameters.opacity < 1,
    });
    material.name = name;
    return material;
  }

  /**
   * Loads each material's diffuse texture (each file once) and sets it as
   * the material's map. A texture that fails is left out, so the material
   * keeps its Kd colour instead of drawing black; the warnings say which.
   * @param {ModelDescription} model
   * @param {Map<string, MeshPhongMaterial>} materials
   * @param {string} resourcePath
   * @param {number[] | null} [uvScale] the repeat of every texture, for
   *   texture coordinates in the quantised form
   * @returns {Promise<LoadWarning[]>} in the order of materials
   */
  async applyTextures(model, materials, resourcePath, uvScale = null) {
    /** @type {Map<string, Promise<Texture>>} */
    const textures = new Map();
    const results = await Promise.all([...materials].map(async ([materialName, material]) => {
      const texture = materialParameters(describedMaterial(model, materialName)).map;
      if (!texture) return null;
      const url = resolveTexture(resourcePath, texture);
      if (!textures.has(url)) {
        textures.set(url, this.loadTexture(url).then((loaded) => {
          if (uvScale) loaded.repeat.fromArray(uvScale);
          return loaded;
        }));
      }
      try {
        material.map = await /** @type {Promise<Texture>} */ (textures.get(url));
        material.needsUpdate = true;
        return null;
      } catch {
        return /** @type {LoadWarning} */ ({
          kind: 'missing-texture', material: materialName, texture, url,
          message: `texture '${texture}' of material '${materialName}' could not be loaded from ${url}`,
        });
      }
    }));
    return results.filter((warning) => warning !== null);
  }

  /**
   * @param {string} url
   * @returns {Promise<Texture>} rejects when the image cannot be loaded
   */
  async loadTexture(url) {
    const textureLoader = new TextureLoader(this.manager);
    textureLoader.setCrossOrigin(this.crossOrigin);
    const texture = await textureLoader.loadAsync(url);
    texture.colorSpace = SRGBColorSpace;
    return texture;
  }
}

/**
 * Whether a WorkerDecoder rejected a request because its worker could not
 * be started. Told by the error's name and reason, so that the loader does
 * not import the worker's module, and with it the worker, into a page that
 * never asks for it.
 * @param {unknown} error
 * @returns {boolean}
 */
function isWorkerStartFailure(error) {
  return error instanceof Error && error.name === 'WorkerDecoderError' &&
    /** @type {{ reason?: unknown }} */ (error).reason === 'start';
}

/**
 * @param {BatchFiles} files
 * @param {string} url
 * @returns {number}
 */
function byteLength(files, url) {
  const source = batchSource(files, url);
  if (!source) return 0;
  return typeof source === 'string' ? new TextEncoder().encode(source).byteLength : source.byteLength;
}

/**
 * The description of a batch's material: a batch before any usemtl, or a
 * material that a page's description leaves out, has none.
 * @param {ModelDescription} model
 * @param {string} name
 * @returns {MaterialDescription}
 */
function describedMaterial(model, name) {
  return Object.hasOwn(model.materials, name) ? model.materials[name] : {};
}

/**
 * What the meshes must do for batches in the quantised form: the Mesh scale
 * of 16-bit positions and the texture repeat of 16-bit texture
 * coordinates, or null where they are numbers. An attribute is kept in 16
 * bits only where every batch has it so, and positions and normals only
 * with one scale for their three slots (a Mesh scale of several would bend
 * the normals); elsewhere the 16-bit values become numbers here.
 * @param {(DecodedBatch | QuantisedBatch)[]} batches changed in place
 * @param {DecodeParams} decode
 * @returns {{ positions: number[] | null, texcoords: number[] | null }}
 */
function uploadForms(batches, decode) {
  const scales = decode.decodeScales.map(Math.fround);
  /**
   * @param {'positions' | 'texcoords' | 'normals'} name
   * @param {number[]} slots
   * @param {boolean} sameScale
   */
  const keep = (name, slots, sameScale) => {
    const quantised = batches.every((batch) => batch[name] instanceof Int16Array) &&
      (!sameScale || slots.every((slot) => scales[slot] === scales[slots[0]]));
    if (quantised) return true;
    for (const batch of batches) {
      const values = batch[name];
      if (!(values instanceof Int16Array)) continue;
      const numbers = Float32Array.from(values, (value, i) => value * scales[slots[i % slots.length]]);
      batch[name] = numbers;
      const stride = slots.length;
      for (const chunk of batch.chunks) {
        chunk[name] = numbers.subarray(stride * chunk.vertexStart, stride * (chunk.vertexStart + chunk.vertexCount));
      }
    }
    return false;
  };
  const positions = keep('positions', [0, 1, 2], true);
  const texcoords = keep('texcoords', [3, 4], false);
  keep('normals', [5, 6, 7], true);
  return { positions: positions ? scales.slice(0, 3) : null, texcoords: texcoords ? scales.slice(3, 5) : null };
}

/**
 * One geometry per batch; positions, texture coordinates and normals share
 * the decoded buffers without a copy. Groups keep their names in
 * userData.groupNames, in the order of geometry.groups. userData.hasNormals
 * is false for a batch whose normals are all (0, 0, 0), as every corner
 * without a normal decodes: it gets normals averaged from its faces, which
 * light it at all, and is best drawn with flat shading. A batch in the
 * quantised form gives its 16-bit arrays as they are (see setQuantised).
 * @param {DecodedBatch | QuantisedBatch} batch
 * @returns {BufferGeometry}
 */
export function createGeometry(batch) {
  const geometry = new BufferGeometry();
  geometry.name = batch.url;
  geometry.setAttribute('position', new BufferAttribute(batch.positions, 3));
  geometry.setAttribute('uv', new BufferAttribute(batch.texcoords, 2));
  geometry.setAttribute('normal', new BufferAttribute(batch.normals, 3));
  geometry.setIndex(new BufferAttribute(batch.indices, 1));
  for (const group of batch.groups) geometry.addGroup(group.start, group.count, 0);
  geometry.userData.groupNames = batch.groups.map((group) => group.name);
  geometry.userData.hasNormals = !batch.normals.every((value) => value === 0);
  if (!geometry.userData.hasNormals) {
    // Made from the faces, as numbers.
    if (!(batch.normals instanceof Float32Array)) geometry.deleteAttribute('normal');
    geometry.computeVertexNormals();
  }
  return geometry;
}

/**
 * What a material's description gives three.js.
 * @typedef {object} MaterialParameters
 * @property {[number, number, number]} color Kd, components from 0 to 1 (white without Kd)
 * @property {[number, number, number]} specular Ks, from 0 to 1
 * @property {number} shininess Ns, at least 0
 * @property {number} opacity d, from 0 to 1 (1 without d)
 * @property {string} map map_Kd, the diffuse texture's file name, or ''
 */

/**
 * What a material's description gives three.js: colours from 0 to 1, the
 * Phong exponent, opacity from d, and the diffuse texture's file name.
 * Components are printed as the low 16 bits of value × 255, so a negative
 * value comes back as a large number; it is read as signed and clamped.
 * @param {MaterialDescription} description
 * @returns {MaterialParameters}
 */
export function materialParameters(description) {
  /** @param {number} value */
  const unit = (value) => Math.min(Math.max(((value << 16) >> 16) / 255, 0), 1);
  /**
   * @param {number[] | undefined} value
   * @param {[number, number, number]} fallback
   * @returns {[number, number, number]}
   */
  const colour = (value, fallback) => (Array.isArray(value) ? [unit(value[0]), unit(value[1]), unit(value[2])] : fallback);
  return {
    color: colour(description.Kd, [1, 1, 1]),
    specular: colour(description.Ks, [0.07, 0.07, 0.07]),
    shininess: Number.isFinite(description.Ns) ? Math.max(/** @type {number} */ (description.Ns), 0) : 30,
    opacity: Number.isFinite(description.d) ? unit(/** @type {number} */ (description.d)) : 1,
    map: description.map_Kd || '',
  };
}

/**
 * The address of a texture named in a description: relative to
 * resourcePath unless it is absolute or has a scheme. MTL files written on
 * Windows separate folders with backslashes.
 * @param {string} resourcePath
 * @param {string} fileName
 * @returns {string}
 */
export function resolveTexture(resourcePath, fileName) {
  const path = fileName.replace(/\\/g, '/').replace(/^(\.\/)+/, '');
  if (/^[a-z][a-z0-9+.-]*:|^\//i.test(path)) return path;
  return resourcePath + path;
}
