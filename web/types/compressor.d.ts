/**
 * Runs the compressor on this thread, with the libraries gathered already.
 * @param {Omit<CrunchOptions, 'files'>} options
 * @param {Map<string, Uint8Array>} libraries
 * @returns {Promise<CrunchResult>}
 */
export function crunchWith(options: Omit<CrunchOptions, "files">, libraries: Map<string, Uint8Array>): Promise<CrunchResult>;
/**
 * Compresses one OBJ model as `meshcrunch [--report] [-w] name output` (or
 * meshcrunch-pretty) would, with the material libraries from `files`.
 * Resolves to what the program printed, wrote and ended with; bad input is a
 * status of 255 and its message in `stderr`, never a rejection.
 * @param {CrunchOptions} options
 * @returns {Promise<CrunchResult>}
 */
export function crunch(options: CrunchOptions): Promise<CrunchResult>;
export type CrunchOptions = {
    /**
     * the OBJ file's bytes or text
     */
    obj: Uint8Array | ArrayBuffer | string;
    /**
     * its file name, which keys the model in the script; a folder in it is where libraries beside the model are looked for
     */
    name: string;
    /**
     * the output name: batch files are named <hash>.<output>
     */
    output: string;
    /**
     * the readable layout of meshcrunch-pretty
     */
    pretty?: boolean | undefined;
    /**
     * -w: a material no library defines becomes solid white
     */
    white?: boolean | undefined;
    /**
     * also make the report of --report, as `report`
     */
    report?: boolean | undefined;
    /**
     * the bytes of a material library (or a file the model names), or undefined where there is none
     */
    files?: ((name: string) => Uint8Array | ArrayBuffer | string | undefined | Promise<Uint8Array | ArrayBuffer | string | undefined>) | undefined;
};
export type CrunchResult = {
    /**
     * 0 after a complete run, 255 as the programs' -1
     */
    status: number;
    /**
     * what the program printed on standard output: the description script
     */
    script: string;
    /**
     * the same as bytes
     */
    scriptBytes: Uint8Array;
    /**
     * the batch files written, by name
     */
    files: Map<string, Uint8Array>;
    /**
     * the warnings and errors
     */
    stderr: string;
    /**
     * the report's JSON text, with the option `report`
     */
    report?: string | undefined;
};
