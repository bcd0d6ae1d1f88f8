// Builds the WebAssembly programs that the package ships into wasm/, before
// npm pack (the prepack script): the `wasm` preset of the repository's CMake
// build, which copies meshcrunch.wasm, meshcrunch-pretty.wasm and
// meshcenter.wasm here. The wasm/ folder is not in the repository, so a
// package always holds programs made from the sources beside it.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repoDir = resolve(webDir, '..');
// Its output goes to standard error, so that npm pack --json still prints JSON alone.
const run = (args) => execFileSync('cmake', args, { cwd: repoDir, stdio: ['ignore', 2, 2] });

try {
  if (!existsSync(join(repoDir, 'build', 'wasm', 'CMakeCache.txt'))) run(['--preset', 'wasm']);
  run(['--build', '--preset', 'wasm', '--target', 'meshcrunch', 'meshcrunch-pretty', 'meshcenter']);
} catch (error) {
  process.stderr.write(`building the WebAssembly programs failed (${error.message}); they need cmake, ninja and ` +
                       'clang-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 ' +
                       'lld-14 from Debian\n');
  process.exit(1);
}
for (const name of ['meshcrunch', 'meshcrunch-pretty', 'meshcenter']) {
  if (!existsSync(join(webDir, 'wasm', `${name}.wasm`))) {
    process.stderr.write(`wasm/${name}.wasm was not made\n`);
    process.exit(1);
  }
}
