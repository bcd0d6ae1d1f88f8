// node --import ./test/use_three.js: runs the tests against another
// three.js than web/node_modules/three. $MESHCRUNCH_THREE is a folder with
// three.js installed in its node_modules (npm install --prefix DIR
// three@VERSION); without it, the oldest release the package accepts, which
// package.json installs as three-oldest. $MESHCRUNCH_THREE_VERSION, when
// set, is the version the tests must then see.
import { register } from 'node:module';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const webDir = resolve(import.meta.dirname, '..');
const folder = process.env.MESHCRUNCH_THREE;
const three = folder
  ? { name: 'three', parent: pathToFileURL(join(resolve(folder), 'index.js')).href }
  : { name: 'three-oldest', parent: pathToFileURL(join(webDir, 'index.js')).href };
register('./three_hooks.js', import.meta.url, { data: three });

const { REVISION } = await import('three');
const expected = process.env.MESHCRUNCH_THREE_VERSION;
if (expected && REVISION !== expected.split('.')[1]) {
  throw new Error(`the tests were to run with three.js ${expected}, and got revision ${REVISION}`);
}
