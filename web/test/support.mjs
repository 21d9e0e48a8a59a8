// What the web package's tests share: the fixture files (written by the
// native build's make_samples --web) and the pixels tjconvert writes for them.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const rootDir = path.resolve(webDir, '..');
export const buildDir = path.resolve(process.env.TJ_BUILD_DIR || path.join(rootDir, 'build'));
const tool = (name) => path.join(buildDir, 'bin', name);

// Why the suite cannot run here, or null.
export function missing() {
  if (!fs.existsSync(path.join(webDir, 'tjfilter.wasm'))) return 'web/tjfilter.wasm is not built (make wasm)';
  for (const t of ['make_samples', 'tjconvert']) {
    if (!fs.existsSync(tool(t))) return `${tool(t)} is not built`;
  }
  return null;
}

// The fixtures, each with the sections tjconvert writes ({width, height,
// data} as RGBA, null for a section it does not write).
export function makeFixtures() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tjweb-'));
  execFileSync(tool('make_samples'), ['--web', dir]);
  const out = path.join(dir, 'expected');
  fs.mkdirSync(out);
  const files = fs.readdirSync(dir).filter((f) => /\.(tif|jpg)$/.test(f)).sort();
  const samples = fs.readdirSync(path.join(rootDir, 'samples')).map((f) => path.join(rootDir, 'samples', f));
  const all = [...files.map((f) => path.join(dir, f)), ...samples];
  try {
    execFileSync(tool('tjconvert'), ['--format', 'pnm', '-j', '1', '--quiet', '-o', out, ...all], { stdio: 'pipe' });
  } catch {
    // A damaged file fails; what it writes is still there.
  }
  const expected = (file) => {
    const stem = path.basename(file).replace(/\.[^.]*$/, '');
    const sections = [];
    for (let n = 1; ; n++) {
      const found = ['pbm', 'pgm', 'ppm'].map((e) => path.join(out, `${stem}-${n}.${e}`)).find((p) => fs.existsSync(p));
      if (!found) break;
      sections.push(readPnm(fs.readFileSync(found)));
    }
    return sections;
  };
  return { dir, files: files.map((f) => path.join(dir, f)), samples, expected };
}

// A PBM (1 for black), PGM or PPM image as RGBA.
export function readPnm(bytes) {
  let at = 0;
  const token = () => {
    while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
    let s = '';
    while (!/\s/.test(String.fromCharCode(bytes[at]))) s += String.fromCharCode(bytes[at++]);
    return s;
  };
  const magic = token();
  const width = Number(token());
  const height = Number(token());
  const max = magic === 'P4' ? 1 : Number(token());
  at++;
  if (max !== 1 && max !== 255) throw new Error('unexpected PNM maximum ' + max);
  const data = new Uint8ClampedArray(width * height * 4);
  const rowBytes = Math.ceil(width / 8);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4;
      if (magic === 'P4') {
        const v = (bytes[at + y * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1 ? 0 : 255;
        data[o] = data[o + 1] = data[o + 2] = v;
      } else if (magic === 'P5') {
        data[o] = data[o + 1] = data[o + 2] = bytes[at + y * width + x];
      } else {
        const i = at + (y * width + x) * 3;
        data[o] = bytes[i];
        data[o + 1] = bytes[i + 1];
        data[o + 2] = bytes[i + 2];
      }
      data[o + 3] = 255;
    }
  }
  return { width, height, data };
}

// The first pixel where two RGBA images differ, as text, or null.
export function firstDifference(got, want, rows = want.height) {
  if (got.width !== want.width || got.height !== want.height) {
    return `size ${got.width}x${got.height}, expected ${want.width}x${want.height}`;
  }
  const n = rows * want.width * 4;
  for (let i = 0; i < n; i++) {
    if (got.data[i] !== want.data[i]) {
      const p = i >> 2;
      return `pixel (${p % want.width}, ${Math.floor(p / want.width)}) channel ${i & 3}: ${got.data[i]}, expected ${want.data[i]}`;
    }
  }
  return null;
}
