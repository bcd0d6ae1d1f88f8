// The part of three.js that the modules of src/ use, declared for their type
// check (tsconfig.json) only. three.js ships no declarations, and the package
// of community declarations pulls in more than this check needs. A page
// that type-checks against the declarations in types/ brings its own
// declarations of three.js; these never leave the repository.
declare module 'three' {
  export const SRGBColorSpace: 'srgb';

  export class LoadingManager {
    itemStart(url: string): void;
    itemEnd(url: string): void;
    itemError(url: string): void;
    resolveURL(url: string): string;
    setURLModifier(modifier?: (url: string) => string): this;
  }

  export class Loader {
    constructor(manager?: LoadingManager);
    manager: LoadingManager;
    crossOrigin: string;
    withCredentials: boolean;
    path: string;
    resourcePath: string;
    requestHeader: Record<string, string>;
    load(url: string, onLoad: (data: any) => void, onProgress?: (event: ProgressEvent) => void,
         onError?: (error: unknown) => void): unknown;
    loadAsync(url: string, onProgress?: (event: ProgressEvent) => void): Promise<unknown>;
    setCrossOrigin(crossOrigin: string): this;
    setWithCredentials(value: boolean): this;
    setPath(path: string): this;
    setResourcePath(resourcePath: string): this;
    setRequestHeader(requestHeader: Record<string, string>): this;
  }

  export class LoaderUtils {
    static extractUrlBase(url: string): string;
  }

  export class FileLoader extends Loader {
    setResponseType(type: 'arraybuffer' | 'blob' | 'document' | 'json' | 'text'): this;
    load(url: string, onLoad?: (data: string | ArrayBuffer) => void, onProgress?: (event: ProgressEvent) => void,
         onError?: (error: unknown) => void): void;
  }

  export class Vector2 {
    x: number;
    y: number;
    fromArray(array: ArrayLike<number>, offset?: number): this;
  }

  export class Vector3 {
    x: number;
    y: number;
    z: number;
    fromArray(array: ArrayLike<number>, offset?: number): this;
  }

  export class Texture {
    image: unknown;
    repeat: Vector2;
    colorSpace: string;
    needsUpdate: boolean;
    dispose(): void;
  }

  export class TextureLoader extends Loader {
    load(url: string, onLoad?: (texture: Texture) => void, onProgress?: (event: ProgressEvent) => void,
         onError?: (error: unknown) => void): Texture;
    loadAsync(url: string, onProgress?: (event: ProgressEvent) => void): Promise<Texture>;
  }

  export class Color {
    r: number;
    g: number;
    b: number;
    setRGB(r: number, g: number, b: number, colorSpace?: string): this;
    getHexString(colorSpace?: string): string;
  }

  export type TypedArray = Float32Array | Uint16Array | Uint32Array | Int16Array | Int32Array | Uint8Array | Int8Array;

  export class BufferAttribute {
    constructor(array: TypedArray, itemSize: number, normalized?: boolean);
    array: TypedArray;
    itemSize: number;
    count: number;
  }

  export interface GeometryGroup {
    start: number;
    count: number;
    materialIndex?: number;
  }

  export class BufferGeometry {
    name: string;
    groups: GeometryGroup[];
    userData: Record<string, any>;
    setAttribute(name: string, attribute: BufferAttribute): this;
    getAttribute(name: string): BufferAttribute;
    setIndex(index: BufferAttribute | null): this;
    getIndex(): BufferAttribute | null;
    addGroup(start: number, count: number, materialIndex?: number): void;
    deleteAttribute(name: string): this;
    computeVertexNormals(): void;
    dispose(): void;
  }

  export class Material {
    name: string;
    opacity: number;
    transparent: boolean;
    wireframe: boolean;
    needsUpdate: boolean;
    userData: Record<string, any>;
    dispose(): void;
  }

  export interface MeshPhongMaterialParameters {
    color?: Color;
    specular?: Color;
    shininess?: number;
    opacity?: number;
    transparent?: boolean;
    map?: Texture | null;
    flatShading?: boolean;
  }

  export class MeshPhongMaterial extends Material {
    constructor(parameters?: MeshPhongMaterialParameters);
    color: Color;
    specular: Color;
    shininess: number;
    map: Texture | null;
    flatShading: boolean;
  }

  export class Object3D {
    name: string;
    scale: Vector3;
    children: Object3D[];
    userData: Record<string, any>;
    add(...objects: Object3D[]): this;
    remove(...objects: Object3D[]): this;
  }

  export class Group extends Object3D {}

  export class Mesh extends Object3D {
    constructor(geometry?: BufferGeometry, material?: Material | Material[]);
    geometry: BufferGeometry;
    material: Material | Material[];
  }
}
