/**
 * Parses the text of a description script, compact or readable layout.
 * Returns the key under MODELS and the object stored there, exactly as
 * running the statement would give them. Throws a DescriptionError that
 * names the line and column of anything that is not part of the grammar.
 * @param {string} text
 * @returns {{ name: string, model: ModelDescription }}
 */
export function parseDescription(text: string): {
    name: string;
    model: ModelDescription;
};
/**
 * One material as the description lists it. Colour components and d are
 * the MTL value × 255 as the low 16 bits of an integer (1 → 255); each field
 * is there only when the material library set it.
 * @typedef {object} MaterialDescription
 * @property {number[]} [Ka]
 * @property {number[]} [Kd]
 * @property {number[]} [Ks]
 * @property {number} [Ns] the Phong exponent
 * @property {number} [d] opacity
 * @property {string} [map_Ka] texture file names, relative to the model's folder
 * @property {string} [map_Kd]
 * @property {string} [map_Ks]
 * @property {string} [map_Ns]
 * @property {string} [map_d]
 */
/**
 * A stored level q of slot s stands for (q + decodeOffsets[s]) × decodeScales[s].
 * @typedef {object} DecodeParams
 * @property {number[]} decodeOffsets 8, in slot order
 * @property {number[]} decodeScales 8, in slot order
 */
/**
 * Where one chunk lies in its batch file, in characters.
 * @typedef {object} ChunkEntry
 * @property {string} material
 * @property {[number, number]} attribRange first character, vertex count
 * @property {[number, number]} indexRange first character, triangle count
 * @property {number} bboxes first character of the groups' boxes
 * @property {string[]} names the groups the chunk draws, in order
 * @property {number[]} lengths indices of each group
 */
/**
 * The object a description stores under MODELS.
 * @typedef {object} ModelDescription
 * @property {Record<string, MaterialDescription>} materials by lower-case name
 * @property {DecodeParams} decodeParams
 * @property {Record<string, ChunkEntry[]>} urls the chunks of each batch file, by its name
 */
/** A description that is not what the compressor writes. */
export class DescriptionError extends Error {
    /**
     * Without a text, the fault is in the content rather than at one place.
     * @param {string} message
     * @param {string} [text] the whole description
     * @param {number} [position] where in text the fault lies
     */
    constructor(message: string, text?: string, position?: number);
    line: number | undefined;
    column: number | undefined;
}
/**
 * One material as the description lists it. Colour components and d are
 * the MTL value × 255 as the low 16 bits of an integer (1 → 255); each field
 * is there only when the material library set it.
 */
export type MaterialDescription = {
    Ka?: number[] | undefined;
    Kd?: number[] | undefined;
    Ks?: number[] | undefined;
    /**
     * the Phong exponent
     */
    Ns?: number | undefined;
    /**
     * opacity
     */
    d?: number | undefined;
    /**
     * texture file names, relative to the model's folder
     */
    map_Ka?: string | undefined;
    map_Kd?: string | undefined;
    map_Ks?: string | undefined;
    map_Ns?: string | undefined;
    map_d?: string | undefined;
};
/**
 * A stored level q of slot s stands for (q + decodeOffsets[s]) × decodeScales[s].
 */
export type DecodeParams = {
    /**
     * 8, in slot order
     */
    decodeOffsets: number[];
    /**
     * 8, in slot order
     */
    decodeScales: number[];
};
/**
 * Where one chunk lies in its batch file, in characters.
 */
export type ChunkEntry = {
    material: string;
    /**
     * first character, vertex count
     */
    attribRange: [number, number];
    /**
     * first character, triangle count
     */
    indexRange: [number, number];
    /**
     * first character of the groups' boxes
     */
    bboxes: number;
    /**
     * the groups the chunk draws, in order
     */
    names: string[];
    /**
     * indices of each group
     */
    lengths: number[];
};
/**
 * The object a description stores under MODELS.
 */
export type ModelDescription = {
    /**
     * by lower-case name
     */
    materials: Record<string, MaterialDescription>;
    decodeParams: DecodeParams;
    /**
     * the chunks of each batch file, by its name
     */
    urls: Record<string, ChunkEntry[]>;
};
