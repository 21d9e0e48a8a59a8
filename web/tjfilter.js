// tjfilter for the web: TIFF and JFIF (JPEG) files decoded by the tjfilter
// WebAssembly module, row by row, in a Worker, a page or Node.
//
//   import { open } from 'tjfilter';
//   const doc = await open(fileOrBytes);
//   for await (const section of doc) {
//     const { data, width, height } = await section.toRGBA();
//   }
//
// The file's bytes stay outside the module's memory: the module asks for
// each piece it reads (an ArrayBuffer or Uint8Array is read in place, a Blob
// or File in chunks), so a large file costs the module only what decoding it
// needs.

const FILE_TYPES = { 1501: 'tiff', 1504: 'tiff-behind-header', 1535: 'jfif' };
const TYPE_IDS = { tiff: 1501, 'tiff-behind-header': 1504, eps: 1504, jfif: 1535, jpeg: 1535 };
const BREAK_SECTION_FOLLOWS = 3;
const FLAG_BOTTOM_UP = 1, FLAG_GREY = 2, FLAG_BILEVEL = 4, FLAG_PALETTE = 8, FLAG_RGB = 16,
  FLAG_WHITE_IS_ZERO = 64;
const MODE_AS_DELIVERED = 0, MODE_RGBA = 1;
const BATCH_BYTES = 256 * 1024;   // rows handed over between two turns of the event loop
const CHUNK_BYTES = 1024 * 1024;  // a Blob is read in pieces of this size
const CHUNKS_KEPT = 4;
const IS_NODE = typeof process === 'object' && !!(process.versions && process.versions.node);

/** A failure the filter reports: its status number and what it means. */
export class TjfilterError extends Error {
  constructor(status, text, where) {
    super(`${where ? where + ': ' : ''}status ${status}${text ? ' (' + text + ')' : ''}`);
    this.name = 'TjfilterError';
    this.status = status;
    this.text = text || '';
  }
}

function abortError() {
  if (typeof DOMException === 'function') return new DOMException('The decode was cancelled', 'AbortError');
  const e = new Error('The decode was cancelled');
  e.name = 'AbortError';
  return e;
}

// ---- the module -------------------------------------------------------

class Runtime {
  constructor() {
    this.sources = new Map();
    this.sink = null;
    this.sinkStream = 0;
    this.rowView = null;
    this.nextId = 1;
    this.exports = null;
    this.u8 = null;
  }

  imports() {
    return {
      tjfilter: {
        readAt: (source, destination, offset, count) => {
          const s = this.sources.get(source);
          if (!s) return -1;
          try {
            const bytes = s.read(offset, count >>> 0);
            if (!(bytes instanceof Uint8Array) || bytes.length > count >>> 0) return -1;
            this.heap().set(bytes, destination >>> 0);
            return bytes.length;
          } catch (e) {
            s.failure = e;
            return -1;
          }
        },
        // Rows go to the sink of the read call in progress (one at a time:
        // the calls are synchronous).
        // The filter hands most rows over from one buffer: its view is kept.
        row: (stream, row, bytes) => {
          if (!this.sink || stream !== this.sinkStream) return;
          let view = this.rowView;
          if (!view || view.byteOffset !== row >>> 0 || view.length !== bytes >>> 0 ||
              view.buffer !== this.exports.memory.buffer) {
            view = this.rowView = this.heap().subarray(row >>> 0, (row >>> 0) + (bytes >>> 0));
          }
          this.sink(view);
        },
      },
      env: { emscripten_notify_memory_growth: () => { this.u8 = null; } },
      wasi_snapshot_preview1: {
        proc_exit: (code) => { throw new Error(`tjfilter module exited with ${code}`); },
      },
    };
  }

  async instantiate(wasm) {
    let instance;
    if (wasm instanceof WebAssembly.Module) {
      instance = await WebAssembly.instantiate(wasm, this.imports());
    } else {
      const bytes = await loadWasmBytes(wasm);
      if (bytes instanceof Response) {
        instance = (await WebAssembly.instantiateStreaming(bytes, this.imports())).instance;
      } else {
        instance = (await WebAssembly.instantiate(bytes, this.imports())).instance;
      }
    }
    this.exports = instance.exports;
    if (this.exports._initialize) this.exports._initialize();
    return this;
  }

  heap() {
    const buffer = this.exports.memory.buffer;
    if (!this.u8 || this.u8.buffer !== buffer) this.u8 = new Uint8Array(buffer);
    return this.u8;
  }

