// Module hooks that give every import of three (and of three/...) the
// three.js package named in data: `name` as resolved from the file `parent`.
// Registered by test/use_three.js.
let three;

export function initialize(data) {
  three = data;
}

export async function resolve(specifier, context, nextResolve) {
  if (specifier === 'three' || specifier.startsWith('three/')) {
    return nextResolve(three.name + specifier.slice('three'.length), { ...context, parentURL: three.parent });
  }
  return nextResolve(specifier, context);
}
