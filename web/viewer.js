// The viewer page: opens a compressed model from ?model=URL (relative to the
// page) or from files dropped on the page, and shows it with orbit controls,
// a wireframe switch, per-group visibility, a stats panel and the notices of
// the load (textures that could not be loaded, fully transparent materials).
// Its state is on document.body.dataset.state ('empty', 'loading', 'ready',
// 'error') and window.meshcrunchViewer, for scripts that drive the page.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

import { MeshcrunchLoader } from './src/three_loader.js';
import { WorkerDecoder } from './src/worker_decoder.js';
import { clearDownloads, compressDropped, isModelDrop } from './viewer_compress.js';

const view = document.getElementById('view');
const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setPixelRatio(window.devicePixelRatio);
renderer.setClearColor(0x20242a, 1);  // countDrawnPixels looks for this colour
view.appendChild(renderer.domElement);

const scene = new THREE.Scene();
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
camera.position.set(2, 1.5, 3);
scene.add(new THREE.HemisphereLight(0xffffff, 0x404048, 1.5));
const headlight = new THREE.DirectionalLight(0xffffff, 1.5);
headlight.position.set(0.3, 0.6, 1);
camera.add(headlight);
scene.add(camera);

const controls = new OrbitControls(camera, renderer.domElement);
controls.addEventListener('change', render);

// The page shows each warning in its Notices, so the loader need not print them.
const loader = new MeshcrunchLoader().setWorkerDecoder(new WorkerDecoder()).setWarningHandler(() => {});

// A worker that stopped (a model too large for its memory) refuses every
// later request: the next model gets a new one.
function renewStoppedWorker(error) {
  if (error?.name === 'WorkerDecoderError' && error.reason === 'stopped') {
    loader.setWorkerDecoder(new WorkerDecoder());
  }
}
const hiddenGroups = new Set();
let current = null;
// Each open counts up; a load that finishes after a later one began is
// dropped, so the model on screen is always the last one asked for.
let openCount = 0;
// Object URLs of dropped files that the last model asked for, revoked when
// the next model opens.
let objectUrls = [];

function render() {
  renderer.render(scene, camera);
}

function resize() {
  const width = view.clientWidth || window.innerWidth;
  const height = view.clientHeight || window.innerHeight;
  renderer.setSize(width, height, false);
  camera.aspect = width / height;
  camera.updateProjectionMatrix();
  render();
}
// The canvas changes size with the window and when the panel folds.
new ResizeObserver(resize).observe(view);

// On a narrow screen the panel lies over the canvas: it folds away when a
// model is shown, and comes back to show an error. Elsewhere it stays as
// the person left it.
const narrowScreen = window.matchMedia('(max-width: 600px)');
function setPanelFolded(folded) {
  document.body.classList.toggle('panel-folded', folded);
  document.getElementById('unfold').hidden = !folded;
  for (const id of ['fold', 'unfold']) document.getElementById(id).setAttribute('aria-expanded', String(!folded));
  resize();
}
document.getElementById('fold').addEventListener('click', () => {
  setPanelFolded(true);
  document.getElementById('unfold').focus();
});
document.getElementById('unfold').addEventListener('click', () => {
  setPanelFolded(false);
  document.getElementById('fold').focus();
});

function setState(state, message, isError = false) {
  document.body.dataset.state = state;
  const element = document.getElementById('message');
  element.textContent = message;
  element.classList.toggle('error', isError);
}

function formatBytes(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;
}

const kStatIds = ['stat-triangles', 'stat-vertices', 'stat-bytes', 'stat-decode'];

// Null clears the panel's numbers.
function showStats(stats) {
  const texts = stats ? [stats.triangles.toLocaleString('en'), stats.vertices.toLocaleString('en'),
                         formatBytes(stats.bytes), `${stats.decodeMs.toFixed(1)} ms`] : [];
  const values = stats ? [stats.triangles, stats.vertices, stats.bytes, stats.decodeMs] : [];
  kStatIds.forEach((id, i) => {
    const element = document.getElementById(id);
    element.textContent = texts[i] ?? '–';
    if (stats) element.dataset.value = String(values[i]);
    else delete element.dataset.value;
  });
  showWelded(null);
}

// The welded count is the report's: the script does not give it, and the
// decoded vertices cannot tell it, since vertices that quantise alike were
// distinct in the OBJ. Null shows that it is not known.
function showWelded(count) {
  const element = document.getElementById('stat-welded');
  element.textContent = count === null ? '–' : count.toLocaleString('en');
  if (count === null) delete element.dataset.value;
  else element.dataset.value = String(count);
}

