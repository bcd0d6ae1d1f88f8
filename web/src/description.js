// Reads a model description script as data.
//
// The compressor prints one JavaScript statement, MODELS['name'] = {...};, that a
// page may run with a script tag. A module that downloads the text must not run
// it: anyone who can change the file could then run code in the page. So the
// statement is parsed here by its own small grammar (identifiers as keys, single-
// quoted strings, numbers, arrays, objects) and anything else is refused.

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
  constructor(message, text, position) {
    if (text === undefined) {
      super(`model description: ${message}`);
    } else {
      const { line, column } = lineAndColumn(text, position);
      super(`model description, line ${line} column ${column}: ${message}`);
      this.line = line;
      this.column = column;
    }
    this.name = 'DescriptionError';
  }
}

/**
 * @param {string} text
 * @param {number} [position]
 */
function lineAndColumn(text, position = 0) {
  let line = 1;
  let lineStart = 0;
  for (let i = 0; i < position && i < text.length; ++i) {
    if (text.charCodeAt(i) === 0x0a) {
      ++line;
      lineStart = i + 1;
    }
  }
  return { line, column: position - lineStart + 1 };
}

const kIdentifierStart = /[A-Za-z_$]/;
const kIdentifierPart = /[A-Za-z0-9_$]/;
// Decimal numbers as printf writes them (%d, %hu, %f), and the words printf
// uses for floats that are not finite, which only a strange MTL file gives.
const kNumber = /-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?|-?(?:nan|inf)(?![A-Za-z0-9_$])/y;

class Parser {
  /** @param {string} text */
  constructor(text) {
    this.text = text;
    this.at = 0;
  }

  /**
   * @param {string} message
   * @returns {never}
   */
  fail(message, position = this.at) {
    throw new DescriptionError(message, this.text, position);
  }

  // JavaScript white space and line ends; the readable layout indents with
  // spaces, but a file saved on another system may carry CR LF or a BOM.
  skipSpace() {
    const text = this.text;
    while (this.at < text.length) {
      const c = text.charCodeAt(this.at);
      if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x0b || c === 0x0c || c === 0xfeff ||
          c === 0xa0) {
        ++this.at;
      } else {
        break;
      }
    }
  }

  peek() {
    this.skipSpace();
    return this.text[this.at];
  }

  /** @param {string} token */
  expect(token) {
    this.skipSpace();
    if (!this.text.startsWith(token, this.at)) this.fail(`expected '${token}', found ${this.describe()}`);
    this.at += token.length;
  }

  describe() {
    if (this.at >= this.text.length) return 'the end of the text';
    const rest = this.text.slice(this.at, this.at + 12).split('\n')[0];
    return `'${rest}'`;
  }

  identifier() {
    this.skipSpace();
    const start = this.at;
    if (!kIdentifierStart.test(this.text[this.at] ?? '')) this.fail(`expected a name, found ${this.describe()}`);
    while (this.at < this.text.length && kIdentifierPart.test(this.text[this.at])) ++this.at;
    return this.text.slice(start, this.at);
  }

  // A single-quoted string whose only escapes are \\, \' and \xNN: the
  // compressor doubles backslashes, escapes quotes and writes bytes below 0x20
  // as \xNN. Any other escape, and a line end inside the string, is refused.
  string() {
    this.skipSpace();
    if (this.text[this.at] !== "'") this.fail(`expected a quoted text, found ${this.describe()}`);
    const start = this.at++;
    let value = '';
    let pieceStart = this.at;
    const text = this.text;
    for (;;) {
      if (this.at >= text.length) this.fail('a quoted text is not closed', start);
      const c = text[this.at];
      if (c === "'") break;
      if (c === '\n' || c === '\r') this.fail('a line end inside a quoted text');
      if (c !== '\\') {
        ++this.at;
        continue;
      }
      value += text.slice(pieceStart, this.at);
      const escape = text[this.at + 1];
      if (escape === '\\' || escape === "'") {
        value += escape;
        this.at += 2;
      } else if (escape === 'x' && /^[0-9A-Fa-f]{2}$/.test(text.slice(this.at + 2, this.at + 4))) {
        value += String.fromCharCode(parseInt(text.slice(this.at + 2, this.at + 4), 16));
        this.at += 4;
      } else {
        this.fail(`unsupported escape '\\${escape ?? ''}' in a quoted text`);
      }
      pieceStart = this.at;
    }
    value += text.slice(pieceStart, this.at);
    ++this.at;
    return value;
  }

  number() {
    kNumber.lastIndex = this.at;
    const match = kNumber.exec(this.text);
    if (!match) this.fail(`expected a value, found ${this.describe()}`);
    this.at += match[0].length;
    const word = match[0].replace(/^-/, '');
    const sign = match[0].startsWith('-') ? -1 : 1;
    if (word === 'nan') return NaN;
    if (word === 'inf') return sign * Infinity;
    return Number(match[0]);
  }

  /** @returns {any} a text, number, array or object */
  value() {
    const c = this.peek();
    if (c === '{') return this.object();
    if (c === '[') return this.array();
    if (c === "'") return this.string();
    if (c !== undefined && kIdentifierStart.test(c) && !/^(?:nan|inf)(?![A-Za-z0-9_$])/.test(this.text.slice(this.at))) {
      const start = this.at;
      const name = this.identifier();
      this.fail(`'${name}' is not data: a model description holds only texts, numbers, arrays and objects`, start);
    }
    return this.number();
  }

  // Keys become own properties even when they are named __proto__, so that a
  // material called that cannot change the prototype of the result.
  /** @returns {Record<string, any>} */
  object() {
    this.expect('{');
    const object = {};
    while (this.peek() !== '}') {
      const key = this.peek() === "'" ? this.string() : this.identifier();
      this.expect(':');
      Object.defineProperty(object, key, { value: this.value(), enumerable: true, writable: true, configurable: true });
      // A trailing comma is allowed: the compressor leaves one after a batch
      // that is followed only by batches without triangles.
      if (this.peek() === ',') {
        ++this.at;
      } else if (this.peek() !== '}') {
        this.fail(`expected ',' or '}', found ${this.describe()}`);
      }
    }
    ++this.at;
    return object;
  }

  /** @returns {any[]} */
  array() {
    this.expect('[');
    const array = [];
    while (this.peek() !== ']') {
      array.push(this.value());
      if (this.peek() === ',') {
        ++this.at;
        if (this.peek() === ',') this.fail('an empty element in an array');
      } else if (this.peek() !== ']') {
        this.fail(`expected ',' or ']', found ${this.describe()}`);
      }
    }
    ++this.at;
    return array;
  }

  statement() {
    this.skipSpace();
    if (this.identifier() !== 'MODELS') this.fail("a model description starts with MODELS", 0);
    this.expect('[');
    const name = this.string();
    this.expect(']');
    this.expect('=');
    const model = this.value();
    this.expect(';');
    this.skipSpace();
    if (this.at < this.text.length) this.fail(`unexpected text after the statement: ${this.describe()}`);
    return { name, model };
  }
}

