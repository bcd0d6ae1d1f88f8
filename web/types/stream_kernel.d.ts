/** The WebAssembly of the stream kernel, as base64. */
export const kStreamKernel: string;
