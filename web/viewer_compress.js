// Compression on the viewer page: an OBJ model dropped (or opened) with its
// material libraries and textures is compressed by the package's own
// compressor, in its Worker, exactly as `meshcrunch --report` would; the
// viewer then opens the script and batch files it made as if they had been
// dropped, shows the report, and this module offers the files for download.
import { crunch } from './src/compressor.js';

/** @type {string[]} */
let downloadUrls = [];

/**
 * Whether the files are a model to compress: an OBJ file, and no script.
 * @param {File[]} files
 */
export function isModelDrop(files) {
  return files.some((file) => /\.obj$/i.test(file.name)) && !files.some((file) => /\.js$/i.test(file.name));
}

/**
 * The name of the files the run writes: chair.obj gives chair.utf8, whose
 * batch files are <hash>.chair.utf8, and the script chair.js.
 * @param {string} objName
 */
function stem(objName) {
  return objName.replace(/\.obj$/i, '');
}

/**
 * Lists the script and the batch files as links that save them, in the
 * panel's Downloads section (made on first use).
 * @param {{ name: string, bytes: Uint8Array }[]} made
 * @param {string} warnings  what the compressor printed on standard error
 */
function offerDownloads(made, warnings) {
  for (const url of downloadUrls) URL.revokeObjectURL(url);
  downloadUrls = [];
  let section = document.getElementById('downloads');
  if (!section) {
    section = document.createElement('section');
    section.id = 'downloads';
    const heading = document.createElement('h2');
    heading.textContent = 'Compressed files';
    const notes = document.createElement('pre');
    notes.className = 'compressor-warnings';
    section.append(heading, document.createElement('ul'), notes);
    const report = document.getElementById('report');
    const panel = /** @type {HTMLElement} */ (document.getElementById('panel') ?? document.body);
    if (report && report.parentElement === panel) panel.insertBefore(section, report);
    else panel.append(section);
  }
  const list = /** @type {HTMLUListElement} */ (section.querySelector('ul'));
  list.replaceChildren();
  for (const { name, bytes } of made) {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
    downloadUrls.push(url);
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.textContent = `${name} (${bytes.length.toLocaleString('en')} bytes)`;
    const item = document.createElement('li');
    item.append(link);
    list.append(item);
  }
  const notes = /** @type {HTMLElement} */ (section.querySelector('.compressor-warnings'));
  notes.textContent = warnings;
  notes.hidden = warnings === '';
  section.hidden = false;
}

/** Hides the downloads of a model compressed before. */
export function clearDownloads() {
  const section = document.getElementById('downloads');
  if (section) section.hidden = true;
}

/**
 * Compresses the dropped model: the first OBJ file, with the libraries it
 * names found among the files by their names. Resolves to the files the
 * viewer opens instead (the script, the batch files and every file that was
 * not the OBJ) and the run's report; a run that fails rejects with the
 * compressor's own message.
 * @param {File[]} files
 * @returns {Promise<{ files: File[], report: object }>}
 */
export async function compressDropped(files) {
  const obj = /** @type {File} */ (files.find((file) => /\.obj$/i.test(file.name)));
  const byName = new Map(files.map((file) => [file.name, file]));
  const output = `${stem(obj.name)}.utf8`;
  const result = await crunch({
    obj: await obj.arrayBuffer(),
    name: obj.name,
    output,
    report: true,
    // A library is asked for by the path the model gives; a dropped file
    // answers by its name.
    files: async (path) => {
      const file = byName.get(path.split('/').pop() ?? path);
      return file ? new Uint8Array(await file.arrayBuffer()) : undefined;
    },
  });
  if (result.status !== 0) {
    clearDownloads();
    throw new Error(result.stderr.trim() || `the compressor ended with status ${result.status}`);
  }
  const scriptName = `${stem(obj.name)}.js`;
  const made = [{ name: scriptName, bytes: result.scriptBytes },
                ...[...result.files].map(([name, bytes]) => ({ name, bytes }))];
  offerDownloads(made, result.stderr);
  const opened = made.map(({ name, bytes }) => new File([bytes], name));
  for (const file of files) if (file !== obj && !made.some(({ name }) => name === file.name)) opened.push(file);
  return { files: opened, report: JSON.parse(/** @type {string} */ (result.report)) };
}
