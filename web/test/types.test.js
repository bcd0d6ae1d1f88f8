// The package's declarations: types/ holds what tsc makes of the JSDoc of
// src/ (npm run types writes it), src/ type-checks, and a page written in
// TypeScript reaches every module through the exports of package.json.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { tempDir, webDir } from './helpers.js';

const tsc = join(webDir, 'node_modules', 'typescript', 'bin', 'tsc');

function runTsc(args) {
  assert.ok(existsSync(tsc), `${tsc} is missing: run npm ci in ${webDir}`);
  try {
    execFileSync(process.execPath, [tsc, ...args], { cwd: webDir, encoding: 'utf8', stdio: 'pipe' });
  } catch (error) {
    assert.fail(`tsc ${args.join(' ')} failed:\n${error.stdout}${error.stderr}`);
  }
}

test('types/ is what tsc declares for src/, which type-checks', { timeout: 120_000 }, () => {
  const out = tempDir();
  try {
    runTsc(['-p', 'tsconfig.json', '--outDir', out]);
    const made = readdirSync(out).sort();
    assert.deepEqual(readdirSync(join(webDir, 'types')).sort(), made, 'the files of types/');
    for (const name of made) {
      assert.equal(readFileSync(join(webDir, 'types', name), 'utf8'), readFileSync(join(out, name), 'utf8'),
                   `types/${name} is stale: run npm run types in ${webDir}`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test('a page in TypeScript finds every module and its types through the exports', { timeout: 120_000 }, () => {
  const exported = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8')).exports;
  const imported = [...readFileSync(join(webDir, 'test', 'types_usage.ts'), 'utf8').matchAll(/from '([^']+)'|import '([^']+)'/g)]
    .map((match) => (match[1] ?? match[2]).replace(/^meshcrunch/, '.'));
  const modules = Object.keys(exported).filter((path) => path !== './package.json');
  assert.deepEqual([...new Set(imported)].sort(), modules.sort(), 'the usage imports every module');
  runTsc(['-p', 'test/tsconfig.json']);
});