  words(pointer, count) {
    return new Uint32Array(this.exports.memory.buffer, pointer >>> 0, count);
  }

  string(pointer, max = 256) {
    if (!pointer) return '';
    const heap = this.heap();
    let end = pointer >>> 0;
    while (end < heap.length && heap[end] !== 0 && end - pointer < max) end++;
    let s = '';
    for (let i = pointer >>> 0; i < end; i++) s += String.fromCharCode(heap[i]);
    return s;
  }

  statusText(status) {
    return this.string(this.exports.WebStatusText(status));
  }

  error(status, where) {
    return new TjfilterError(status, this.statusText(status), where);
  }

  detect(bytes) {
    const p = this.exports.WebAlloc(bytes.length);
    this.heap().set(bytes, p);
    const type = this.exports.WebDetectFileType(p, bytes.length);
    this.exports.WebFree(p);
    return type;
  }

  /** The module's memory in bytes (it only grows). */
  get memoryBytes() {
    return this.exports.memory.buffer.byteLength;
  }
}

async function loadWasmBytes(wasm) {
  if (wasm instanceof ArrayBuffer || ArrayBuffer.isView(wasm)) return wasm;
  if (typeof Response === 'function' && wasm instanceof Response) return wasm;
  const url = wasm ? new URL(String(wasm), import.meta.url) : new URL('./tjfilter.wasm', import.meta.url);
  if (IS_NODE && url.protocol === 'file:') {
    const fsName = 'node:fs/promises';
    const fs = await import(/* webpackIgnore: true */ /* @vite-ignore */ fsName);
    return fs.readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`cannot load ${url}: ${response.status}`);
  const type = response.headers.get('content-type') || '';
  if (typeof WebAssembly.instantiateStreaming === 'function' && type.startsWith('application/wasm')) {
    return response;
  }
  return response.arrayBuffer();
}

let runtimePromise = null;

/**
 * Loads the module (once; later calls return the same one). `options.wasm`
 * names it (a URL, bytes or a compiled WebAssembly.Module) when it does not
 * lie beside this file.
 */
export function init(options = {}) {
  if (!runtimePromise) {
    runtimePromise = new Runtime().instantiate(options.wasm).catch((e) => {
      runtimePromise = null;
      throw e;
    });
  }
  return runtimePromise;
}

// ---- sources: where the file's bytes come from ------------------------

class BytesSource {
  constructor(bytes) {
    this.bytes = bytes;
    this.size = bytes.length;
  }
  read(offset, count) {
    if (offset >= this.size) return this.bytes.subarray(0, 0);
    return this.bytes.subarray(offset, Math.min(this.size, offset + count));
  }
  close() {}
}

// A reader of the caller's: { size, read(offset, length) } giving up to
// `length` bytes from `offset` at once (a Uint8Array), as synchronous range
// requests in a Worker do.
class ReaderSource {
  constructor(reader) {
    this.reader = reader;
    this.size = reader.size;
  }
  read(offset, count) {
    if (offset >= this.size) return new Uint8Array(0);
    return this.reader.read(offset, Math.min(count, this.size - offset));
  }
  close() {
    if (typeof this.reader.close === 'function') this.reader.close();
  }
}

// A source read in chunks through a synchronous fetch of one range.
class ChunkedSource {
  constructor(size, fetchRange, closeFn) {
    this.size = size;
    this.fetchRange = fetchRange;
    this.closeFn = closeFn;
    this.chunks = new Map();  // start -> bytes, in the order last used
  }
  read(offset, count) {
    if (offset >= this.size) return new Uint8Array(0);
    const start = offset - (offset % CHUNK_BYTES);
    let chunk = this.chunks.get(start);
    if (chunk) {
      this.chunks.delete(start);
    } else {
      chunk = this.fetchRange(start, Math.min(this.size, start + CHUNK_BYTES) - start);
      if (this.chunks.size >= CHUNKS_KEPT) this.chunks.delete(this.chunks.keys().next().value);
    }
    this.chunks.set(start, chunk);
    const from = offset - start;
    return chunk.subarray(from, Math.min(chunk.length, from + count));
  }
  close() {
    this.chunks.clear();
    if (this.closeFn) this.closeFn();
  }
}

// In a Worker: FileReaderSync reads a slice of the Blob at once.
function workerBlobSource(blob) {
  const reader = new FileReaderSync();
  return new ChunkedSource(blob.size, (start, length) =>
    new Uint8Array(reader.readAsArrayBuffer(blob.slice(start, start + length))));
}

