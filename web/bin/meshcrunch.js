#!/usr/bin/env node
// meshcrunch, the WebAssembly build, for Node 20 and later: the same arguments,
// messages, files and exit status as the native program.
import { runPackagedProgram } from './run_wasm.js';

await runPackagedProgram('meshcrunch');
