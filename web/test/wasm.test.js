// The WebAssembly programs as the package ships them: npm pack, installed in
// a fresh project, run with npx; and crunch() from 'meshcrunch/compressor'.
// Each run is compared with the native release build's on the same files:
// standard output, standard error, status and every file left behind.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { delimiter, dirname, join, relative } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { meshcrunchPath, modelsDir, repoDir, tempDir, webDir } from './helpers.js';

const kPrograms = ['meshcrunch', 'meshcrunch-pretty', 'meshcenter'];
const wasmMissing = kPrograms.filter((name) => !existsSync(join(webDir, 'wasm', `${name}.wasm`)));
// Without the WebAssembly build the tests are skipped on a developer's
// machine, never in CI.
const skip = wasmMissing.length && !process.env.CI
  ? `no web/wasm/${wasmMissing[0]}.wasm: build it with 'cmake --workflow --preset wasm' in ${repoDir}` : false;
const packageName = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8')).name;

// Every file below dir, by its path from dir, with its bytes.
function filesIn(dir) {
  const found = new Map();
  const walk = (folder) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else found.set(relative(dir, path), readFileSync(path));
    }
  };
  walk(dir);
  return found;
}

// The times of -v and --report differ from run to run.
const maskTimes = (text) => text.replace(/^seconds: .*$/m, 'seconds: <masked>')
  .replace(/"seconds": \{[^}]*\}/, '"seconds": <masked>');

function expectSameFiles(seen, expected, what) {
  assert.deepEqual([...seen.keys()], [...expected.keys()], `${what}: the files left`);
  for (const [name, bytes] of expected) {
    const text = (buffer) => (name.endsWith('.json') ? maskTimes(buffer.toString('latin1')) : buffer);
    assert.deepEqual(text(seen.get(name)), text(bytes), `${what}: ${name}`);
  }
}