/**
 * Parses the text of a description script, compact or readable layout.
 * Returns the key under MODELS and the object stored there, exactly as
 * running the statement would give them. Throws a DescriptionError that
 * names the line and column of anything that is not part of the grammar.
 * @param {string} text
 * @returns {{ name: string, model: ModelDescription }}
 */
export function parseDescription(text) {
  if (typeof text !== 'string') throw new TypeError('parseDescription takes the text of the script');
  const { name, model } = new Parser(text).statement();
  checkModel(model);
  return { name, model };
}

// The members every decoder relies on; a description without them is refused
// here rather than failing later with a less helpful message.
/**
 * @param {any} model
 * @returns {asserts model is ModelDescription}
 */
function checkModel(model) {
  /**
   * @param {string} message
   * @returns {never}
   */
  const fail = (message) => {
    throw new DescriptionError(message);
  };
  if (!isObject(model)) fail('the model is not an object');
  if (!isObject(model.materials)) fail('the model has no materials object');
  const decode = model.decodeParams;
  if (!isObject(decode) || !isNumbers(decode.decodeOffsets, 8) || !isNumbers(decode.decodeScales, 8)) {
    fail('decodeParams needs decodeOffsets and decodeScales, 8 numbers each');
  }
  if (!isObject(model.urls)) fail('the model has no urls object');
  for (const [url, chunks] of Object.entries(model.urls)) {
    if (!Array.isArray(chunks)) fail(`the entry of '${url}' is not a list of chunks`);
    chunks.forEach((/** @type {any} */ chunk, /** @type {number} */ k) => {
      const where = `chunk ${k} of '${url}'`;
      if (!isObject(chunk) || typeof chunk.material !== 'string') fail(`${where} has no material`);
      if (!isCounts(chunk.attribRange, 2) || !isCounts(chunk.indexRange, 2) || !isCounts([chunk.bboxes], 1)) {
        fail(`${where} needs attribRange and indexRange of two counts and a bboxes count`);
      }
      if (!Array.isArray(chunk.names) || !chunk.names.every((/** @type {unknown} */ n) => typeof n === 'string')) {
        fail(`${where} has no list of names`);
      }
      if (!isCounts(chunk.lengths, chunk.names.length)) fail(`${where} needs one length per name`);
    });
  }
}

/** @param {unknown} value */
function isObject(value) {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * @param {unknown} value
 * @param {number} count
 */
function isNumbers(value, count) {
  return Array.isArray(value) && value.length === count && value.every((v) => typeof v === 'number');
}

/**
 * @param {unknown} value
 * @param {number} count
 */
function isCounts(value, count) {
  return Array.isArray(value) && value.length === count && value.every((v) => Number.isSafeInteger(v) && v >= 0);
}
