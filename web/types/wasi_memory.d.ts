/**
 * `path` from the root, without "." and ".." and with one slash between
 * names; null where ".." would leave the root.
 * @param {string} path
 * @returns {string | null}
 */
export function normalPath(path: string): string | null;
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
    constructor({ args, env, files, lookUp }: MemoryWasiOptions);
    args: string[];
    env: string[];
    files: Map<string, Uint8Array<ArrayBufferLike>>;
    lookUp: ((path: string) => Uint8Array | undefined) | undefined;
    /** @type {Uint8Array[]} */
    stdout: Uint8Array[];
    /** @type {Uint8Array[]} */
    stderr: Uint8Array[];
    /** @type {Map<number, OpenFile>} */
    open: Map<number, OpenFile>;
    nextDescriptor: number;
    /** @type {WebAssembly.Memory | null} */
    memory: WebAssembly.Memory | null;
    encoder: TextEncoder;
    decoder: TextDecoder;
    /**
     * Runs the program's _start; returns its exit status as a process's, from
     * 0 to 255.
     * @param {WebAssembly.Module} module
     * @returns {Promise<number>}
     */
    run(module: WebAssembly.Module): Promise<number>;
    /** @returns {DataView} */
    view(): DataView;
    /** @returns {Uint8Array} */
    bytes(): Uint8Array;
    /**
     * The file at `path` from the root, asking lookUp the first time.
     * @param {string} path
     * @returns {Uint8Array | undefined}
     */
    file(path: string): Uint8Array | undefined;
    /**
     * Whether `path` is a folder: the root, or one that holds a file. Any other
     * folder is there for a file to be written in, as the programs need none
     * that the caller did not name.
     * @param {string} path
     */
    isFolder(path: string): boolean;
    /**
     * The path from the root that `at` names in the folder `descriptor`.
     * @param {number} descriptor
     * @param {number} at
     * @param {number} length
     * @returns {string | number}  the path, or an error number
     */
    pathAt(descriptor: number, at: number, length: number): string | number;
    /**
     * Writes a filestat record of `path` (a file of `size` bytes, or a folder).
     * @param {number} at
     * @param {boolean} directory
     * @param {number} size
     */
    writeFilestat(at: number, directory: boolean, size: number): void;
    /**
     * Gathers the bytes of the iovec list at `iovs`.
     * @param {number} iovs
     * @param {number} count
     * @returns {Uint8Array}
     */
    gather(iovs: number, count: number): Uint8Array;
    /** @returns {Record<string, Function>} */
    calls(): Record<string, Function>;
}
export type OpenFile = {
    /**
     * from the root, "" for the root itself
     */
    path: string;
    directory: boolean;
    position: number;
    append: boolean;
};
export type MemoryWasiOptions = {
    /**
     * the program's name first
     */
    args: string[];
    env?: Record<string, string> | undefined;
    /**
     * by path from the root: the inputs, and what the program writes
     */
    files: Map<string, Uint8Array>;
    /**
     * a file not in `files`, asked for when first opened
     */
    lookUp?: ((path: string) => Uint8Array | undefined) | undefined;
};
