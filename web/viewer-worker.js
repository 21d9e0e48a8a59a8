// The viewer's decoding side, in a module Worker: opens the file with
// tjfilter, sends the shown page's rows in bands as they are decoded, and
// walks the other pages for their thumbnails while no page is being shown.
import { open } from './tjfilter.js';

const THUMB_WIDTH = 120;
let doc = null;
let generation = 0;        // bumped by every open: work of an older file stops
let show = null;           // { index, controller, done: Promise }

const post = (message, transfer) => self.postMessage(message, transfer || []);

function describe(s) {
  return {
    index: s.index, width: s.width, height: s.height, kind: s.kind, depth: s.depth,
    resolution: s.resolution, error: s.error && errorOf(s.error),
  };
}

function errorOf(e) {
  return { status: e.status === undefined ? null : e.status, message: e.message };
}

// Rows of a batch, gathered into one band of consecutive rows.
class Bands {
  constructor(width, send) {
    this.width = width;
    this.send = send;
    this.rows = [];
  }
  add(row, y) {
    const last = this.rows[this.rows.length - 1];
    if (last && Math.abs(last.y - y) !== 1) this.flush();
    this.rows.push({ y, bytes: row.slice() });
  }
  flush() {
    if (!this.rows.length) return;
    const ys = this.rows.map((r) => r.y);
    const top = Math.min(...ys);
    const stride = this.width * 4;
    const data = new Uint8ClampedArray(this.rows.length * stride);
    for (const r of this.rows) data.set(r.bytes, (r.y - top) * stride);
    this.send(top, this.rows.length, data);
    this.rows = [];
  }
}

// Box-filtered thumbnail made from RGBA rows as they arrive.
class Thumb {
  constructor(width, height) {
    this.w = Math.max(1, Math.min(THUMB_WIDTH, width));
    this.h = Math.max(1, Math.round((height * this.w) / Math.max(1, width)));
    this.width = width;
    this.height = height;
    this.sums = new Float64Array(this.w * this.h * 3);
    this.counts = new Uint32Array(this.w * this.h);
  }
  add(row, y) {
    const ty = Math.min(this.h - 1, Math.floor((y * this.h) / this.height));
    for (let x = 0; x < this.width; x++) {
      const t = ty * this.w + Math.min(this.w - 1, Math.floor((x * this.w) / this.width));
      this.sums[3 * t] += row[4 * x];
      this.sums[3 * t + 1] += row[4 * x + 1];
      this.sums[3 * t + 2] += row[4 * x + 2];
      this.counts[t]++;
    }
  }
  image() {
    const data = new Uint8ClampedArray(this.w * this.h * 4);
    for (let t = 0; t < this.counts.length; t++) {
      const n = this.counts[t];
      // Rows never delivered stay light grey.
      for (let c = 0; c < 3; c++) data[4 * t + c] = n ? Math.round(this.sums[3 * t + c] / n) : 224;
      data[4 * t + 3] = 255;
    }
    return data;
  }
}

async function decodeSection(s, { bands, thumb, signal, progress }) {
  if (!s.start) return { rows: 0, error: s.error };
  s.seek(s.start);
  return s.forEachRow((row, y) => {
    if (bands) bands.add(row, y);
    if (thumb) thumb.add(row, y);
  }, {
    rgba: true,
    signal,
    onProgress: (done, total) => {
      if (bands) bands.flush();
      if (progress) progress(done, total);
    },
  });
}

function sendThumb(s, thumb) {
  const data = thumb.image();
  post({ type: 'thumb', index: s.index, width: thumb.w, height: thumb.h, data }, [data.buffer]);
}

const thumbsMade = new Set();

async function showPage(index, gen) {
  if (show) {
    show.controller.abort();
    await show.done.catch(() => {});
  }
  if (gen !== generation) return;
  const controller = new AbortController();
  let finish;
  show = { index, controller, done: new Promise((resolve) => { finish = resolve; }) };
  try {
    const s = await doc.section(index);
    if (!s || gen !== generation) return;
    post({ type: 'page', page: describe(s) });
    post({ type: 'begin', index, width: s.width, height: s.height });
    const bands = new Bands(s.width, (y, rows, data) =>
      post({ type: 'rows', index, y, rows, width: s.width, data }, [data.buffer]));
    const thumb = thumbsMade.has(index) ? null : new Thumb(s.width, s.height);
    const r = await decodeSection(s, {
      bands, thumb, signal: controller.signal,
      progress: (done, total) => post({ type: 'progress', index, done, total }),
    });
    bands.flush();
    if (thumb) {
      thumbsMade.add(index);
      sendThumb(s, thumb);
    }
    post({ type: 'done', index, rows: r.rows, error: r.error && errorOf(r.error) });
  } catch (e) {
    if (e.name !== 'AbortError' && gen === generation) post({ type: 'done', index, rows: 0, error: errorOf(e) });
  } finally {
    finish();
    if (show && show.controller === controller) show = null;
  }
}

// Every page's description and thumbnail, one after another, yielding to
// the shown page.
async function walk(gen) {
  for (let index = 0; gen === generation; index++) {
    while (show) await show.done;
    if (gen !== generation) return;
    let s;
    try {
      s = await doc.section(index);
    } catch (e) {
      post({ type: 'walkFailed', error: errorOf(e) });
      return;
    }
    if (!s) break;
    post({ type: 'page', page: describe(s) });
    if (thumbsMade.has(index)) continue;
    const thumb = new Thumb(s.width, s.height);
    try {
      await decodeSection(s, { thumb });
    } catch (e) {
      if (e.name === 'AbortError') return;
    }
    if (gen !== generation) return;
    thumbsMade.add(index);
    sendThumb(s, thumb);
    post({ type: 'page', page: describe(s) });
  }
  if (gen === generation) post({ type: 'pages', count: doc.knownSections.length });
}

self.onmessage = async ({ data: m }) => {
  if (m.type === 'open') {
    const gen = ++generation;
    if (show) show.controller.abort();
    if (doc) doc.close();
    doc = null;
    thumbsMade.clear();
    try {
      doc = await open(m.file);
    } catch (e) {
      post({ type: 'failed', error: errorOf(e) });
      return;
    }
    if (gen !== generation) return;
    post({ type: 'opened', fileType: doc.fileType, fileKind: doc.type, typeName: doc.typeName });
    await showPage(0, gen);
    walk(gen);
  } else if (m.type === 'show' && doc) {
    showPage(m.index, generation);
  }
};