// A group name can have runs in several batches (one per material it uses);
// hiding the name hides them all.
function applyGroupVisibility() {
  if (!current) return;
  for (const geometry of current.geometries) {
    const all = geometry.userData.allGroups;
    geometry.groups = all.filter((group, i) => !hiddenGroups.has(geometry.userData.groupNames[i]));
  }
  render();
}

function setGroupVisible(name, visible) {
  if (visible) hiddenGroups.delete(name);
  else hiddenGroups.add(name);
  const box = document.querySelector(`#groups input[data-group="${CSS.escape(name)}"]`);
  if (box) box.checked = visible;
  applyGroupVisibility();
}

function listGroups(result) {
  const names = result ? [...new Set(result.geometries.flatMap((geometry) => geometry.userData.groupNames))] : [];
  const list = document.getElementById('groups');
  list.replaceChildren();
  for (const name of names) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = true;
    box.dataset.group = name;
    box.addEventListener('change', () => setGroupVisible(name, box.checked));
    label.append(box, ` ${name || '(no name)'}`);
    list.append(label);
  }
  return names;
}

// What a person needs to know of each warning, in plain words.
function noticeText(warning) {
  const material = warning.material || '(no material)';
  if (warning.kind === 'missing-texture') return `Texture not found: ${warning.texture} (material ${material})`;
  if (warning.kind === 'transparent-material') return `Material fully transparent: ${material}`;
  if (warning.kind === 'worker-failed') return `Decoded without the worker: ${warning.message.replace(/^decoded on the main thread: /, '')}`;
  return warning.message;
}

function transparentMaterials() {
  if (!current) return [];
  return current.warnings.filter((warning) => warning.kind === 'transparent-material')
    .map((warning) => current.materials.get(warning.material));
}

// The loader keeps d as the file wrote it; many exporters write d 0 for
// materials they mean to be opaque, so the page lets the viewer choose.
function setTransparentOpaque(on) {
  for (const material of transparentMaterials()) {
    material.opacity = on ? 1 : 0;
    material.transparent = !on;
    material.needsUpdate = true;  // an opaque material's shader drops alpha
  }
  document.getElementById('opaque').checked = on;
  render();
}
document.getElementById('opaque').addEventListener('change', (event) => setTransparentOpaque(event.target.checked));

// Null clears the notices. The choice of opacity starts on when nothing of
// the model would be drawn otherwise, that is when every material is fully
// transparent.
function showNotices(result) {
  const warnings = result ? result.warnings : [];
  const list = document.getElementById('notice-list');
  list.replaceChildren(...warnings.map((warning) => {
    const item = document.createElement('li');
    item.textContent = noticeText(warning);
    item.dataset.kind = warning.kind;
    if (warning.material !== undefined) item.dataset.material = warning.material;
    return item;
  }));
  document.getElementById('notices').hidden = warnings.length === 0;
  const transparent = transparentMaterials();
  document.getElementById('opaque-choice').hidden = transparent.length === 0;
  setTransparentOpaque(transparent.length > 0 && transparent.length === result.materials.size);
}

function setWireframe(on) {
  if (!current) return;
  for (const material of current.materials.values()) material.wireframe = on;
  render();
}
document.getElementById('wireframe').addEventListener('change', (event) => setWireframe(event.target.checked));

// Puts the whole model in view, whatever its size and place, and whatever
// the canvas's shape: the sphere around the box fits the narrower of the
// two angles of view, which on a tall canvas is the horizontal one.
function frame(object) {
  const box = new THREE.Box3().setFromObject(object);
  if (box.isEmpty()) return;
  const centre = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const halfHeight = THREE.MathUtils.degToRad(camera.fov / 2);
  const halfWidth = Math.atan(Math.tan(halfHeight) * camera.aspect);
  const distance = radius / Math.sin(Math.min(halfHeight, halfWidth));
  camera.near = distance / 100;
  camera.far = distance * 100;
  camera.position.copy(centre).add(new THREE.Vector3(0.6, 0.45, 1).normalize().multiplyScalar(distance));
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
}

function resetView() {
  if (!current) return;
  frame(current.scene);
  render();
}
document.getElementById('reset-view').addEventListener('click', resetView);
window.addEventListener('keydown', (event) => {
  if (event.key !== 'f' && event.key !== 'F') return;
  if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
  if (event.target instanceof HTMLElement && event.target.closest('textarea, select, input:not([type=checkbox])')) return;
  resetView();
});

function dispose(result) {
  for (const geometry of result.geometries) geometry.dispose();
  for (const material of result.materials.values()) {
    material.map?.dispose();
    material.dispose();
  }
}

