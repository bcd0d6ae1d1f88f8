// A WASI host whose file system lives in memory, for running the compressor
// where there are no files: in a page, in a Worker, or in a build script that
// has its model in memory already. It gives the programs what they ask of
// WASI (preview 1) and nothing more: arguments, the environment, standard
// output and error collected as bytes, files read from and written to maps,
// a clock, and an exit status. Node's own node:wasi reaches real files and
// runs only in Node; this one runs the same everywhere, and a page needs no
// package beyond this one.

// WASI's error numbers.
const kSuccess = 0;
const kBadDescriptor = 8;
const kExists = 20;
const kInvalid = 28;
const kIsDirectory = 31;
const kNotFound = 44;
const kNotDirectory = 54;
const kNotSupported = 58;
// File types.
const kUnknownType = 0;
const kDirectoryType = 3;
const kRegularType = 4;
// path_open's flags.
const kCreate = 1;
const kDirectoryOnly = 2;
const kExclusive = 4;
const kTruncate = 8;
const kAppend = 1;  // an fdflag

const kRoot = 3;  // the descriptor of the one folder opened, "/"

/** Thrown by proc_exit to leave the program's _start with its status. */
class Exit {
  /** @param {number} status */
  constructor(status) {
    this.status = status;
  }
}

/**
 * `path` from the root, without "." and ".." and with one slash between
 * names; null where ".." would leave the root.
 * @param {string} path
 * @returns {string | null}
 */
export function normalPath(path) {
  /** @type {string[]} */
  const names = [];
  for (const name of path.split('/')) {
    if (name === '' || name === '.') continue;
    if (name === '..') {
      if (names.length === 0) return null;
      names.pop();
    } else {
      names.push(name);
    }
  }
  return names.join('/');
}

/**
 * @typedef {object} OpenFile
 * @property {string} path  from the root, "" for the root itself
 * @property {boolean} directory
 * @property {number} position
 * @property {boolean} append
 */

/**
 * @typedef {object} MemoryWasiOptions
 * @property {string[]} args  the program's name first
 * @property {Record<string, string>} [env]
 * @property {Map<string, Uint8Array>} files  by path from the root: the inputs, and what the program writes
 * @property {(path: string) => Uint8Array | undefined} [lookUp]  a file not in `files`, asked for when first opened
 */

export class MemoryWasi {
  /** @param {MemoryWasiOptions} options */
  constructor({ args, env = {}, files, lookUp }) {
    this.args = args;
    this.env = Object.entries(env).map(([name, value]) => `${name}=${value}`);
    this.files = files;
    this.lookUp = lookUp;
    /** @type {Uint8Array[]} */
    this.stdout = [];
    /** @type {Uint8Array[]} */
    this.stderr = [];
    /** @type {Map<number, OpenFile>} */
    this.open = new Map([[kRoot, { path: '', directory: true, position: 0, append: false }]]);
    this.nextDescriptor = kRoot + 1;
    /** @type {WebAssembly.Memory | null} */
    this.memory = null;
    this.encoder = new TextEncoder();
    this.decoder = new TextDecoder();
  }

  /**
   * Runs the program's _start; returns its exit status as a process's, from
   * 0 to 255.
   * @param {WebAssembly.Module} module
   * @returns {Promise<number>}
   */
  async run(module) {
    const instance = await WebAssembly.instantiate(module, { wasi_snapshot_preview1: this.calls() });
    this.memory = /** @type {WebAssembly.Memory} */ (instance.exports.memory);
    try {
      /** @type {() => void} */ (instance.exports._start)();
      return 0;
    } catch (error) {
      if (error instanceof Exit) return error.status & 0xff;
      throw error;
    }
  }

  /** @returns {DataView} */
  view() {
    return new DataView(/** @type {WebAssembly.Memory} */ (this.memory).buffer);
  }

  /** @returns {Uint8Array} */
  bytes() {
    return new Uint8Array(/** @type {WebAssembly.Memory} */ (this.memory).buffer);
  }

  /**
   * The file at `path` from the root, asking lookUp the first time.
   * @param {string} path
   * @returns {Uint8Array | undefined}
   */
  file(path) {
    if (!this.files.has(path) && this.lookUp && path !== '') {
      const found = this.lookUp(path);
      if (found !== undefined) this.files.set(path, found);
    }
    return this.files.get(path);
  }

  /**
   * Whether `path` is a folder: the root, or one that holds a file. Any other
   * folder is there for a file to be written in, as the programs need none
   * that the caller did not name.
   * @param {string} path
   */
  isFolder(path) {
    if (path === '') return true;
    for (const name of this.files.keys()) if (name.startsWith(path + '/')) return true;
    return false;
  }

  /**
   * The path from the root that `at` names in the folder `descriptor`.
   * @param {number} descriptor
   * @param {number} at
   * @param {number} length
   * @returns {string | number}  the path, or an error number
   */
  pathAt(descriptor, at, length) {
    const folder = this.open.get(descriptor);
    if (!folder) return kBadDescriptor;
    if (!folder.directory) return kNotDirectory;
    const text = this.decoder.decode(this.bytes().subarray(at, at + length));
    const path = normalPath(text.startsWith('/') ? text : `${folder.path}/${text}`);
    return path === null ? kNotFound : path;
  }

