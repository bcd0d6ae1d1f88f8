// The tests' own reading of an OBJ file, written apart from the compressor so
// that the two can be compared: what every face corner holds, which batch
// (material) and which named group each triangle lands in, and what the
// decoder should give back for every value.
const f32 = Math.fround;

// Reads positions, texcoords, normals, materials and groups, and fans each
// face of n corners into n - 2 triangles around its first corner. Each
// triangle is { material, group, name, corners: [[p, t, n] x 3] } with
// 0-based indices (-1 for a missing texcoord or normal); group is the id of
// its g line (its line number, 0 before any) and name the group's name.
export function readObj(text) {
  const positions = [];
  const texcoords = [];
  const normals = [];
  const triangles = [];
  const groupNames = new Map([[0, ['default']]]);
  const nameUses = new Map();
  let material = '';
  let group = 0;
  // A line ends at a line feed, a carriage return and a line feed, or a lone
  // carriage return.
  const lines = text.split(/\r\n|\r|\n/);
  lines.forEach((rawLine, i) => {
    // A '#' begins a comment, but not where it begins a material's name.
    const trimmed = rawLine.replace(/^\s+/, '');
    const named = /^usemtl\s*#/.exec(trimmed);
    const line = named ? named[0] + trimmed.slice(named[0].length).replace(/#.*$/s, '') : trimmed.replace(/#.*$/s, '');
    const numbers = () => line.slice(2).trim().split(/\s+/).filter(Boolean).map((word) => f32(Number(word)));
    if (/^v\s/.test(line)) positions.push(numbers().slice(0, 3));
    else if (line.startsWith('vt')) texcoords.push([...numbers(), 0].slice(0, 2));
    else if (line.startsWith('vn')) normals.push(numbers().slice(0, 3));
    else if (line.startsWith('usemtl')) material = line.slice(6).replace(/^\s+/, '').toLowerCase();
    else if (/^g\s/.test(line)) {
      // Names are the pieces between single white-space characters; one at
      // the end adds nothing.
      const names = line.slice(2).split(/\s/).map((name) => name.toLowerCase());
      if (names[names.length - 1] === '') names.pop();
      for (const name of names) nameUses.set(name, (nameUses.get(name) ?? 0) + 1);
      group = i + 1;
      groupNames.set(group, names);
    } else if (/^fo?\s/.test(line)) {
      const corners = line.replace(/^fo?/, '').trim().split(/\s+/).map((corner) => {
        const [p, t, n] = corner.split('/').map((field) => (field ? Number(field) - 1 : -1));
        return [p, t ?? -1, n ?? -1];
      });
      for (let k = 2; k < corners.length; ++k) {
        triangles.push({ material, group, corners: [corners[0], corners[k - 1], corners[k]] });
      }
    }
  });
  // A group with several names is listed under the one used least often
  // across the file, the first of them on a tie.
  const chosen = new Map();
  for (const [id, names] of groupNames) {
    let best = names[0];
    for (const name of names) if ((nameUses.get(name) ?? 0) < (nameUses.get(best) ?? 0)) best = name;
    chosen.set(id, id === 0 ? 'default' : best);
  }
  for (const triangle of triangles) triangle.name = chosen.get(triangle.group);
  return { positions, texcoords, normals, triangles };
}

// The 8 values of a corner in slot order: position, texcoord (0 0 when
// missing), normal (0 0 0 when missing).
export function cornerValues(obj, [p, t, n]) {
  return [...obj.positions[p], ...(t >= 0 ? obj.texcoords[t] : [0, 0]), ...(n >= 0 ? obj.normals[n] : [0, 0, 0])];
}

// The quantisation of the whole model, in single precision as the format
// defines it: positions on 14 bits over the largest extent of the bounds of
// every corner, texture coordinates on 10 bits over 0..1, normals on 10 bits
// over -1..1. Returns { min, range, level, offsets, scales } per slot.
export function quantisation(obj) {
  const min = Array(3).fill(Infinity);
  const max = Array(3).fill(-Infinity);
  for (const triangle of obj.triangles) {
    for (const [p] of triangle.corners) {
      for (let axis = 0; axis < 3; ++axis) {
        min[axis] = Math.min(min[axis], obj.positions[p][axis]);
        max[axis] = Math.max(max[axis], obj.positions[p][axis]);
      }
    }
  }
  const extents = [0, 1, 2].map((axis) => f32(max[axis] - min[axis]));
  const range = Math.max(...extents);
  return {
    min: [...min, 0, 0, -1, -1, -1],
    range: [range, range, range, 1, 1, 2, 2, 2],
    level: [16383, 16383, 16383, 1023, 1023, 1023, 1023, 1023],
    offsets: [...min.map((m) => Math.trunc(f32(f32(m * 16383) / range))), 0, 0, -511, -511, -511],
    scales: [...Array(3).fill(f32(range / 16383)), f32(1 / 1023), f32(1 / 1023), f32(1 / 511), f32(1 / 511), f32(1 / 511)],
  };
}

// The 16-bit level of value x in slot s: subtract, divide, multiply, in
// single precision, truncated; a value below the range wraps around.
export function level(q, s, x) {
  return Math.trunc(f32(f32(f32(x - q.min[s]) / q.range[s]) * q.level[s])) & 0xffff;
}

// What a decoder must give for value x of slot s, with the decode
// parameters as the description prints them: the level read as a signed
// 16-bit number.
export function expectedValue(q, decode, s, x) {
  return f32((((level(q, s, x) << 16) >> 16) + decode.decodeOffsets[s]) * f32(decode.decodeScales[s]));
}

// The runs of each batch: consecutive triangles of one group id, per
// material (a batch keeps its own current group while other batches take
// triangles), and for each run its box, the positions of the vertices it was
// the first to use within its batch.
export function runs(obj) {
  const byMaterial = new Map();
  for (const triangle of obj.triangles) {
    if (!byMaterial.has(triangle.material)) byMaterial.set(triangle.material, { runs: [], seen: new Set() });
    const batch = byMaterial.get(triangle.material);
    let run = batch.runs[batch.runs.length - 1];
    if (!run || run.group !== triangle.group) {
      run = { material: triangle.material, group: triangle.group, name: triangle.name, firstUsed: [] };
      batch.runs.push(run);
    }
    for (const corner of triangle.corners) {
      const key = corner.join('/');
      if (!batch.seen.has(key)) {
        batch.seen.add(key);
        run.firstUsed.push(corner[0]);
      }
    }
  }
  return [...byMaterial.values()].flatMap((batch) => batch.runs);
}
