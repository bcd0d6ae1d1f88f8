// The three.js releases the package accepts are those it is tested with:
// peerDependencies runs from the oldest tested release (installed as
// three-oldest) to below the series after the newest (installed as three),
// and the loader's tests pass with the oldest as they do with the newest.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { webDir } from './helpers.js';

const manifest = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8'));
const installed = (name) => JSON.parse(readFileSync(join(webDir, 'node_modules', name, 'package.json'), 'utf8')).version;

test('the peer range runs from the oldest tested three.js to the series after the newest', () => {
  const newest = manifest.devDependencies.three;
  const oldest = manifest.devDependencies['three-oldest'].replace(/^npm:three@/, '');
  assert.match(newest, /^0\.\d+\.\d+$/, 'the newest is one release');
  assert.match(oldest, /^0\.\d+\.\d+$/, 'the oldest is one release');
  assert.equal(installed('three'), newest, 'npm ci installed the newest');
  assert.equal(installed('three-oldest'), oldest, 'npm ci installed the oldest');
  const next = `0.${Number(newest.split('.')[1]) + 1}.0`;
  assert.equal(manifest.peerDependencies.three, `>=${oldest} <${next}`);
});

test('the loader tests pass with the oldest three.js', { timeout: 300_000 }, () => {
  // Without the runner's own variable, which would make the child report to it.
  const { NODE_TEST_CONTEXT, ...environment } = process.env;
  const oldest = manifest.devDependencies['three-oldest'].replace(/^npm:three@/, '');
  const run = spawnSync(process.execPath, ['--import', './test/use_three.js', '--test',
                                           'test/three_loader.test.js', 'test/worker_decoder.test.js'], {
    cwd: webDir, encoding: 'utf8', env: { ...environment, MESHCRUNCH_THREE: '', MESHCRUNCH_THREE_VERSION: oldest },
  });
  assert.equal(run.status, 0, `with three.js ${oldest}:\n${run.stdout}${run.stderr}`);
  assert.match(run.stdout, /^# fail 0$/m);
});