// In Node: a helper thread reads the Blob's slices (Blob reads are
// asynchronous there) while this thread waits on a shared word.
async function nodeBlobSource(blob) {
  const name = 'node:worker_threads';
  const { Worker } = await import(/* webpackIgnore: true */ /* @vite-ignore */ name);
  const shared = new SharedArrayBuffer(8 + CHUNK_BYTES);
  const flag = new Int32Array(shared, 0, 2);
  const helper = new Worker(`
    const { parentPort, workerData } = require('node:worker_threads');
    const { blob, shared } = workerData;
    const flag = new Int32Array(shared, 0, 2);
    const out = new Uint8Array(shared, 8);
    parentPort.on('message', async ({ start, length }) => {
      try {
        const bytes = new Uint8Array(await blob.slice(start, start + length).arrayBuffer());
        out.set(bytes);
        flag[1] = bytes.length;
      } catch (e) {
        flag[1] = -1;
      }
      Atomics.store(flag, 0, 1);
      Atomics.notify(flag, 0);
    });`, { eval: true, workerData: { blob, shared } });
  helper.unref();
  return new ChunkedSource(blob.size, (start, length) => {
    Atomics.store(flag, 0, 0);
    helper.postMessage({ start, length });
    if (Atomics.wait(flag, 0, 0, 60000) === 'timed-out' || flag[1] < 0) {
      throw new Error('reading the Blob failed');
    }
    return new Uint8Array(shared, 8, flag[1]).slice();
  }, () => helper.terminate());
}

async function makeSource(input) {
  if (input instanceof ArrayBuffer) return new BytesSource(new Uint8Array(input));
  if (ArrayBuffer.isView(input)) {
    return new BytesSource(new Uint8Array(input.buffer, input.byteOffset, input.byteLength));
  }
  if (typeof Blob === 'function' && input instanceof Blob) {
    if (typeof FileReaderSync === 'function') return workerBlobSource(input);
    if (IS_NODE) return nodeBlobSource(input);
    // A page's own thread can read a Blob only asynchronously: the bytes
    // are held in a JavaScript buffer (still outside the module's memory).
    return new BytesSource(new Uint8Array(await input.arrayBuffer()));
  }
  if (input && typeof input.read === 'function' && Number.isSafeInteger(input.size) && input.size >= 0) {
    return new ReaderSource(input);
  }
  throw new TypeError('open() takes an ArrayBuffer, a typed array, a Blob, a File or a { size, read } reader');
}

// A turn of the event loop (messages, such as a cancel, get through):
// setImmediate in Node, one message through a channel in browsers (not
// clamped as nested timers are).
let turnChannel = null;
const turnWaiters = [];
function yieldTurn() {
  if (typeof setImmediate === 'function') return new Promise((resolve) => setImmediate(resolve));
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  if (!turnChannel) {
    turnChannel = new MessageChannel();
    turnChannel.port1.onmessage = () => { const next = turnWaiters.shift(); if (next) next(); };
  }
  return new Promise((resolve) => {
    turnWaiters.push(resolve);
    turnChannel.port2.postMessage(0);
  });
}

// ---- documents and sections -------------------------------------------

/**
 * Opens a TIFF or JFIF file. `options.type` ('tiff', 'eps', 'jfif' or a
 * file type number) overrides the detection from the first bytes.
 */
export async function open(input, options = {}) {
  const rt = await init(options);
  const source = await makeSource(input);
  let fileType = typeof options.type === 'number' ? options.type : TYPE_IDS[options.type] || 0;
  if (!fileType) fileType = rt.detect(source.read(0, 128));
  if (!fileType) {
    source.close();
    throw new TjfilterError(-2, 'not a TIFF or JFIF file', 'open');
  }
  return new TiffDocument(rt, source, fileType);
}

/** An open file: its sections (images) in order. */
export class TiffDocument {
  constructor(rt, source, fileType) {
    this.rt = rt;
    this.source = source;
    this.fileType = fileType;
    this.type = FILE_TYPES[fileType] || 'unknown';
    this.id = rt.nextId++;
    this.sourceId = this.id;
    this._sections = [];
    this._ended = false;
    this._owner = null;     // the reader the stream is positioned for
    this._idle = null;      // the position the stream is at while no reader has it
    this._described = -1;   // the section whose header the host layer holds
    this._closed = false;
    rt.sources.set(this.sourceId, source);
    const e = rt.exports;
    this.stream = e.WebStreamNew(this.sourceId, source.size, this.id);
    if (!this.stream) {
      this._release();
      throw new Error('no memory for a stream');
    }
    const status = e.WebStreamOpen(this.stream, fileType);
    if (status !== 0) {
      const error = rt.error(status, 'open');
      this._release();
      throw error;
    }
    this.typeName = rt.string(e.WebStreamTypeName(this.stream), 44);
    this._state = rt.words(e.WebStreamStateOf(this.stream), 10);
    this.saveSize = this._state[7];
  }