  /**
   * Writes a filestat record of `path` (a file of `size` bytes, or a folder).
   * @param {number} at
   * @param {boolean} directory
   * @param {number} size
   */
  writeFilestat(at, directory, size) {
    const view = this.view();
    for (let k = 0; k < 64; k += 8) view.setBigUint64(at + k, 0n, true);
    view.setUint8(at + 16, directory ? kDirectoryType : kRegularType);
    view.setBigUint64(at + 24, 1n, true);
    view.setBigUint64(at + 32, BigInt(size), true);
  }

  /**
   * Gathers the bytes of the iovec list at `iovs`.
   * @param {number} iovs
   * @param {number} count
   * @returns {Uint8Array}
   */
  gather(iovs, count) {
    const view = this.view();
    /** @type {Uint8Array[]} */
    const parts = [];
    let total = 0;
    for (let k = 0; k < count; ++k) {
      const at = view.getUint32(iovs + 8 * k, true);
      const length = view.getUint32(iovs + 8 * k + 4, true);
      parts.push(this.bytes().slice(at, at + length));
      total += length;
    }
    const all = new Uint8Array(total);
    let offset = 0;
    for (const part of parts) {
      all.set(part, offset);
      offset += part.length;
    }
    return all;
  }

  /** @returns {Record<string, Function>} */
  calls() {
    /**
     * Writes the strings' sizes, or the strings themselves with their pointers.
     * @param {string[]} strings
     */
    const sizes = (strings) => (/** @type {number} */ countAt, /** @type {number} */ bytesAt) => {
      const view = this.view();
      view.setUint32(countAt, strings.length, true);
      view.setUint32(bytesAt, strings.reduce((sum, text) => sum + this.encoder.encode(text).length + 1, 0), true);
      return kSuccess;
    };
    /** @param {string[]} strings */
    const values = (strings) => (/** @type {number} */ pointersAt, /** @type {number} */ bytesAt) => {
      const view = this.view();
      let at = bytesAt;
      strings.forEach((text, k) => {
        view.setUint32(pointersAt + 4 * k, at, true);
        const encoded = this.encoder.encode(text);
        this.bytes().set(encoded, at);
        this.bytes()[at + encoded.length] = 0;
        at += encoded.length + 1;
      });
      return kSuccess;
    };
    return {
      args_sizes_get: sizes(this.args),
      args_get: values(this.args),
      environ_sizes_get: sizes(this.env),
      environ_get: values(this.env),
      clock_time_get: (/** @type {number} */ _id, /** @type {bigint} */ _precision, /** @type {number} */ at) => {
        const now = typeof performance !== 'undefined' ? performance.timeOrigin + performance.now() : Date.now();
        this.view().setBigUint64(at, BigInt(Math.round(now * 1e6)), true);
        return kSuccess;
      },
      proc_exit: (/** @type {number} */ status) => {
        throw new Exit(status);
      },
      fd_prestat_get: (/** @type {number} */ descriptor, /** @type {number} */ at) => {
        if (descriptor !== kRoot) return kBadDescriptor;
        this.view().setUint8(at, 0);
        this.view().setUint32(at + 4, 1, true);
        return kSuccess;
      },
      fd_prestat_dir_name: (/** @type {number} */ descriptor, /** @type {number} */ at, /** @type {number} */ length) => {
        if (descriptor !== kRoot) return kBadDescriptor;
        if (length >= 1) this.bytes()[at] = 0x2f;  // "/"
        return kSuccess;
      },
      fd_fdstat_get: (/** @type {number} */ descriptor, /** @type {number} */ at) => {
        const file = this.open.get(descriptor);
        if (!file && descriptor > 2) return kBadDescriptor;
        const view = this.view();
        view.setUint8(at, file ? (file.directory ? kDirectoryType : kRegularType) : kUnknownType);
        view.setUint16(at + 2, file?.append ? kAppend : 0, true);
        view.setBigUint64(at + 8, 0xffffffffn, true);
        view.setBigUint64(at + 16, 0xffffffffn, true);
        return kSuccess;
      },
      fd_fdstat_set_flags: (/** @type {number} */ descriptor) =>
        this.open.has(descriptor) || descriptor <= 2 ? kSuccess : kBadDescriptor,
      fd_filestat_get: (/** @type {number} */ descriptor, /** @type {number} */ at) => {
        const file = this.open.get(descriptor);
        if (!file) return kBadDescriptor;
        this.writeFilestat(at, file.directory, file.directory ? 0 : this.files.get(file.path)?.length ?? 0);
        return kSuccess;
      },
      path_filestat_get: (/** @type {number} */ descriptor, /** @type {number} */ _flags, /** @type {number} */ at,
        /** @type {number} */ length, /** @type {number} */ statAt) => {
        const path = this.pathAt(descriptor, at, length);
        if (typeof path === 'number') return path;
        const file = this.file(path);
        if (file !== undefined) {
          this.writeFilestat(statAt, false, file.length);
          return kSuccess;
        }
        if (!this.isFolder(path)) return kNotFound;
        this.writeFilestat(statAt, true, 0);
        return kSuccess;
      },
      path_open: (/** @type {number} */ descriptor, /** @type {number} */ _lookup, /** @type {number} */ at,
        /** @type {number} */ length, /** @type {number} */ openFlags, /** @type {bigint} */ _rights,
        /** @type {bigint} */ _inheriting, /** @type {number} */ fdFlags, /** @type {number} */ descriptorAt) => {
        const path = this.pathAt(descriptor, at, length);
        if (typeof path === 'number') return path;
        let directory = false;
        if (this.file(path) !== undefined) {
          if (openFlags & kDirectoryOnly) return kNotDirectory;
          if ((openFlags & kCreate) && (openFlags & kExclusive)) return kExists;
          if (openFlags & kTruncate) this.files.set(path, new Uint8Array(0));
        } else if (this.isFolder(path) && !(openFlags & kCreate)) {
          directory = true;
        } else if (openFlags & kCreate) {
          if (path === '' || this.isFolder(path)) return kIsDirectory;
          this.files.set(path, new Uint8Array(0));
        } else {
          return kNotFound;
        }
        const opened = this.nextDescriptor++;
        this.open.set(opened, { path, directory, position: 0, append: (fdFlags & kAppend) !== 0 });
        this.view().setUint32(descriptorAt, opened, true);
        return kSuccess;
      },
      fd_close: (/** @type {number} */ descriptor) => {
        if (descriptor === kRoot || !this.open.delete(descriptor)) return kBadDescriptor;
        return kSuccess;
      },
      fd_read: (/** @type {number} */ descriptor, /** @type {number} */ iovs, /** @type {number} */ count,
        /** @type {number} */ readAt) => {
        const view = this.view();
        if (descriptor === 0) {
          view.setUint32(readAt, 0, true);
          return kSuccess;
        }
        const file = this.open.get(descriptor);
        if (!file) return kBadDescriptor;
        if (file.directory) return kIsDirectory;
        const content = this.files.get(file.path) ?? new Uint8Array(0);
        let read = 0;
        for (let k = 0; k < count && file.position < content.length; ++k) {
          const at = view.getUint32(iovs + 8 * k, true);
          const length = view.getUint32(iovs + 8 * k + 4, true);
          const part = content.subarray(file.position, Math.min(content.length, file.position + length));
          this.bytes().set(part, at);
          file.position += part.length;
          read += part.length;
        }
        view.setUint32(readAt, read, true);
        return kSuccess;
      },
      fd_write: (/** @type {number} */ descriptor, /** @type {number} */ iovs, /** @type {number} */ count,
        /** @type {number} */ writtenAt) => {
        const bytes = this.gather(iovs, count);
        if (descriptor === 1 || descriptor === 2) {
          (descriptor === 1 ? this.stdout : this.stderr).push(bytes);
        } else {
          const file = this.open.get(descriptor);
          if (!file) return kBadDescriptor;
          if (file.directory) return kIsDirectory;
          const content = this.files.get(file.path) ?? new Uint8Array(0);
          const at = file.append ? content.length : file.position;
          const grown = new Uint8Array(Math.max(content.length, at + bytes.length));
          grown.set(content);
          grown.set(bytes, at);
          this.files.set(file.path, grown);
          file.position = at + bytes.length;
        }
        this.view().setUint32(writtenAt, bytes.length, true);
        return kSuccess;
      },
      fd_seek: (/** @type {number} */ descriptor, /** @type {bigint} */ offset, /** @type {number} */ whence,
        /** @type {number} */ positionAt) => {
        const file = this.open.get(descriptor);
        if (!file) return descriptor <= 2 ? 70 : kBadDescriptor;  // ESPIPE on the streams
        const size = this.files.get(file.path)?.length ?? 0;
        const base = whence === 0 ? 0 : whence === 1 ? file.position : size;
        const position = base + Number(offset);
        if (position < 0) return kInvalid;
        file.position = position;
        this.view().setBigUint64(positionAt, BigInt(position), true);
        return kSuccess;
      },
      path_readlink: () => kInvalid,  // no links here
      path_remove_directory: () => kNotSupported,
      path_rename: (/** @type {number} */ fromFolder, /** @type {number} */ fromAt, /** @type {number} */ fromLength,
        /** @type {number} */ toFolder, /** @type {number} */ toAt, /** @type {number} */ toLength) => {
        const from = this.pathAt(fromFolder, fromAt, fromLength);
        const to = this.pathAt(toFolder, toAt, toLength);
        if (typeof from === 'number') return from;
        if (typeof to === 'number') return to;
        const content = this.files.get(from);
        if (content === undefined) return kNotFound;
        this.files.delete(from);
        this.files.set(to, content);
        return kSuccess;
      },
      path_unlink_file: (/** @type {number} */ descriptor, /** @type {number} */ at, /** @type {number} */ length) => {
        const path = this.pathAt(descriptor, at, length);
        if (typeof path === 'number') return path;
        return this.files.delete(path) ? kSuccess : kNotFound;
      },
    };
  }
}