describe('the packed package', { skip, timeout: 600_000 }, () => {
  let project;
  let nativeBin;

  before(() => {
    assert.deepEqual(wasmMissing, [], 'the WebAssembly programs are built');
    project = tempDir('meshcrunch-npx-');
    // prepack rebuilds the programs from this checkout's sources, if stale.
    const packed = execFileSync('npm', ['pack', '--silent', '--pack-destination', project], { cwd: webDir, encoding: 'utf8' })
      .trim().split('\n').pop();
    writeFileSync(join(project, 'package.json'), '{"name": "uses-meshcrunch", "private": true}\n');
    execFileSync('npm', ['install', '--silent', '--no-audit', '--no-fund', '--offline', '--legacy-peer-deps', join(project, packed)],
                 { cwd: project, stdio: 'pipe' });
    // The native programs under their bare names, as npx's are.
    nativeBin = join(project, 'native-bin');
    mkdirSync(nativeBin);
    for (const name of kPrograms) {
      const path = name === 'meshcenter' ? join(dirname(meshcrunchPath()), 'meshcenter') : meshcrunchPath(name);
      cpSync(path, join(nativeBin, name));
    }
  });

  after(() => {
    if (project) rmSync(project, { recursive: true, force: true });
  });

  // Runs `program args` in the folder `cwd` of a fresh copy of `tree` (a map
  // of paths to contents), natively and with npx; compares the two.
  function expectSameRun(tree, cwd, program, args) {
    const runs = {};
    for (const kind of ['native', 'npx']) {
      const root = tempDir(`meshcrunch-${kind}-`);
      try {
        for (const [path, content] of Object.entries(tree)) {
          mkdirSync(dirname(join(root, path)), { recursive: true });
          if (content !== null) writeFileSync(join(root, path), content);
        }
        const absolute = args.map((arg) => arg.replace('{root}', root));
        const run = kind === 'native'
          ? spawnSync(program, absolute, { cwd: join(root, cwd), env: { ...process.env, PATH: `${nativeBin}${delimiter}${process.env.PATH}` } })
          : spawnSync('npx', ['--no-install', '--prefix', project, program, ...absolute], { cwd: join(root, cwd) });
        assert.equal(run.error, undefined, `${kind} ${program} started`);
        runs[kind] = {
          stdout: run.stdout.toString('latin1').replaceAll(root, '{root}'),
          stderr: maskTimes(run.stderr.toString('latin1').replaceAll(root, '{root}')),
          status: run.status,
          // A report names the libraries by the paths that opened, which
          // hold the run's folder.
          files: new Map([...filesIn(root)].map(([name, bytes]) => [name, name.endsWith('.json')
            ? Buffer.from(bytes.toString('latin1').replaceAll(root, '{root}'), 'latin1') : bytes])),
        };
      } finally {
        rmSync(root, { recursive: true, force: true });
      }
    }
    const what = `${program} ${args.join(' ')}`;
    assert.equal(runs.npx.stderr, runs.native.stderr, `${what}: standard error`);
    assert.equal(runs.npx.stdout, runs.native.stdout, `${what}: standard output`);
    assert.equal(runs.npx.status, runs.native.status, `${what}: status`);
    expectSameFiles(runs.npx.files, runs.native.files, what);
    return runs.native;
  }

  const table = {
    'models/table.obj': readFileSync(join(repoDir, 'example', 'table.obj')),
    'models/table.mtl': readFileSync(join(repoDir, 'example', 'table.mtl')),
    'out/.keep': '',
  };

  test('npx meshcrunch -v, its library beside the model, relative paths', () => {
    const native = expectSameRun(table, '', 'meshcrunch', ['-v', 'models/table.obj', 'out/table.utf8']);
    assert.equal(native.status, 0);
    assert.equal([...native.files.keys()].filter((name) => name.startsWith('out/') && name.endsWith('.utf8')).length, 2);
  });

  test('absolute paths, paths through .., --report, -w and the readable layout', () => {
    expectSameRun(table, 'out', 'meshcrunch', ['--report', '{root}/out/report.json', '{root}/models/table.obj', '{root}/out/t.utf8']);
    expectSameRun(table, 'out', 'meshcrunch-pretty', ['../models/table.obj', 'table.utf8']);
    expectSameRun({ 'white.obj': 'mtllib nowhere.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n' }, '',
                  'meshcrunch', ['-w', 'white.obj', 'w.utf8']);
  });

  test('bad input: the same message and status, and no file written', () => {
    const runs = [
      expectSameRun({ 'bad.obj': 'v 0 0 0\nv 1 2\n' }, '', 'meshcrunch', ['bad.obj', 'bad.utf8']),
      expectSameRun({}, '', 'meshcrunch', ['missing.obj', 'out.utf8']),
      expectSameRun({ 'm.obj': 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' }, '', 'meshcrunch', ['m.obj', 'missing/m.utf8']),
      expectSameRun({}, '', 'meshcrunch', ['-w']),
      expectSameRun({}, '', 'meshcenter', ['missing.obj', 'centred.obj']),
    ];
    for (const run of runs) assert.notEqual(run.status, 0);
    assert.match(runs[3].stderr, /^Usage: meshcrunch /);
  });

  test('npx meshcenter rewrites a model beside the original', () => {
    const model = 'v 1 2 3\nv 3 4 5 0.5\n  f 1 2 2  \n';
    expectSameRun({ 'models/m.obj': model }, 'models', 'meshcenter', ['m.obj', '../centred.obj']);
    expectSameRun({ 'models/m.obj': model }, '', 'meshcenter', ['models/m.obj', 'models/m.obj']);
    expectSameRun({}, '', 'meshcenter', ['--version']);
  });
});

describe('crunch()', { skip, timeout: 300_000 }, () => {
  let crunch;
  before(async () => {
    ({ crunch } = await import('../src/compressor.js'));
  });

  // Runs the native program on name (with the files of `tree`) in a fresh
  // folder, and crunch() on the same; compares everything.
  async function expectSameAsNative(tree, name, output, { pretty = false, white = false, report = false } = {}) {
    const dir = tempDir();
    try {
      for (const [path, content] of Object.entries(tree)) {
        mkdirSync(dirname(join(dir, path)), { recursive: true });
        writeFileSync(join(dir, path), content);
      }
      const args = [...(report ? ['--report', 'report.json'] : []), ...(white ? ['-w'] : []), name, output];
      const native = spawnSync(meshcrunchPath(pretty ? 'meshcrunch-pretty' : 'meshcrunch'), args, { cwd: dir });
      const asked = [];
      const result = await crunch({
        obj: tree[name], name, output, pretty, white, report,
        files: async (path) => {
          asked.push(path);
          return path in tree ? tree[path] : undefined;
        },
      });
      const what = `crunch ${name}`;
      assert.equal(result.stderr, native.stderr.toString(), `${what}: standard error`);
      assert.deepEqual(Buffer.from(result.scriptBytes), native.stdout, `${what}: the script`);
      assert.equal(result.script, native.stdout.toString(), `${what}: the script's text`);
      assert.equal(result.status, native.status, `${what}: status`);
      const written = filesIn(dir);
      for (const path of [...Object.keys(tree), 'report.json']) written.delete(path);
      const made = [...result.files].sort(([a], [b]) => (a < b ? -1 : 1));
      expectSameFiles(new Map(made.map(([path, bytes]) => [path, Buffer.from(bytes)])), written, what);
      if (report) {
        assert.equal(maskTimes(result.report), maskTimes(readFileSync(join(dir, 'report.json'), 'utf8')));
      }
      return { result, asked };
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }

  test('the bytes of the command line, in both layouts, with the report', async () => {
    const table = {
      'table.obj': readFileSync(join(repoDir, 'example', 'table.obj')),
      'table.mtl': readFileSync(join(repoDir, 'example', 'table.mtl')),
    };
    const { asked } = await expectSameAsNative(table, 'table.obj', 'table.utf8', { report: true });
    assert.deepEqual(asked, ['table.mtl']);
    await expectSameAsNative(table, 'table.obj', 'table.utf8', { pretty: true });
    const fixtures = join(webDir, 'test', 'fixtures');
    const rooms = Object.fromEntries(['rooms.obj', 'rooms.mtl'].map((name) => [`models/${name}`, readFileSync(join(fixtures, name))]));
    const beside = await expectSameAsNative(rooms, 'models/rooms.obj', 'rooms.utf8');
    assert.deepEqual(beside.asked, ['rooms.mtl', 'models/rooms.mtl'], 'a library is looked for as named, then beside the model');
  });

  test('a shared model, and bad input: its message and status, no file', async (t) => {
    const models = modelsDir();
    if (models) {
      const obj = readFileSync(join(models, 'duck.obj'));
      const tree = { 'duck.obj': obj };
      if (existsSync(join(models, 'duck.mtl'))) tree['duck.mtl'] = readFileSync(join(models, 'duck.mtl'));
      await expectSameAsNative(tree, 'duck.obj', 'duck.utf8');
    } else {
      t.diagnostic('no shared models (set MESHCRUNCH_MODELS)');
    }
    const { result } = await expectSameAsNative({ 'bad.obj': 'v 0 0 0\nf 1 2 3\n' }, 'bad.obj', 'bad.utf8');
    assert.equal(result.status, 255);
    assert.equal(result.files.size, 0);
    const missing = await expectSameAsNative({ 'm.obj': 'mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n' },
                                             'm.obj', 'm.utf8', { white: true });
    assert.equal(missing.result.status, 0);
  });
});