  _words() {
    if (this._state.buffer !== this.rt.exports.memory.buffer) {
      this._state = this.rt.words(this.rt.exports.WebStreamStateOf(this.stream), 10);
    }
    return this._state;
  }

  _check() {
    if (this._closed) throw new Error('the document is closed');
  }

  // The stream's position now.
  _tell(section, row) {
    const e = this.rt.exports;
    const status = e.WebStreamTell(this.stream);
    if (status !== 0) throw this.rt.error(status, 'tell');
    const area = this.rt.heap().slice(e.WebStreamSaveArea(this.stream), e.WebStreamSaveArea(this.stream) + this.saveSize);
    return Object.freeze({ section, row, data: area });
  }

  // Returns the stream to a position.
  _seek(position) {
    const e = this.rt.exports;
    if (!(position.data instanceof Uint8Array) || position.data.length !== this.saveSize) {
      throw new TypeError('not a position of this document');
    }
    this.rt.heap().set(position.data, e.WebStreamSaveArea(this.stream));
    const status = e.WebStreamSeek(this.stream);
    if (status !== 0) throw this.rt.error(status, 'seek');
    // The filter sends no header after a seek: the host layer gets back the
    // header and palette of the section it returned to.
    const section = this._sections[position.section];
    if (section && this._described !== section.index) {
      this.rt.words(e.WebStreamHeader(this.stream), 13).set(section._header);
      this.rt.heap().set(section._paletteBytes, e.WebStreamPalette(this.stream));
      this._words()[5] = section._paletteBytes.length / 3;
      this._described = section.index;
    }
  }

  // Takes the stream for `reader`, at `position`: the reader that had it
  // keeps its place, and the stream returns to `position` unless it is
  // there already.
  _claim(reader, position) {
    if (this._owner === reader) return;
    if (this._owner) this._owner.suspend();
    this._owner = reader;
    if (this._idle !== position) this._seek(position);
    this._idle = null;
  }

  // Sets up the section after the stream's current one.
  _setUpNext() {
    const rt = this.rt, e = rt.exports;
    const index = this._sections.length;
    const status = e.WebStreamSection(this.stream);
    const h = rt.words(e.WebStreamHeader(this.stream), 13);
    const st = this._words();
    const paletteCount = st[5];
    const palette = rt.heap().slice(e.WebStreamPalette(this.stream), e.WebStreamPalette(this.stream) + 3 * paletteCount);
    const section = new Section(this, index, h, palette, status !== 0 ? rt.error(status, `section ${index + 1}`) : null);
    this._described = index;
    if (status === 0) section.start = this._idle = this._tell(index, 0);
    this._sections.push(section);
    if (status !== 0) this._ended = true;
    return section;
  }

  // One read call of at most `limit` rows in `mode`, rows to `sink`.
  _readOnce(limit, mode, sink) {
    const rt = this.rt;
    rt.sink = sink;
    rt.sinkStream = this.id;
    try {
      const status = rt.exports.WebStreamRead(this.stream, limit, mode);
      const st = this._words();
      return { status, rows: st[2], breaks: st[3], done: st[0] === 1, lastBreak: st[1], errors: st[4] };
    } finally {
      rt.sink = null;
      rt.exports.WebStreamCancel(this.stream, 0);
    }
  }

  /** The section at `index` (from 0), or null past the last one. */
  async section(index) {
    this._check();
    while (this._sections.length <= index && !this._ended) {
      const last = this._sections[this._sections.length - 1];
      if (!last) {
        this._setUpNext();
        continue;
      }
      // The next section is set up where the last one's rows end.
      const saved = last._cursor;
      last._cursor = null;
      const r = await last._consume({ mode: MODE_AS_DELIVERED, onRow: null });
      last._cursor = saved;
      if (!r.done) this._ended = true;
    }
    return this._sections[index] || null;
  }

