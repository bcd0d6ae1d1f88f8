// The compressor itself, for build scripts and pages: the WebAssembly build
// of meshcrunch (and meshcrunch-pretty) run on a model held in memory, with
// the same bytes as the command line.
//
//   import { crunch } from 'meshcrunch/compressor';
//   const { status, script, files, stderr } = await crunch({
//     obj: await readFile('chair.obj'), name: 'chair.obj', output: 'chair.utf8',
//     files: (name) => (name === 'chair.mtl' ? mtlBytes : undefined),
//   });
//
// In Node, and inside a Worker, it runs where it is called; on a page's own
// thread it runs in a Worker of its own (compressor_worker.js), so the page
// stays responsive while a large model compresses.
import { MemoryWasi, normalPath } from './wasi_memory.js';

/**
 * @typedef {object} CrunchOptions
 * @property {Uint8Array | ArrayBuffer | string} obj  the OBJ file's bytes or text
 * @property {string} name  its file name, which keys the model in the script; a folder in it is where libraries beside the model are looked for
 * @property {string} output  the output name: batch files are named <hash>.<output>
 * @property {boolean} [pretty]  the readable layout of meshcrunch-pretty
 * @property {boolean} [white]  -w: a material no library defines becomes solid white
 * @property {boolean} [report]  also make the report of --report, as `report`
 * @property {(name: string) => Uint8Array | ArrayBuffer | string | undefined | Promise<Uint8Array | ArrayBuffer | string | undefined>} [files]
 *   the bytes of a material library (or a file the model names), or undefined where there is none
 */

/**
 * @typedef {object} CrunchResult
 * @property {number} status  0 after a complete run, 255 as the programs' -1
 * @property {string} script  what the program printed on standard output: the description script
 * @property {Uint8Array} scriptBytes  the same as bytes
 * @property {Map<string, Uint8Array>} files  the batch files written, by name
 * @property {string} stderr  the warnings and errors
 * @property {string} [report]  the report's JSON text, with the option `report`
 */

/** The name under which the report is written, apart from every batch file's. */
const kReportName = '.meshcrunch-report.json';

/** @type {Map<string, Promise<WebAssembly.Module>>} */
const programs = new Map();

/**
 * The compiled program, fetched or read from the package once.
 * @param {string} name
 * @returns {Promise<WebAssembly.Module>}
 */
function program(name) {
  let compiled = programs.get(name);
  if (!compiled) {
    const url = new URL(`../wasm/${name}.wasm`, import.meta.url);
    compiled = (async () => {
      if (url.protocol === 'file:') {
        // Node, whose fetch reads no files. The names are not written in
        // the import, so that a bundler for pages leaves Node's modules out.
        const [files, urls] = ['node:fs/promises', 'node:url'];
        const [{ readFile }, { fileURLToPath }] = await Promise.all([import(files), import(urls)]);
        return WebAssembly.compile(await readFile(fileURLToPath(url)));
      }
      const response = await fetch(url);
      if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
      return WebAssembly.compile(await response.arrayBuffer());
    })();
    compiled.catch(() => programs.delete(name));
    programs.set(name, compiled);
  }
  return compiled;
}

/**
 * @param {Uint8Array | ArrayBuffer | string} content
 * @returns {Uint8Array}
 */
function asBytes(content) {
  if (typeof content === 'string') return new TextEncoder().encode(content);
  if (content instanceof Uint8Array) return content;
  return new Uint8Array(content);
}

/**
 * The names the model's mtllib lines may be opened under: as written, and
 * in the model's folder, as the reader tries them.
 * @param {Uint8Array} obj
 * @param {string} modelPath  from the root
 * @returns {string[]}
 */
