// Shared by the web tests: finding and running the real compressor, the
// shared test models, a static file server and the browser.
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const repoDir = resolve(webDir, '..');

// The compressor: $MESHCRUNCH, else the release build of this checkout.
export function meshcrunchPath(program = 'meshcrunch') {
  const fromEnv = program === 'meshcrunch' ? process.env.MESHCRUNCH : process.env.MESHCRUNCH_PRETTY;
  const path = fromEnv || join(repoDir, 'build', 'release', program);
  if (!existsSync(path)) {
    throw new Error(`${path} is missing: build it with 'cmake --workflow --preset release' in ${repoDir} ` +
                    `(or point ${program === 'meshcrunch' ? 'MESHCRUNCH' : 'MESHCRUNCH_PRETTY'} at a build)`);
  }
  return path;
}

// The shared OBJ models: $MESHCRUNCH_MODELS, else a shared/models folder
// beside the checkout. Null when none is there.
export function modelsDir() {
  const candidates = [process.env.MESHCRUNCH_MODELS, join(repoDir, '..', 'shared', 'models')];
  return candidates.find((dir) => dir && existsSync(join(dir, 'duck.obj'))) ?? null;
}

export function tempDir(prefix = 'meshcrunch-web-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Copies an OBJ file with the MTL files beside it into a fresh folder, since
// mtllib paths are opened relative to the working directory.
export function stageModel(sourceDir, objName) {
  const dir = tempDir();
  for (const name of readdirSync(sourceDir)) {
    if (name === objName || extname(name).toLowerCase() === '.mtl') cpSync(join(sourceDir, name), join(dir, name));
  }
  return dir;
}

// Runs the compressor in dir on objName; returns the description text and
// reads batch files by name from dir.
export function compress(dir, objName, { suffix = 'out.utf8', pretty = false, args = [] } = {}) {
  const program = meshcrunchPath(pretty ? 'meshcrunch-pretty' : 'meshcrunch');
  const description = execFileSync(program, [...args, objName, suffix], {
    cwd: dir, encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe'],
  });
  return { description, readBatch: (url) => readFileSync(join(dir, url)) };
}

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript',
  '.json': 'application/json', '.utf8': 'application/octet-stream', '.wasm': 'application/wasm', '.png': 'image/png', '.jpg': 'image/jpeg',
};

// A static server on 127.0.0.1 for the given mount points ({ '/web/': dir }).
// Resolves to { url, close }.
export function serveFiles(mounts) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    for (const [prefix, root] of Object.entries(mounts)) {
      if (!path.startsWith(prefix)) continue;
      const file = normalize(join(root, path.slice(prefix.length)));
      if ((file + sep).startsWith(root + sep) && existsSync(file)) {
        try {
          const body = readFileSync(file);
          response.writeHead(200, { 'content-type': kTypes[extname(file)] ?? 'application/octet-stream' });
          response.end(body);
          return;
        } catch {
          break;
        }
      }
    }
    response.writeHead(404);
    response.end();
  });
  return new Promise((done) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      done({ url: `http://127.0.0.1:${port}`, close: () => new Promise((closed) => server.close(closed)) });
    });
  });
}

// $CHROMIUM, else chromium on the PATH, else Debian's place for it.
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    if (dir && existsSync(join(dir, 'chromium'))) return join(dir, 'chromium');
  }
  return '/usr/bin/chromium';
}

const executablePath = chromiumPath();
const noBrowser = existsSync(executablePath) ? '' : `no browser at ${executablePath}: apt-get install chromium, or set CHROMIUM`;

// The skip option of a browser test: without a browser the test is skipped
// on a developer's machine, never in CI.
export const skipWithoutBrowser = noBrowser && !process.env.CI ? noBrowser : false;

// Starts the browser headless: Debian's chromium, driven by playwright-core,
// renders WebGL through SwiftShader.
export async function launchBrowser() {
  if (noBrowser) throw new Error(noBrowser);
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath,
    headless: true,
    // The sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // headless: true adds --headless, and every launch gets a fresh profile.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