  // At the end of `section`'s rows: the next section, if one follows and
  // is not known yet.
  _moveOn(section) {
    if (this._sections.length !== section.index + 1 || this._ended) return;
    if (this._words()[1] !== BREAK_SECTION_FOLLOWS) {
      this._ended = true;
      return;
    }
    this._setUpNext();
  }

  /** Every section (reading through the file to find them). */
  async sections() {
    for (let i = 0; await this.section(i); i++);
    return this._sections.slice();
  }

  /** The sections found so far. */
  get knownSections() {
    return this._sections.slice();
  }

  async *[Symbol.asyncIterator]() {
    for (let i = 0; ; i++) {
      const s = await this.section(i);
      if (!s) return;
      yield s;
    }
  }

  /** Returns to a position taken with section.tell(): that section, ready to go on from there. */
  async seek(position) {
    const section = await this.section(position.section);
    if (!section) throw new RangeError('no such section');
    section.seek(position);
    return section;
  }

  /** The module's memory now, in bytes. */
  get moduleMemory() {
    return this.rt.memoryBytes;
  }

  close() {
    if (this._closed) return;
    this._release();
  }

  _release() {
    this._closed = true;
    if (this.stream) this.rt.exports.WebStreamFree(this.stream);
    this.stream = 0;
    this.rt.sources.delete(this.sourceId);
    this.source.close();
  }
}

function kindOf(flags) {
  if (flags & FLAG_BILEVEL) return 'bilevel';
  if (flags & FLAG_PALETTE) return 'palette';
  if (flags & FLAG_RGB) return 'rgb';
  if (flags & FLAG_GREY) return 'grey';
  return 'unknown';
}

/** One image of a document. */
export class Section {
  constructor(doc, index, header, palette, error) {
    this.doc = doc;
    this.index = index;
    this._header = header.slice();
    this._paletteBytes = palette;
    this.flags = header[1];
    this.width = header[2];
    this.height = header[3];
    this.depth = header[6];
    this.kind = kindOf(this.flags);
    this.resolution = { x: header[8], y: header[9], unit: 'dpi' };
    this.bottomUp = (this.flags & FLAG_BOTTOM_UP) !== 0;
    this.whiteIsZero = (this.flags & FLAG_WHITE_IS_ZERO) !== 0;
    this.rowBytes = Math.floor((this.width * this.depth + 7) / 8);
    const colours = [];
    for (let i = 0; i + 2 < palette.length; i += 3) colours.push([palette[i], palette[i + 1], palette[i + 2]]);
    this.palette = this.kind === 'palette' ? colours : null;
    /** The filter's failure for this section: set up refused, or rows damaged. */
    this.error = error;
    this.start = null;      // the position of row 0
    this._cursor = null;    // where the next decode starts (null: row 0)
  }

  get status() {
    return this.error ? this.error.status : 0;
  }

  /** The position the next decode of this section starts from. */
  tell() {
    return this._cursor || this.start;
  }

  /** The next decode starts at `position` (taken with tell() of this section). */
  seek(position) {
    if (!position || position.section !== this.index) throw new RangeError('a position of another section');
    this._cursor = position;
  }

  // Reads rows from the cursor to the end of the section (or a cancel),
  // `onRow(row, y)` for each. Between batches it waits for `pace()` when
  // that returns a promise, else for a turn of the event loop.
  async _consume({ mode, onRow, signal, onProgress, batchRows, pace }) {
    const doc = this.doc;
    doc._check();
    if (!this.start) throw this.error || new Error('the section has no rows');
    const rowBytes = mode === MODE_RGBA ? this.width * 4 : Math.max(1, this.rowBytes);
    const limit = batchRows || Math.max(1, Math.min(this.height || 1, Math.floor(BATCH_BYTES / rowBytes)));
    let position = this._cursor || this.start;
    const first = position.row;
    let row = first;
    let lastStatus = 0;
    let stuck = 0;
    let done = false;
    const reader = {
      // Another reader takes the stream: remember where this one is.
      suspend: () => {
        position = doc._tell(this.index, row);
        doc._idle = position;
      },
    };
    const here = () => (doc._owner === reader ? doc._tell(this.index, row) : position);
    const sink = (bytes) => {
      if (onRow) onRow(bytes, this.bottomUp ? this.height - 1 - row : row);
      row++;
      if (signal && signal.aborted) doc.rt.exports.WebStreamCancel(doc.stream, 1);
    };
    try {
      while (!done && stuck < 2) {
        doc._check();
        if (signal && signal.aborted) {
          this._cursor = here();
          throw abortError();
        }
        doc._claim(reader, position);
        const r = doc._readOnce(limit, mode, sink);
        if (r.status !== 0 && lastStatus === 0) lastStatus = r.status;
        if (r.status !== 0 && !this.error) {
          this.error = doc.rt.error(r.status, `section ${this.index + 1}, row ${row}`);
        }
        stuck = r.rows === 0 && r.breaks === 0 ? stuck + 1 : 0;
        done = r.done;
        if (done) {
          doc._owner = null;
          doc._idle = null;
          doc._moveOn(this);
        }
        if (onProgress) onProgress(Math.min(row, this.height), this.height);
        if (!done) {
          const wait = pace && pace();
          await (wait || yieldTurn());
        }
      }
    } finally {
      if (doc._owner === reader && !doc._closed) reader.suspend();
      if (doc._owner === reader) doc._owner = null;
    }
    if (!done && !this.error) {
      this.error = new TjfilterError(lastStatus, 'the rows end before the section does',
        `section ${this.index + 1}, row ${row}`);
    }
    this._cursor = null;
    return { rows: row - first, done, error: this.error };
  }

