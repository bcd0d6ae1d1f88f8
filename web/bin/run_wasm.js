// Runs one of the WebAssembly programs under Node's WASI as the native
// program runs: the same arguments, streams, files and exit status. The
// program reaches the whole file system through one folder opened at the
// root, and learns the working folder from PWD (common/console.h moves
// there), so relative and absolute paths, `..` and an mtllib beside the
// model mean what they mean to the native program. Nothing else of the
// environment goes in.
//
//   node run_wasm.js <program.wasm> [arguments...]
//
// runs a program given by its path, which it also sees as its own name; the
// bin/ scripts run the package's programs under their bare names.
//
// The program runs on a worker thread, so that this one stays free for an
// interrupt (SIGINT, SIGTERM, SIGHUP): as the native programs do, it then
// removes the files the program wrote under temporary names, and ends as the
// signal says. This thread compiles the program while the worker starts, and
// hands it over; the worker's side, with the host calls, is
// run_wasm_worker.cjs.
import { statSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { setFlagsFromString } from 'node:v8';
import { Worker, isMainThread } from 'node:worker_threads';
import workerSide from './run_wasm_worker.cjs';

const { TemporaryFiles, kHeaderBytes, kListBytes, reportFailure } = workerSide;

const kInterrupts = ['SIGINT', 'SIGTERM', 'SIGHUP'];
// Inputs from this size on make a run long enough for optimising the whole
// program first to pay (below).
const kLargeInputBytes = 4 << 20;

// Whether the files that `args` name come to kLargeInputBytes.
function largeInput(args) {
  let bytes = 0;
  for (const arg of args) {
    try {
      const stat = statSync(arg);
      if (stat.isFile()) bytes += stat.size;
    } catch {
      // Not a file: an option, an output still to come.
    }
  }
  return bytes >= kLargeInputBytes;
}

// The program of `bytes`, compiled.
// By default Node compiles a WebAssembly function when it is first called,
// quickly, and optimises it while it runs, but uses the optimised code only
// from the next call on: the programs spend most of their time in a few long
// calls (optimising a group of a million triangles is one, which took twice
// as long as optimised). So for a large input the whole program is compiled
// at once, quickly, and then optimised on other threads while the worker
// thread starts and the program reads its input; each function runs
// optimised from the first call after its optimised code is there. The flags
// hold for this process, which runs nothing else. A short run keeps Node's
// way: optimising all of the program takes a few hundred milliseconds of
// processor time, and the process could not end before it is done.
function compiledProgram(bytes, optimiseAll) {
  if (optimiseAll) {
    setFlagsFromString('--no-wasm-lazy-compilation');
    setFlagsFromString('--no-wasm-dynamic-tiering');
  }
  return new WebAssembly.Module(bytes);
}

// Runs the program with `args` (after its name `programName`) in the working
// folder of this process, on this process's standard streams; resolves to
// its exit status (255 for the native programs' -1). An interrupt meanwhile
// removes the program's temporary files and ends this process by the signal.
export function runProgram(wasmPath, programName, args) {
  const temporary = new SharedArrayBuffer(kHeaderBytes + kListBytes);
  const worker = new Worker(new URL('./run_wasm_worker.cjs', import.meta.url), {
    workerData: { meshcrunchProgram: { programName, args, cwd: process.cwd(), temporary } },
    stdout: false,
    stderr: false,
  });
  let failed = false;
  const fail = (error) => {
    reportFailure(programName, error);
    failed = true;
  };
  // The program is compiled while the worker starts, and optimised on other
  // threads meanwhile: waiting for the worker first put all of that after
  // its start.
  const optimiseAll = largeInput(args);
  const module = readFile(wasmPath).then((bytes) => compiledProgram(bytes, optimiseAll));
  module.catch(() => {});
  worker.once('online', () =>
    module.then(
      (compiled) => worker.postMessage(compiled),
      (error) => {
        fail(error);
        worker.terminate();
      },
    ),
  );
  const onInterrupt = (signal) => {
    new TemporaryFiles(temporary).remove();
    for (const name of kInterrupts) process.removeListener(name, onInterrupt);
    process.kill(process.pid, signal);
  };
  for (const name of kInterrupts) process.on(name, onInterrupt);
  return new Promise((resolve) => {
    worker.on('error', fail);
    // The worker ends with the program's status.
    worker.on('exit', (code) => {
      for (const name of kInterrupts) process.removeListener(name, onInterrupt);
      resolve(failed ? 134 : code);
    });
  });
}

// The package's programs, beside this folder.
export function packagedProgram(name) {
  return new URL(`../wasm/${name}.wasm`, import.meta.url);
}

// Runs the packaged program `name` with this process's arguments and ends
// this process with its status.
export async function runPackagedProgram(name) {
  process.exitCode = await runProgram(fileURLToPath(packagedProgram(name)), name, process.argv.slice(2));
}

if (isMainThread && process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const [wasmPath, ...args] = process.argv.slice(2);
  if (!wasmPath) {
    process.stderr.write('Usage: node run_wasm.js program.wasm [arguments...]\n');
    process.exitCode = 2;
  } else {
    process.exitCode = await runProgram(wasmPath, wasmPath, args);
  }
}