function libraryNames(obj, modelPath) {
  const folder = modelPath.includes('/') ? modelPath.slice(0, modelPath.lastIndexOf('/') + 1) : '';
  const names = new Set();
  // latin1 keeps every byte one character, and the names' bytes as they are.
  const text = new TextDecoder('latin1').decode(obj);
  for (const match of text.matchAll(/^[ \t\v\f]*mtllib[ \t\v\f]+([^\n]*)/gm)) {
    const written = match[1].split(/[#\r\0]/)[0];
    for (const name of [written, written.trimEnd()]) {
      if (name === '') continue;
      const bytes = Uint8Array.from(name, (c) => c.charCodeAt(0));
      const utf8 = new TextDecoder().decode(bytes);
      for (const path of [normalPath(utf8), utf8.startsWith('/') ? null : normalPath(folder + utf8)]) {
        if (path) names.add(path);
      }
    }
  }
  return [...names];
}

/**
 * What the caller's files() gives for every library the model may open.
 * @param {CrunchOptions} options
 * @param {Uint8Array} obj
 * @param {string} modelPath
 * @returns {Promise<Map<string, Uint8Array>>}
 */
async function gatherLibraries(options, obj, modelPath) {
  /** @type {Map<string, Uint8Array>} */
  const found = new Map();
  if (!options.files) return found;
  for (const name of libraryNames(obj, modelPath)) {
    const content = await options.files(name);
    if (content !== undefined && content !== null) found.set(name, asBytes(content));
  }
  return found;
}

/**
 * Runs the compressor on this thread, with the libraries gathered already.
 * @param {Omit<CrunchOptions, 'files'>} options
 * @param {Map<string, Uint8Array>} libraries
 * @returns {Promise<CrunchResult>}
 */
export async function crunchWith(options, libraries) {
  const { name, output, pretty = false, white = false, report = false } = options;
  if (typeof name !== 'string' || name === '') throw new TypeError('crunch: name must be the OBJ file name');
  if (typeof output !== 'string' || output === '') throw new TypeError('crunch: output must be the output name');
  const obj = asBytes(options.obj);
  const modelPath = normalPath(name) ?? name;
  /** @type {Map<string, Uint8Array>} */
  const memoryFiles = new Map(libraries);
  memoryFiles.set(modelPath, obj);
  const inputs = new Set(memoryFiles.keys());
  const programName = pretty ? 'meshcrunch-pretty' : 'meshcrunch';
  const args = [programName];
  if (report) args.push('--report', kReportName);
  if (white) args.push('-w');
  args.push(name, output);
  const wasi = new MemoryWasi({ args, env: { PWD: '/' }, files: memoryFiles });
  const status = await wasi.run(await program(programName));
  const join = (/** @type {Uint8Array[]} */ parts) => {
    const all = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all;
  };
  const scriptBytes = join(wasi.stdout);
  /** @type {CrunchResult} */
  const result = {
    status,
    script: new TextDecoder().decode(scriptBytes),
    scriptBytes,
    files: new Map(),
    stderr: new TextDecoder().decode(join(wasi.stderr)),
  };
  for (const [path, content] of memoryFiles) {
    if (path === kReportName) result.report = new TextDecoder().decode(content);
    else if (!inputs.has(path)) result.files.set(path, content);
  }
  return result;
}

/** @type {Worker | null} */
let worker = null;
/** @type {Map<number, { resolve: (result: CrunchResult) => void, reject: (error: Error) => void }>} */
const waiting = new Map();
let nextRequest = 0;

/** Whether this is a page's own thread, where a long run would freeze it. */
function onPageThread() {
  return typeof window !== 'undefined' && typeof document !== 'undefined' && typeof Worker !== 'undefined';
}

/** @returns {Worker} */
function pageWorker() {
  if (worker) return worker;
  const started = new Worker(new URL('./compressor_worker.js', import.meta.url), { type: 'module' });
  // A worker that fails or dies fails every request it has.
  const failAll = (/** @type {string} */ message) => {
    for (const request of waiting.values()) request.reject(new Error(message));
    waiting.clear();
    started.terminate();
    if (worker === started) worker = null;
  };
  started.addEventListener('message', (event) => {
    const { id, result, error } = event.data;
    const request = waiting.get(id);
    if (!request) return;
    waiting.delete(id);
    if (error) request.reject(new Error(error));
    else request.resolve(result);
  });
  started.addEventListener('error', (event) => {
    event.preventDefault();
    failAll(`the compressor's worker failed: ${event.message || 'it could not start'}`);
  });
  started.addEventListener('messageerror', () => failAll("the compressor's worker sent what could not be read"));
  worker = started;
  return started;
}

/**
 * Compresses one OBJ model as `meshcrunch [--report] [-w] name output` (or
 * meshcrunch-pretty) would, with the material libraries from `files`.
 * Resolves to what the program printed, wrote and ended with; bad input is a
 * status of 255 and its message in `stderr`, never a rejection.
 * @param {CrunchOptions} options
 * @returns {Promise<CrunchResult>}
 */
export async function crunch(options) {
  const obj = asBytes(options.obj);
  const modelPath = normalPath(options.name) ?? options.name;
  const libraries = await gatherLibraries(options, obj, modelPath);
  const { files: _files, ...rest } = options;
  if (!onPageThread()) return crunchWith({ ...rest, obj }, libraries);
  const copy = obj.slice();
  const id = nextRequest++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    pageWorker().postMessage({ id, options: { ...rest, obj: copy }, libraries }, [copy.buffer]);
  });
}
