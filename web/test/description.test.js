// The description parser: it must read what the compressor prints, in both
// layouts, exactly as running the statement would, and refuse anything that
// is not data.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import vm from 'node:vm';

import { DescriptionError, parseDescription } from '../src/description.js';
import { compress, repoDir, stageModel, webDir } from './helpers.js';

// The reference: the statement run as JavaScript, in a context of its own.
function runStatement(text) {
  const context = vm.createContext({ MODELS: {} });
  vm.runInContext(text, context);
  return JSON.parse(JSON.stringify(context.MODELS));
}

test('both layouts parse to what running the statement gives', () => {
  const cases = [[join(webDir, 'test', 'fixtures'), 'rooms.obj'], [join(repoDir, 'example'), 'table.obj']];
  for (const [source, objName] of cases) {
    const dir = stageModel(source, objName);
    try {
      const compact = compress(dir, objName).description;
      const readable = compress(dir, objName, { pretty: true }).description;
      assert.notEqual(compact, readable);
      const expected = runStatement(compact);
      for (const text of [compact, readable, readable.replace(/\n/g, '\r\n')]) {
        const { name, model } = parseDescription(text);
        assert.deepEqual({ [name]: model }, expected, objName);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
});

// Names that would end an inline <script> element: the compressor writes
// every '<' as \x3c, and the parser reads them back as the names were.
test('names holding markup come back whole from a script that holds no <', () => {
  const dir = stageModel(join(repoDir, 'tests', 'cli', 'script-in-a-page', 'in'), 'page.obj');
  try {
    for (const pretty of [false, true]) {
      const text = compress(dir, 'page.obj', { pretty }).description;
      assert.equal(text.indexOf('<'), -1, text);
      const { name, model } = parseDescription(text);
      assert.deepEqual({ [name]: model }, runStatement(text));
      const evil = '</script><script>alert(1)</script>';
      assert.deepEqual(Object.keys(model.materials), [evil, 'plain']);
      assert.equal(model.materials[evil].map_Kd, '</script><img src=x>.png');
      const chunks = Object.values(model.urls).flat();
      assert.deepEqual(chunks.map((chunk) => [chunk.material, chunk.names]),
                       [[evil, ['<!--comment']], ['plain', ['<b>bold</b>']]]);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('texts, numbers and keys as the compressor writes them', () => {
  const text = String.raw`MODELS['a\\b\'c\x0b\x1fü']={materials:{'__proto__':{Kd:[1,2,3],Ns:-nan,d:-0.5e1},` +
    String.raw`'x':{Ns:inf,map_Kd:'textures\\wood.png'}},decodeParams:{decodeOffsets:[-1,0,0,0,0,0,0,0],` +
    String.raw`decodeScales:[0.000122,1,1,1,1,1,1,1.]},urls:{'f.utf8':[],}};`;
  const { name, model } = parseDescription(text);
  assert.equal(name, "a\\b'c\x0b\x1fü");
  assert.equal(Object.getPrototypeOf(model.materials), Object.prototype);
  assert.deepEqual(Object.keys(model.materials), ['__proto__', 'x']);
  // A material named __proto__ is an own member, not the object's prototype.
  const proto = Object.getOwnPropertyDescriptor(model.materials, '__proto__').value;
  assert.deepEqual(proto.Kd, [1, 2, 3]);
  assert.ok(Number.isNaN(proto.Ns));
  assert.equal(proto.d, -5);
  assert.equal(model.materials.x.Ns, Infinity);
  assert.equal(model.materials.x.map_Kd, 'textures\\wood.png');
  assert.deepEqual(model.decodeParams.decodeScales, [0.000122, 1, 1, 1, 1, 1, 1, 1]);
  assert.deepEqual(model.urls, { 'f.utf8': [] });
});

test('anything but data is refused with its place', () => {
  const head = "MODELS['m']=";
  const tail = "{materials:{},decodeParams:{decodeOffsets:[0,0,0,0,0,0,0,0],decodeScales:[1,1,1,1,1,1,1,1]},urls:{}};";
  assert.doesNotThrow(() => parseDescription(head + tail));
  const cases = [
    [`${head}alert(1);`, /'alert' is not data/],
    [`${head}${tail}alert(1);`, /unexpected text after the statement/],
    [`${head}{materials:fetch('x')};`, /'fetch' is not data/],
    [`${head}{materials:{a:"double"}};`, /expected a value/],
    [`${head}{materials:{a:\`t\`}};`, /expected a value/],
    [`${head}{materials:{a:'\\u0041'}};`, /unsupported escape '\\u'/],
    [`${head}{materials:{a:'open}};`, /not closed/],
    [`${head}{materials:{[k]:1}};`, /expected a name/],
    [`${head}{materials:{a:1+1}};`, /expected ',' or '}'/],
    [`${head}{materials:{a:[1,,2]}};`, /empty element/],
    [`${head}{materials:{a:1}/*x*/};`, /expected ',' or '}'/],
    [`${head}${tail.slice(0, -1)}`, /expected ';'/],
    [`window.MODELS=${tail}`, /starts with MODELS/],
    [`MODELS.m=${tail}`, /expected '\['/],
    [`${head}{materials:{}};`, /decodeParams needs/],
    [`${head}${tail.replace('urls:{}', "urls:{'f':[{material:'',attribRange:[0],indexRange:[0,0],bboxes:0,names:[],lengths:[]}]}")}`,
     /chunk 0 of 'f' needs attribRange/],
  ];
  for (const [text, message] of cases) {
    assert.throws(() => parseDescription(text), (error) => {
      assert.ok(error instanceof DescriptionError, text);
      assert.match(error.message, message, text);
      return true;
    }, text);
  }
  assert.throws(() => parseDescription(`${head}{\n  materials: oops\n};`), /line 2 column 14: 'oops' is not data/);
});
