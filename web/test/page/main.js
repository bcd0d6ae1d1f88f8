// A page that shows a compressed model, as a web developer writes it: built
// by Vite (index.html) or served as it is with an import map (plain.html).
// ?decoder=main decodes without the worker; ?decoder=inlined gives the
// worker decoder a worker script that cannot load its imports, as a bundler
// that inlines it makes. The outcome is on document.body.dataset.state.
import * as THREE from 'three';
import { MeshcrunchLoader } from 'meshcrunch/three';
import { WorkerDecoder } from 'meshcrunch/worker';

const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setSize(window.innerWidth, window.innerHeight);
document.body.append(renderer.domElement);

const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x303030, 3));
const camera = new THREE.PerspectiveCamera(45, window.innerWidth / window.innerHeight, 0.1, 100);
camera.position.set(1.6, 1.4, 2.2);
camera.lookAt(0.8, 0.35, 0.45);

const decoder = new URLSearchParams(window.location.search).get('decoder');
const loader = new MeshcrunchLoader();
if (decoder !== 'main') {
  loader.setWorkerDecoder(decoder === 'inlined'
    ? new WorkerDecoder(`data:text/javascript,${encodeURIComponent("import './decode.js';")}`)
    : new WorkerDecoder());
}

try {
  const result = await loader.loadAsync('models/table.js');
  scene.add(result.scene);
  renderer.render(scene, camera);
  window.loaded = { name: result.name, triangles: result.stats.triangles, warnings: result.warnings,
                    isGroup: result.scene instanceof THREE.Group };
  document.body.dataset.state = 'ready';
} catch (error) {
  window.loaded = { error: String(error) };
  document.body.dataset.state = 'error';
}

// The pixels of the canvas that are not black, drawn afresh and read at once.
window.countDrawnPixels = () => {
  renderer.render(scene, camera);
  const gl = renderer.getContext();
  const pixels = new Uint8Array(4 * gl.drawingBufferWidth * gl.drawingBufferHeight);
  gl.readPixels(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  let drawn = 0;
  for (let i = 0; i < pixels.length; i += 4) if (pixels[i] + pixels[i + 1] + pixels[i + 2] > 24) ++drawn;
  return { drawn, total: pixels.length / 4 };
};
