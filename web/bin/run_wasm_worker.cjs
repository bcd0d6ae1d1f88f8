// The worker thread's side of run_wasm.js: the host calls and the run of the
// program. It is CommonJS and takes only what the worker needs, since the
// worker starts while the program is being compiled and optimised on every
// other core, and loading an ES module with its imports then took some 40 ms
// longer; the worker's start is what the program waits for.
'use strict';

const { chmodSync, statSync, unlinkSync, writeSync } = require('node:fs');
const { isMainThread, workerData, parentPort } = require('node:worker_threads');

// WASI's numbers.
const kCreate = 1;
const kExclusive = 4;
const kIsDirectory = 31;
const kNotCapable = 76;
const kTooManyFiles = 41;  // ENFILE
const kDirectoryType = 3;
// What the threads share of the temporary files: a state, the length of the
// list, then the list, an entry per file the program created that was not
// there: a byte that is 1 while the file is the program's temporary file,
// the length of its path in 4 bytes, then the path. The list only grows, and
// an entry is complete before the length takes it in, so the thread that
// hears an interrupt reads it whole. A program of a million batch files
// takes some 50 MB of it, which the memory holds only as far as it is used.
const kListBytes = 64 << 20;
const kHeaderBytes = 8;
const kNone = 0;      // the program is creating no file
const kCreating = 1;  // the program is creating a file, whose entry is being made
const kStopping = 2;  // interrupted: the program creates no more files

class TemporaryFiles {
  /** @param {SharedArrayBuffer} shared */
  constructor(shared) {
    this.state = new Int32Array(shared, 0, 2);
    this.bytes = new Uint8Array(shared, kHeaderBytes);
    this.view = new DataView(shared, kHeaderBytes);
    /** @type {Map<string, number>} the place of the live entry of each path, on the program's thread */
    this.places = new Map();
    this.entry = 0;  // the place of the entry being made
  }

  // On the program's thread, before it creates `path`; an interrupt that
  // came first stops it here for good. False when the list is full: the file
  // is not to be created, since an interrupt could not remove it.
  creating(path) {
    const bytes = new TextEncoder().encode(path);
    const before = Atomics.load(this.state, 0);
    if (before === kStopping || Atomics.compareExchange(this.state, 0, before, kCreating) !== before) {
      for (;;) Atomics.wait(this.state, 0, kStopping);
    }
    const end = Atomics.load(this.state, 1);
    if (end + 5 + bytes.length > this.bytes.length) return false;
    this.bytes[end] = 1;
    this.view.setUint32(end + 1, bytes.length, true);
    this.bytes.set(bytes, end + 5);
    this.entry = end;
    return true;
  }

  // After the creation, which made the file or failed (or was refused when
  // the list was full). The state is still kCreating: an interrupt waits
  // for it to change.
  created(path, made) {
    if (made) {
      const length = this.view.getUint32(this.entry + 1, true);
      Atomics.store(this.state, 1, this.entry + 5 + length);
      this.places.set(path, this.entry);
    }
    Atomics.store(this.state, 0, kNone);
    Atomics.notify(this.state, 0);
  }

  // After the file at `path` was renamed into place or removed.
  gone(path) {
    const place = this.places.get(path);
    if (place === undefined) return;
    Atomics.store(this.bytes, place, 0);
    this.places.delete(path);
  }

  // On the thread that heard the interrupt: stops the program from creating
  // files, waiting out a creation under way, and removes every temporary
  // file.
  remove() {
    for (;;) {
      const state = Atomics.load(this.state, 0);
      if (state === kCreating) {
        Atomics.wait(this.state, 0, kCreating, 1000);
        continue;
      }
      if (Atomics.compareExchange(this.state, 0, state, kStopping) !== state) continue;
      const end = Atomics.load(this.state, 1);
      const decoder = new TextDecoder();
      for (let at = 0; at < end;) {
        const length = this.view.getUint32(at + 1, true);
        if (Atomics.load(this.bytes, at) === 1) {
          try {
            unlinkSync(decoder.decode(this.bytes.slice(at + 5, at + 5 + length)));
          } catch {
            // Renamed into place meanwhile: the file is whole.
          }
        }
        at += 5 + length;
      }
      return;
    }
  }
}

// node:wasi is experimental in Node 20 and says so on standard error at its
// first use; the programs' standard error is theirs alone.
function importWasiQuietly() {
  const emitWarning = process.emitWarning;
  process.emitWarning = function (warning, ...rest) {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    if (type === 'ExperimentalWarning' && /WASI/.test(String(warning?.message ?? warning))) return;
    return emitWarning.call(this, warning, ...rest);
  };
  return import('node:wasi').finally(() => {
    process.emitWarning = emitWarning;
  });
}

