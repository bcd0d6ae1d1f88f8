// Builds stream_kernel.c into the module src/stream_kernel.js, which holds
// the WebAssembly as base64 so that the package never fetches it: run
// `npm run kernel` after changing the C source (a test fails while the
// committed module is not what this gives). Needs Debian's clang-14 and
// lld-14, whose output is the same on every machine.
//
//   node kernel/build.js [out.js]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, '..', 'src', 'stream_kernel.js'));
const work = mkdtempSync(join(tmpdir(), 'stream-kernel-'));
try {
  const wasm = join(work, 'stream_kernel.wasm');
  execFileSync(process.env.CLANG ?? 'clang-14', [
    '--target=wasm32', '-nostdlib', '-O3', '-msimd128', '-ffp-contract=off', '-Wall', '-Wextra', '-Werror',
    '-Wl,--no-entry', '-Wl,--strip-all', '-o', wasm, join(here, 'stream_kernel.c'),
  ], { stdio: ['ignore', 'inherit', 'inherit'] });
  const base64 = readFileSync(wasm).toString('base64');
  const lines = base64.match(/.{1,100}/g) ?? [];
  writeFileSync(out, [
    '// Made by kernel/build.js from kernel/stream_kernel.c: do not edit.',
    '',
    '/** The WebAssembly of the stream kernel, as base64. */',
    'export const kStreamKernel =',
    ...lines.map((line, i) => `  '${line}'${i + 1 < lines.length ? ' +' : ';'}`),
    '',
  ].join('\n'));
} finally {
  rmSync(work, { recursive: true, force: true });
}
