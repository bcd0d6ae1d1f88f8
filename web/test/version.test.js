// The programs and the web package carry one version number.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { meshcrunchPath, repoDir, webDir } from './helpers.js';

test('the package has the version the programs print and the build declares', () => {
  const { version } = JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8'));
  const printed = execFileSync(meshcrunchPath(), ['--version'], { encoding: 'utf8' });
  assert.equal(printed, `meshcrunch ${version}\n`);
  const declared = /project\(meshcrunch\s+VERSION\s+([0-9.]+)/.exec(readFileSync(join(repoDir, 'CMakeLists.txt'), 'utf8'));
  assert.equal(declared?.[1], version);
});