  /**
   * Calls `onRow(row, y)` for every row from the cursor on, in the filter's
   * layout (`row` is valid during the call only; `y` counts from the top).
   * Options: signal (AbortSignal), onProgress(done, total), rgba (rows as RGBA).
   */
  async forEachRow(onRow, options = {}) {
    return this._consume({ ...options, mode: options.rgba ? MODE_RGBA : MODE_AS_DELIVERED, onRow });
  }

  /**
   * The rows in the filter's layout and order, each a Uint8Array of its
   * own. Options: signal, onProgress, batchRows. Leaving the loop early
   * stops the decode; the section's tell() then names the row after the
   * last one decoded.
   */
  async *rows(options = {}) {
    let queue = [];
    let finished = false;
    let failure = null;
    let wakeConsumer = null;
    let wakeProducer = null;
    const controller = new AbortController();
    const outer = options.signal;
    const onAbort = () => controller.abort();
    if (outer) {
      if (outer.aborted) controller.abort();
      else outer.addEventListener('abort', onAbort, { once: true });
    }
    const wake = () => {
      if (wakeConsumer) wakeConsumer();
      wakeConsumer = null;
    };
    const producer = this._consume({
      mode: MODE_AS_DELIVERED,
      signal: controller.signal,
      onProgress: options.onProgress,
      batchRows: options.batchRows,
      onRow: (bytes) => queue.push(bytes.slice()),
      // One batch ahead of the consumer at most.
      pace: () => {
        wake();
        return queue.length ? new Promise((resolve) => { wakeProducer = resolve; }) : null;
      },
    }).then(() => { finished = true; }, (e) => { failure = e; finished = true; })
      .finally(wake);
    try {
      for (;;) {
        if (queue.length) {
          const batch = queue;
          queue = [];
          for (const r of batch) yield r;
          if (wakeProducer) {
            const w = wakeProducer;
            wakeProducer = null;
            w();
          }
          continue;
        }
        if (finished) break;
        await new Promise((resolve) => { wakeConsumer = resolve; });
      }
      if (failure) throw failure;
    } finally {
      if (!finished) {
        controller.abort();
        if (wakeProducer) wakeProducer();
        await producer;
      }
      if (outer) outer.removeEventListener('abort', onAbort);
    }
  }

  /**
   * The section as RGBA pixels, top row first: { data, width, height, rows, error }.
   * `rows` counts the rows delivered; `error` is the filter's failure when
   * the rows are damaged (the pixels hold what was decoded).
   */
  async toRGBA(options = {}) {
    const data = new Uint8ClampedArray(this.width * this.height * 4);
    const stride = this.width * 4;
    let rows = 0;
    const r = await this._consume({
      ...options,
      mode: MODE_RGBA,
      onRow: (bytes, y) => {
        if (y >= 0 && y < this.height) data.set(bytes, y * stride);
        rows++;
        if (options.onRows) options.onRows(bytes, y);
      },
    });
    return { data, width: this.width, height: this.height, rows, error: r.error };
  }

  /** An ImageData for a canvas (where ImageData exists; else what toRGBA gives). */
  async toImageData(options = {}) {
    const r = await this.toRGBA(options);
    if (typeof ImageData !== 'function') return r;
    const image = new ImageData(r.data, r.width, r.height);
    image.rows = r.rows;
    image.error = r.error;
    return image;
  }
}
