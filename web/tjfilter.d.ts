// Types of the tjfilter web package (tjfilter.js).

/** A synchronous reader of a file's bytes: up to `length` bytes from `offset` at once. */
export interface ByteReader {
  readonly size: number;
  read(offset: number, length: number): Uint8Array;
  close?(): void;
}

/** What `open` reads: bytes, a Blob/File read in pieces, or a reader of your own. */
export type Input = ArrayBuffer | ArrayBufferView | Blob | ByteReader;

export interface InitOptions {
  /** Where the module is (default: tjfilter.wasm beside tjfilter.js), its bytes, or a compiled module. */
  wasm?: string | URL | ArrayBuffer | ArrayBufferView | WebAssembly.Module | Response;
}

export interface OpenOptions extends InitOptions {
  /** The file type instead of the one the first bytes show. */
  type?: 'tiff' | 'eps' | 'tiff-behind-header' | 'jfif' | 'jpeg' | number;
}

/** A failure the filter reports: its status number and what it means. */
export class TjfilterError extends Error {
  readonly name: 'TjfilterError';
  /** The filter's status (e.g. 1004 for a strip cut short), or -2 for a file of no type it reads. */
  readonly status: number;
  /** The status's meaning in a few words. */
  readonly text: string;
}

/** A place in a document, from `section.tell()`: section and row, and the filter's saved state. */
export interface Position {
  readonly section: number;
  readonly row: number;
  readonly data: Uint8Array;
}

export interface DecodeOptions {
  /** Cancels the decode: the filter stops at the next row, and the promise rejects with an AbortError. */
  signal?: AbortSignal;
  /** Called after every batch of rows with the rows done so far and the section's rows. */
  onProgress?: (done: number, total: number) => void;
  /** Rows a batch (between two turns of the event loop); by default about 256 KiB of rows. */
  batchRows?: number;
}

export interface RgbaOptions extends DecodeOptions {
  /** Each RGBA row as it arrives (valid during the call only), with its row number from the top. */
  onRows?: (row: Uint8Array, y: number) => void;
}

export interface RgbaImage {
  data: Uint8ClampedArray;
  width: number;
  height: number;
  /** Rows delivered. */
  rows: number;
  /** The filter's failure when the rows are damaged (the pixels hold what was decoded), else null. */
  error: TjfilterError | null;
}

export type SectionKind = 'bilevel' | 'grey' | 'palette' | 'rgb' | 'unknown';

/** One image (page) of a document. */
export class Section {
  readonly index: number;
  readonly width: number;
  readonly height: number;
  readonly kind: SectionKind;
  /** Bits per pixel of the delivered rows (1 for bilevel, 24 for RGB). */
  readonly depth: number;
  readonly resolution: { x: number; y: number; unit: 'dpi' };
  /** Palette images: the colours as [red, green, blue]; else null. */
  readonly palette: Array<[number, number, number]> | null;
  /** The filter's bitmap flags. */
  readonly flags: number;
  /** Rows arrive bottom row first. */
  readonly bottomUp: boolean;
  /** Bilevel and grey rows have 0 for white. */
  readonly whiteIsZero: boolean;
  /** Bytes of one row as the filter lays it out. */
  readonly rowBytes: number;
  /** The filter's failure for this section (its set-up, or damaged rows), else null. */
  error: TjfilterError | null;
  /** The status of `error`, 0 when none. */
  readonly status: number;

  /** Rows as the filter delivers them (layout and order), each its own Uint8Array. */
  rows(options?: DecodeOptions): AsyncIterableIterator<Uint8Array>;
  /** Every row from the section's position on; `row` is valid during the call only, `y` counts from the top. */
  forEachRow(onRow: (row: Uint8Array, y: number) => void,
             options?: DecodeOptions & { rgba?: boolean }): Promise<{ rows: number; done: boolean; error: TjfilterError | null }>;
  /** The section as RGBA, top row first. */
  toRGBA(options?: RgbaOptions): Promise<RgbaImage>;
  /** An ImageData for a canvas (where ImageData exists), with `rows` and `error` as toRGBA gives them. */
  toImageData(options?: RgbaOptions): Promise<ImageData & { rows: number; error: TjfilterError | null }>;
  /** Where the next decode of this section starts (row 0, or the row after an interrupted decode). */
  tell(): Position;
  /** The next decode starts at a position taken with tell() of this section. */
  seek(position: Position): void;
}

/** An open TIFF or JFIF file. */
export class TiffDocument implements AsyncIterable<Section> {
  /** The filter's file type number: 1501 TIFF, 1504 TIFF behind an EPS header, 1535 JFIF. */
  readonly fileType: number;
  readonly type: 'tiff' | 'tiff-behind-header' | 'jfif' | 'unknown';
  /** The filter's name of the type. */
  readonly typeName: string;
  /** The section at `index` (from 0), or null past the last one; finding it reads the sections before it. */
  section(index: number): Promise<Section | null>;
  /** Every section. */
  sections(): Promise<Section[]>;
  /** The sections found so far. */
  readonly knownSections: Section[];
  [Symbol.asyncIterator](): AsyncIterator<Section>;
  /** Returns to a position: its section, ready to go on from there. */
  seek(position: Position): Promise<Section>;
  /** The module's memory in bytes. */
  readonly moduleMemory: number;
  close(): void;
}

/** Loads the module (once). */
export function init(options?: InitOptions): Promise<unknown>;
/** Opens a file; rejects with a TjfilterError when the filter cannot open it. */
export function open(input: Input, options?: OpenOptions): Promise<TiffDocument>;