// Takes the model off the page with everything that described it.
function clearModel() {
  if (current) {
    scene.remove(current.scene);
    dispose(current);
  }
  current = null;
  hiddenGroups.clear();
  document.getElementById('title').textContent = 'meshcrunch viewer';
  showStats(null);
  listGroups(null);
  showNotices(null);
  showReport(null);
  render();
}

function show(result) {
  clearModel();
  current = result;
  for (const geometry of result.geometries) geometry.userData.allGroups = [...geometry.groups];
  scene.add(result.scene);
  document.getElementById('title').textContent = result.name;
  showStats(result.stats);
  listGroups(result);
  showNotices(result);
  setWireframe(document.getElementById('wireframe').checked);
  frame(result.scene);
  render();
  const notices = result.warnings.length ? `, ${result.warnings.length} notice(s)` : '';
  setState('ready', `${result.batches.length} batch file(s), ${result.materials.size} material(s)${notices}.`);
  if (narrowScreen.matches) setPanelFolded(true);
}

// A failed load leaves nothing of the model before it, which would pass for
// what was asked for.
function fail(error) {
  console.warn(error);
  renewStoppedWorker(error);
  clearModel();
  setState('error', String(error.message || error), true);
  setPanelFolded(false);
}

// Starts an open: forgets the files of the last one. Returns the open's
// number, which tells a finished load whether it is still wanted.
function beginOpen(urlModifier) {
  for (const url of objectUrls) URL.revokeObjectURL(url);
  objectUrls = [];
  loader.manager.setURLModifier(urlModifier);
  return ++openCount;
}

// The report meshcrunch --report wrote for the model: its totals, how well
// the cache order works, the largest error and the times. Null clears it.
function showReport(report, problem) {
  const section = document.getElementById('report');
  const list = document.getElementById('report-values');
  list.replaceChildren();
  section.hidden = !report && !problem;
  const add = (id, label, text, value) => {
    const term = document.createElement('dt');
    term.textContent = label;
    const detail = document.createElement('dd');
    detail.id = `report-${id}`;
    detail.textContent = text;
    if (value !== undefined) detail.dataset.value = String(value);
    list.append(term, detail);
  };
  if (problem) {
    add('problem', 'Not read', problem);
    return;
  }
  if (!report) return;
  const { totals, position_error: error, seconds } = report;
  showWelded(totals.vertices);
  add('triangles', 'Triangles', totals.triangles.toLocaleString('en'), totals.triangles);
  add('vertices', 'Welded vertices', totals.vertices.toLocaleString('en'), totals.vertices);
  add('chunks', 'Chunks', String(totals.chunks), totals.chunks);
  add('groups', 'Group runs', String(totals.groups), totals.groups);
  add('bytes', 'Batch files', formatBytes(totals.bytes), totals.bytes);
  add('acmr-before', 'ACMR in OBJ order', totals.acmr_before.toFixed(3), totals.acmr_before);
  add('acmr-after', 'ACMR as written', totals.acmr_after.toFixed(3), totals.acmr_after);
  add('error', 'Largest error', `${error.largest.toPrecision(3)} (${error.steps.toFixed(2)} steps)`, error.largest);
  add('seconds', 'Compressed in', `${seconds.total.toFixed(3)} s`, seconds.total);
}

async function openUrl(url, reportUrl) {
  const open = beginOpen(undefined);
  setState('loading', `Loading ${url}…`);
  try {
    const result = await loader.loadAsync(url);
    if (open !== openCount) {
      dispose(result);
      return;
    }
    show(result);
    if (reportUrl) {
      try {
        const response = await fetch(reportUrl);
        if (!response.ok) throw new Error(`${reportUrl}: HTTP ${response.status}`);
        const report = await response.json();
        if (open === openCount) showReport(report);
      } catch (error) {
        if (open === openCount) showReport(null, String(error.message || error));
      }
    }
  } catch (error) {
    if (open === openCount) fail(error);
  }
}