// The WASI calls as plain JavaScript functions. Node 20 hands node:wasi's own
// to WebAssembly as fast calls, and a program that writes a large file (a
// batch file of 15 MB) and goes on has ended with Node crashing in them; the
// same calls through a function of ours have not. Through them the host also
// keeps what POSIX has and WASI cannot say:
// - a folder opened for reading is one that cannot be read (EISDIR), not a
//   descriptor without the right to;
// - a file renamed over another first takes that one's mode, so a private
//   file stays private;
// - a file created only if it was not there, until it is renamed or removed,
//   is a temporary file, whose path goes into `temporary` for the thread
//   that hears an interrupt, even while it is being created.
function hostCalls(wasi, memory, temporary) {
  const calls = { ...wasi.getImportObject().wasi_snapshot_preview1 };
  for (const [name, call] of Object.entries(calls)) calls[name] = (...args) => call(...args);
  const decoder = new TextDecoder();
  // The one folder opened is the root, so a path is the path from it.
  const pathAt = (at, length) => '/' + decoder.decode(new Uint8Array(memory().buffer, at, length));
  const temporaryFiles = new TemporaryFiles(temporary);
  const { fd_read: read, fd_fdstat_get: fdstat, path_open: open, path_rename: rename } = calls;
  const unlink = calls.path_unlink_file;
  calls.fd_read = (fd, iovs, iovsLength, readCount) => {
    const result = read(fd, iovs, iovsLength, readCount);
    if (result !== kNotCapable || iovsLength === 0) return result;
    // The file type is read into the first buffer given, and that buffer is
    // put back as it was.
    const view = new DataView(memory().buffer);
    const at = view.getUint32(iovs, true);
    if (view.getUint32(iovs + 4, true) < 24) return result;
    const kept = new Uint8Array(memory().buffer, at, 24).slice();
    const isDirectory = fdstat(fd, at) === 0 && new Uint8Array(memory().buffer)[at] === kDirectoryType;
    new Uint8Array(memory().buffer, at, 24).set(kept);
    return isDirectory ? kIsDirectory : result;
  };
  calls.path_open = (folder, lookup, path, pathLength, openFlags, ...rest) => {
    if ((openFlags & (kCreate | kExclusive)) !== (kCreate | kExclusive)) {
      return open(folder, lookup, path, pathLength, openFlags, ...rest);
    }
    const name = pathAt(path, pathLength);
    if (!temporaryFiles.creating(name)) {
      temporaryFiles.created(name, false);
      return kTooManyFiles;
    }
    const result = open(folder, lookup, path, pathLength, openFlags, ...rest);
    temporaryFiles.created(name, result === 0);
    return result;
  };
  calls.path_rename = (fromFolder, fromPath, fromLength, toFolder, toPath, toLength) => {
    const from = pathAt(fromPath, fromLength);
    try {
      const replaced = statSync(pathAt(toPath, toLength));
      if (replaced.isFile()) chmodSync(from, replaced.mode & 0o7777);
    } catch {
      // Nothing to replace, or a mode that cannot be given: at best effort,
      // as the native programs.
    }
    const result = rename(fromFolder, fromPath, fromLength, toFolder, toPath, toLength);
    if (result === 0) temporaryFiles.gone(from);
    return result;
  };
  calls.path_unlink_file = (folder, path, pathLength) => {
    const result = unlink(folder, path, pathLength);
    if (result === 0) temporaryFiles.gone(pathAt(path, pathLength));
    return result;
  };
  return { wasi_snapshot_preview1: calls };
}

// On the worker thread: runs the compiled program to its end with
// node:wasi, being imported; returns its status.
async function runHere({ module, programName, args, cwd, temporary }, wasiImport) {
  const { WASI } = await wasiImport;
  const wasi = new WASI({
    version: 'preview1',
    args: [programName, ...args],
    env: { PWD: cwd },
    preopens: { '/': '/' },
    returnOnExit: true,
  });
  let instance = null;
  // At once: the asynchronous form would first wait for the optimising that
  // run_wasm.js started on other threads, or for this thread's turn after
  // it, while the program could already be reading its input.
  instance = new WebAssembly.Instance(module, hostCalls(wasi, () => instance.exports.memory, temporary));
  try {
    return wasi.start(instance) & 0xff;
  } catch (error) {
    // A trap is the program's fault, never a finished run.
    return reportFailure(programName, error);
  }
}

// Says on standard error that the program could not run to its end;
// returns the status of such a run.
function reportFailure(programName, error) {
  writeSync(2, `ERROR: ${programName} failed: ${error.message}\n`);
  return 134;
}

if (!isMainThread && workerData?.meshcrunchProgram) {
  const wasiImport = importWasiQuietly();
  parentPort.once('message', async (module) => {
    process.exitCode = await runHere({ ...workerData.meshcrunchProgram, module }, wasiImport);
  });
}

module.exports = { TemporaryFiles, kHeaderBytes, kListBytes, reportFailure };
