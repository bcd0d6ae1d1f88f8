// The viewer page: opens a compressed model from ?model=URL (relative to the
// page) or from files dropped on the page, and shows it with orbit controls,
// a wireframe switch, per-group visibility and a stats panel. Its state is
// on document.body.dataset.state ('empty', 'loading', 'ready', 'error') and
// window.meshcrunchViewer, for scripts that drive the page.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

import { MeshcrunchLoader } from './src/three_loader.js';
import { WorkerDecoder } from './src/worker_decoder.js';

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

const loader = new MeshcrunchLoader().setWorkerDecoder(new WorkerDecoder());
const hiddenGroups = new Set();
let current = null;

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
window.addEventListener('resize', resize);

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

function showStats(stats) {
  const set = (id, text, value) => {
    const element = document.getElementById(id);
    element.textContent = text;
    element.dataset.value = String(value);
  };
  set('stat-triangles', stats.triangles.toLocaleString('en'), stats.triangles);
  set('stat-vertices', stats.vertices.toLocaleString('en'), stats.vertices);
  set('stat-bytes', formatBytes(stats.bytes), stats.bytes);
  set('stat-decode', `${stats.decodeMs.toFixed(1)} ms`, stats.decodeMs);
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
  const names = [...new Set(result.geometries.flatMap((geometry) => geometry.userData.groupNames))];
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

function setWireframe(on) {
  if (!current) return;
  for (const material of current.materials.values()) material.wireframe = on;
  render();
}
document.getElementById('wireframe').addEventListener('change', (event) => setWireframe(event.target.checked));

// Puts the whole model in view, whatever its size and place.
function frame(object) {
  const box = new THREE.Box3().setFromObject(object);
  if (box.isEmpty()) return;
  const centre = box.getCenter(new THREE.Vector3());
  const radius = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 1e-6);
  const distance = radius / Math.sin(THREE.MathUtils.degToRad(camera.fov / 2));
  camera.near = distance / 100;
  camera.far = distance * 100;
  camera.position.copy(centre).add(new THREE.Vector3(0.6, 0.45, 1).normalize().multiplyScalar(distance));
  camera.updateProjectionMatrix();
  controls.target.copy(centre);
  controls.update();
}

function show(result) {
  if (current) {
    scene.remove(current.scene);
    for (const geometry of current.geometries) geometry.dispose();
    for (const material of current.materials.values()) material.dispose();
  }
  current = result;
  hiddenGroups.clear();
  for (const geometry of result.geometries) geometry.userData.allGroups = [...geometry.groups];
  scene.add(result.scene);
  document.getElementById('title').textContent = result.name;
  showStats(result.stats);
  listGroups(result);
  setWireframe(document.getElementById('wireframe').checked);
  frame(result.scene);
  render();
  setState('ready', `${result.batches.length} batch file(s), ${result.materials.size} material(s).`);
}

function fail(error) {
  console.warn(error);
  setState('error', String(error.message || error), true);
}

async function openUrl(url) {
  setState('loading', `Loading ${url}…`);
  try {
    show(await loader.loadAsync(url));
  } catch (error) {
    fail(error);
  }
}

// Dropped files: the description is the .js file (or the one that starts
// with MODELS); every other file is a batch file or a texture, found by name.
async function openFiles(fileList) {
  const files = [...fileList];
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
    const blobUrls = new Map();
    for (const [i, file] of files.entries()) {
      if (i === index) continue;
      buffers[file.name] = await file.arrayBuffer();
      blobUrls.set(file.name, URL.createObjectURL(file));
    }
    // Textures are asked for by path; a dropped file answers by its name.
    loader.manager.setURLModifier((url) => blobUrls.get(url.split(/[\\/]/).pop()) ?? url);
    show(await loader.parseAsync(description, buffers, ''));
  } catch (error) {
    fail(error);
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

// Counts the pixels of the canvas that are not the background, right after
// drawing, while the drawing buffer still holds the frame.
function countDrawnPixels() {
  render();
  const gl = renderer.getContext();
  const width = gl.drawingBufferWidth;
  const height = gl.drawingBufferHeight;
  const pixels = new Uint8Array(4 * width * height);
  gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  const [r, g, b] = [0x20, 0x24, 0x2a];  // the clear colour, as the canvas holds it
  let drawn = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    if (Math.abs(pixels[i] - r) + Math.abs(pixels[i + 1] - g) + Math.abs(pixels[i + 2] - b) > 12) ++drawn;
  }
  return { drawn, total: width * height };
}

window.meshcrunchViewer = {
  get result() { return current; },
  openUrl,
  openFiles,
  setGroupVisible,
  setWireframe,
  countDrawnPixels,
  renderer,
};

resize();
const modelUrl = new URLSearchParams(window.location.search).get('model');
if (modelUrl) openUrl(modelUrl);