// Dropped files: the description is the .js file (or the one that starts
// with MODELS); every other file is a batch file or a texture, found by name.
async function openFiles(fileList) {
  let files = [...fileList];
  // An OBJ model is compressed first, and its files open as if dropped.
  let compressed = null;
  if (isModelDrop(files)) {
    const open = beginOpen(undefined);
    setState('loading', `Compressing ${files.find((file) => /\.obj$/i.test(file.name)).name}…`);
    try {
      compressed = await compressDropped(files);
    } catch (error) {
      if (open === openCount) fail(error);
      return;
    }
    if (open !== openCount) return;
    files = compressed.files;
  } else {
    clearDownloads();
  }
  const byName = new Map(files.map((file) => [file.name, file]));
  const urls = new Map();
  // Textures are asked for by path; a dropped file answers by its name,
  // through an object URL made when it is first asked for.
  const open = beginOpen((url) => {
    const name = url.split(/[\\/]/).pop();
    if (!byName.has(name)) return url;
    if (!urls.has(name)) {
      urls.set(name, URL.createObjectURL(byName.get(name)));
      objectUrls.push(urls.get(name));
    }
    return urls.get(name);
  });
  setState('loading', `Reading ${files.length} file(s)…`);
  try {
    const texts = await Promise.all(files.map(async (file) => (/\.js$/i.test(file.name) ? file.text() : null)));
    let index = texts.findIndex((text) => text !== null);
    if (index < 0) {
      const heads = await Promise.all(files.map((file) => file.slice(0, 6).text()));
      index = heads.findIndex((head) => head === 'MODELS');
    }
    if (index < 0) throw new Error('none of the dropped files is a description script (.js)');
    const description = texts[index] ?? (await files[index].text());
    const buffers = {};
    for (const [i, file] of files.entries()) {
      if (i !== index) buffers[file.name] = await file.arrayBuffer();
    }
    const result = await loader.parseAsync(description, buffers, '');
    if (open === openCount) {
      show(result);
      showReport(compressed?.report ?? null);
    } else {
      dispose(result);
    }
  } catch (error) {
    if (open === openCount) fail(error);
  }
}

let dragDepth = 0;
window.addEventListener('dragenter', (event) => {
  event.preventDefault();
  if (++dragDepth === 1) document.body.classList.add('dragging');
});
window.addEventListener('dragleave', () => {
  if (--dragDepth === 0) document.body.classList.remove('dragging');
});
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  if (event.dataTransfer.files.length) openFiles(event.dataTransfer.files);
});
document.getElementById('open').addEventListener('change', (event) => openFiles(event.target.files));

// Draws a frame and reads it back at once, while the drawing buffer still
// holds it. Gives the pixels as RGBA rows from the bottom.
function readFrame() {
  render();
  const gl = renderer.getContext();
  const width = gl.drawingBufferWidth;
  const height = gl.drawingBufferHeight;
  const pixels = new Uint8Array(4 * width * height);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return { pixels, width, height };
}

// Counts the pixels of the canvas that are not the background.
function countDrawnPixels() {
  const { pixels, width, height } = readFrame();
  const [r, g, b] = [0x20, 0x24, 0x2a];  // the clear colour, as the canvas holds it
  let drawn = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) > 12) ++drawn;
  }
  return { drawn, total: width * height };
}

// The colour [r, g, b] drawn where each point of the model ([x, y, z] in
// the model's own coordinates) lands on the canvas.
function coloursAt(points) {
  const { pixels, width, height } = readFrame();
  return points.map(([x, y, z]) => {
    const at = new THREE.Vector3(x, y, z).project(camera);
    const column = Math.min(Math.max(Math.round(((at.x + 1) / 2) * width - 0.5), 0), width - 1);
    const row = Math.min(Math.max(Math.round(((at.y + 1) / 2) * height - 0.5), 0), height - 1);
    const i = 4 * (row * width + column);
    return [pixels[i], pixels[i + 1], pixels[i + 2]];
  });
}

// Where the model's box lies on the page, in CSS pixels.
function modelOnScreen() {
  if (!current) return null;
  const box = new THREE.Box3().setFromObject(current.scene);
  const rect = renderer.domElement.getBoundingClientRect();
  const xs = [];
  const ys = [];
  for (const x of [box.min.x, box.max.x]) {
    for (const y of [box.min.y, box.max.y]) {
      for (const z of [box.min.z, box.max.z]) {
        const at = new THREE.Vector3(x, y, z).project(camera);
        xs.push(rect.left + ((at.x + 1) / 2) * rect.width);
        ys.push(rect.top + ((1 - at.y) / 2) * rect.height);
      }
    }
  }
  return { left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) };
}

window.meshcrunchViewer = {
  get result() { return current; },
  get panelFolded() { return document.body.classList.contains('panel-folded'); },
  get cameraPosition() { return camera.position.toArray(); },
  openUrl,
  openFiles,
  setGroupVisible,
  setWireframe,
  setTransparentOpaque,
  resetView,
  setPanelFolded,
  countDrawnPixels,
  coloursAt,
  modelOnScreen,
  renderer,
};

resize();
const query = new URLSearchParams(window.location.search);
const modelUrl = query.get('model');
// Opened from a file, the page has said that it must be served; a fetch
// could only fail.
if (modelUrl && window.location.protocol !== 'file:') openUrl(modelUrl, query.get('report'));
