// The JavaScript API in Node against the WebAssembly module: the pixels
// equal what tjconvert writes for the same files, and the parts a viewer
// leans on (Blob reads, errors, positions, cancel, progress) work.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { missing, makeFixtures, firstDifference, readPnm, webDir } from './support.mjs';

const why = missing();
const { open, TjfilterError } = why ? {} : await import('../tjfilter.js');

describe('tjfilter module in Node', { skip: why || false }, () => {
  let fx;
  before(() => { fx = makeFixtures(); });
  after(() => fs.rmSync(fx.dir, { recursive: true, force: true }));
  const file = (name) => path.join(fx.dir, name);
  const bytesOf = (name) => fs.readFileSync(file(name));

  it('gives every section the pixels tjconvert writes, for each fixture and sample file', async () => {
    for (const f of [...fx.files, ...fx.samples]) {
      if (path.basename(f) === 'damaged.tif') continue;
      const want = fx.expected(f);
      assert.ok(want.length > 0, `tjconvert wrote nothing for ${f}`);
      const doc = await open(fs.readFileSync(f));
      const sections = await doc.sections();
      assert.equal(sections.length, want.length, `${f}: sections`);
      for (const [i, s] of sections.entries()) {
        const got = await s.toRGBA();
        assert.equal(got.error, null, `${f} section ${i + 1}`);
        assert.equal(got.rows, s.height);
        assert.equal(firstDifference(got, want[i]), null, `${f} section ${i + 1}`);
      }
      doc.close();
    }
  });

  it('describes sections: size, kind, depth, resolution, palette', async () => {
    const table = [
      ['fax-pages.tif', 0, { width: 864, height: 300, kind: 'bilevel', depth: 1, x: 100 }],
      ['fax-pages.tif', 2, { width: 864, height: 380, kind: 'bilevel', depth: 1, x: 100 }],
      ['palette.tif', 0, { width: 90, height: 60, kind: 'palette', depth: 8, x: 72 }],
      ['deflate.tif', 0, { width: 120, height: 80, kind: 'grey', depth: 8, x: 150 }],
      ['cmyk.tif', 0, { width: 70, height: 50, kind: 'rgb', depth: 24, x: 72 }],
      ['jpeg-progressive.jpg', 0, { width: 160, height: 120, kind: 'rgb', depth: 24, x: 72 }],
    ];
    for (const [name, index, want] of table) {
      const doc = await open(bytesOf(name));
      const s = await doc.section(index);
      assert.deepEqual({ width: s.width, height: s.height, kind: s.kind, depth: s.depth, x: s.resolution.x },
        want, `${name} section ${index + 1}`);
      if (s.kind === 'palette') {
        assert.equal(s.palette.length, 256);
        assert.deepEqual(s.palette[3], [3, 21, 252]);
      } else {
        assert.equal(s.palette, null);
      }
      doc.close();
    }
  });

  it('detects the file type as the filter reads it, and refuses other files with a status', async () => {
    const table = [['fax-pages.tif', 'tiff'], ['jpeg-baseline.jpg', 'jfif']];
    for (const [name, type] of table) {
      const doc = await open(bytesOf(name));
      assert.equal(doc.type, type);
      doc.close();
    }
    const eps = await open(fs.readFileSync(path.join(fx.samples[0], '..', 'preview.eps')));
    assert.equal(eps.type, 'tiff-behind-header');
    eps.close();
    await assert.rejects(open(new TextEncoder().encode('not an image at all')),
      (e) => e instanceof TjfilterError && e.status === -2 && /not a TIFF or JFIF/.test(e.message));
  });

  it('reports a file whose directory cannot be read with the filter\'s status and text', async () => {
    const doc = await open(bytesOf('rgb-lzw.tif').subarray(0, 6));
    const s = await doc.section(0);
    const got = await s.toRGBA();
    assert.ok(got.error instanceof TjfilterError);
    assert.equal(got.error.status, -1);
    assert.equal(got.error.text, 'a read of the file failed, or the directory is refused');
    assert.equal(s.error, got.error);
    assert.equal(await doc.section(1), null);
    doc.close();
  });

  it('decodes a damaged file as far as it goes and names the damage', async () => {
    const whole = fx.expected(file('lzw-strips.tif'))[0];
    const doc = await open(bytesOf('damaged.tif'));
    const s = await doc.section(0);
    const got = await s.toRGBA();
    assert.equal(got.error.status, 1004);
    assert.match(got.error.message, /status 1004 \(a strip or tile cut short by the end of the file/);
    // Every strip before the cut one is exact: the cut lies past 16 rows.
    assert.equal(firstDifference(got, whole, 16), null);
    assert.equal(got.rows, s.height);
    doc.close();
  });

  it('reads a Blob in pieces and a typed array inside a larger buffer, as the bytes', async () => {
    const bytes = bytesOf('fax-pages.tif');
    const want = fx.expected(file('fax-pages.tif'));
    const padded = new Uint8Array(bytes.length + 100);
    padded.set(bytes, 37);
    for (const input of [new Blob([bytes]), padded.subarray(37, 37 + bytes.length), bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)]) {
      const doc = await open(input);
      const sections = await doc.sections();
      assert.equal(sections.length, 3);
      for (const [i, s] of sections.entries()) assert.equal(firstDifference(await s.toRGBA(), want[i]), null);
      doc.close();
    }
  });

  it('reads a large Blob in pieces: the module\'s memory stays far below the file\'s size', async () => {
    const bytes = bytesOf('rgb-lzw.tif');
    const pad = new Uint8Array(16 << 20);
    const blob = new Blob([bytes, pad, pad, pad, pad]);
    const doc = await open(blob);
    const got = await (await doc.section(0)).toRGBA();
    assert.equal(firstDifference(got, fx.expected(file('rgb-lzw.tif'))[0]), null);
    assert.ok(blob.size > 64 << 20);
    assert.ok(doc.moduleMemory <= 16 << 20, `module memory ${doc.moduleMemory}`);
    doc.close();
  });

  it('reads a BigTIFF whose directory and strip lie past 4 GiB through a { size, read } reader', async () => {
    // A sparse file of 5 GiB and a little: header, then at 5 GiB one
    // directory of a 16 x 8 grey image and its strip; zeros elsewhere.
    const G5 = 5 * 2 ** 30;
    const parts = new Map();
    const header = new DataView(new ArrayBuffer(16));
    header.setUint16(0, 0x4949, true);
    header.setUint16(2, 43, true);
    header.setUint16(4, 8, true);
    header.setBigUint64(8, BigInt(G5), true);
    parts.set(0, new Uint8Array(header.buffer));
    const entries = [[256, 3, 16], [257, 3, 8], [258, 3, 8], [259, 3, 1], [262, 3, 1],
      [273, 16, G5 + 4096], [277, 3, 1], [278, 3, 8], [279, 4, 128]];
    const ifd = new DataView(new ArrayBuffer(8 + 20 * entries.length + 8));
    ifd.setBigUint64(0, BigInt(entries.length), true);
    entries.forEach(([tag, type, value], i) => {
      ifd.setUint16(8 + 20 * i, tag, true);
      ifd.setUint16(10 + 20 * i, type, true);
      ifd.setBigUint64(12 + 20 * i, 1n, true);
      ifd.setBigUint64(20 + 20 * i, BigInt(value), true);
    });
    parts.set(G5, new Uint8Array(ifd.buffer));
    const strip = new Uint8Array(128).map((_, i) => (i % 16) * 16 + (i >> 4));
    parts.set(G5 + 4096, strip);
    const size = G5 + 8192;
    const reader = {
      size,
      read(offset, length) {
        const out = new Uint8Array(Math.min(length, 1 << 20));
        for (const [at, bytes] of parts) {
          const from = Math.max(at, offset), to = Math.min(at + bytes.length, offset + out.length);
          if (from < to) out.set(bytes.subarray(from - at, to - at), from - offset);
        }
        return out;
      },
    };
    const doc = await open(reader);
    const s = await doc.section(0);
    assert.deepEqual([s.width, s.height, s.kind], [16, 8, 'grey']);
    const rows = [];
    for await (const row of s.rows()) rows.push(...row);
    assert.deepEqual(rows, Array.from(strip));
    assert.equal(s.error, null);
    doc.close();
  });

  it('gives rows in the filter\'s layout: packed bilevel rows, 1 for black with WhiteIsZero', async () => {
    const pbm = fs.readFileSync(path.join(fx.dir, 'expected', 'fax-pages-2.pbm'));
    const want = readPnm(pbm);
    const doc = await open(bytesOf('fax-pages.tif'));
    const s = await doc.section(1);
    assert.equal(s.whiteIsZero, true);
    let y = 0;
    for await (const row of s.rows()) {
      assert.equal(row.length, 108);
      for (let x = 0; x < s.width; x++) {
        const white = ((row[x >> 3] >> (7 - (x & 7))) & 1) ^ 1;
        assert.equal(white ? 255 : 0, want.data[(y * s.width + x) * 4], `row ${y} x ${x}`);
      }
      y++;
    }
    assert.equal(y, s.height);
    doc.close();
  });

  it('returns to a saved position: a row band and a page, without decoding from the start', async () => {
    const want = fx.expected(file('fax-pages.tif'));
    const doc = await open(bytesOf('fax-pages.tif'));
    const first = await doc.section(0);
    // Leave the first page after 100 rows and take its position.
    let n = 0;
    for await (const row of first.rows({ batchRows: 20 })) {
      void row;
      if (++n === 100) break;
    }
    const band = first.tell();
    assert.equal(band.row, 100);
    const third = await doc.section(2);
    const page3 = third.tell();
    await third.toRGBA();
    // Back to row 100 of page 1.
    const s = await doc.seek(band);
    assert.equal(s, first);
    const rows = [];
    await s.forEachRow((row, y) => rows.push([y, row.slice()]), { rgba: true });
    assert.equal(rows[0][0], 100);
    assert.equal(rows.length, first.height - 100);
    for (const [y, row] of rows) {
      assert.deepEqual(Array.from(row), Array.from(want[0].data.subarray(y * 864 * 4, (y + 1) * 864 * 4)), `row ${y}`);
    }
    // And to page 3 from a fresh document: its position alone gets there.
    const other = await open(bytesOf('fax-pages.tif'));
    await other.sections();
    const again = await other.seek(page3);
    assert.equal(firstDifference(await again.toRGBA(), want[2]), null);
    other.close();
    doc.close();
  });

  it('reports progress as rows done of rows, and cancels a decode at a row', async () => {
    const doc = await open(bytesOf('fax-pages.tif'));
    const s = await doc.section(0);
    const seen = [];
    await s.toRGBA({ onProgress: (done, total) => seen.push([done, total]), batchRows: 64 });
    assert.deepEqual(seen.map((p) => p[0]), [64, 128, 192, 256, 300]);
    assert.ok(seen.every((p) => p[1] === 300));

    const controller = new AbortController();
    let rows = 0;
    await assert.rejects(s.forEachRow(() => { if (++rows === 10) controller.abort(); },
      { signal: controller.signal, batchRows: 50 }), (e) => e.name === 'AbortError');
    // The break after row 10 ended the read: the rest of the batch was not decoded.
    assert.equal(rows, 10);
    assert.equal(s.tell().row, 10);
    doc.close();
  });

  const tsc = path.join(webDir, 'node_modules', 'typescript', 'bin', 'tsc');
  it('has TypeScript declarations that type-check the uses its README shows', { skip: !fs.existsSync(tsc) && 'typescript not installed (make web-deps)' }, () => {
    execFileSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
      '--moduleResolution', 'nodenext', '--lib', 'es2022,dom,dom.asynciterable',
      path.join(webDir, 'test', 'types-example.ts')], { stdio: 'pipe' });
  });
});
