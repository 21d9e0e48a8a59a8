// The WebAssembly module in Node on tjbench's files, against the native
// filter's times tjbench wrote with --cases (`make bench` runs both):
// target within 2x of native for the LZW, fax and JPEG cases, and the
// module's memory for a 10000 x 10000 LZW image below 64 MiB.
//
//   node web/bench/bench.mjs CASES.tsv [--runs N] [--only TEXT]
//   node web/bench/bench.mjs --memory FILE     (one decode; prints the module's memory)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

import { init, open } from '../tjfilter.js';

const TARGET = 2.0;
const MEMORY_LIMIT = 64 * 1024 * 1024;
const GROUPS = ['fax', 'lzw', 'jpeg'];

// One whole decode as the native bench host does it: every section, every
// row copied into one image buffer.
let image = new Uint8Array(0);
async function decode(bytes) {
  const doc = await open(bytes);
  for await (const s of doc) {
    const need = s.rowBytes * s.height;
    if (image.length < need) image = new Uint8Array(need);
    let at = 0;
    await s.forEachRow((row) => { image.set(row, at); at += row.length; }, { batchRows: 1 << 20 });
  }
  doc.close();
}

// CPU seconds per decode (user and system, of the process: the decode runs
// on its one thread), so that other work on a shared machine counts as
// little as in tjbench's thread CPU times.
async function seconds(fn, repeats) {
  const t0 = process.cpuUsage();
  for (let i = 0; i < repeats; i++) await fn();
  const t = process.cpuUsage(t0);
  return (t.user + t.system) / 1e6 / repeats;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const mib = (n) => `${(n / 1048576).toFixed(2)} MiB`;

async function main(argv) {
  if (argv[0] === '--memory') {
    await decode(fs.readFileSync(argv[1]));
    console.log((await init()).memoryBytes);
    return 0;
  }
  const casesFile = argv[0];
  let runs = 5;
  let only = '';
  for (let i = 1; i < argv.length; i++) {
    if (argv[i] === '--runs') runs = Math.max(1, Number(argv[++i]));
    else if (argv[i] === '--only') only = argv[++i];
  }
  if (!casesFile || !fs.existsSync(casesFile)) {
    console.error('usage: bench.mjs CASES.tsv [--runs N] [--only TEXT] (tjbench --cases writes it)');
    return 2;
  }
  const cases = fs.readFileSync(casesFile, 'utf8').trim().split('\n').filter(Boolean).map((l) => {
    const [group, name, path, width, height, native] = l.split('\t');
    return { group, name, path, width: Number(width), height: Number(height), native: Number(native) };
  });
  console.log(`\nWebAssembly module in Node ${process.version} against the native filter (tjbench's times); ` +
    `ratio: module time / native time, target <= ${TARGET} for ${GROUPS.join(', ')}`);
  console.log('| case | pixels | native MP/s | module MP/s | ratio | target | met |');
  console.log('|---|---|---:|---:|---:|---|---|');
  let held = 0;
  const missed = [];
  for (const c of cases) {
    if (!GROUPS.includes(c.group)) continue;
    if (only && !c.name.includes(only) && !c.group.includes(only)) continue;
    const bytes = fs.readFileSync(c.path);
    await decode(bytes);
    const once = await seconds(() => decode(bytes), 1);
    const repeats = once >= 0.02 ? 1 : Math.ceil(0.02 / Math.max(once, 1e-6));
    const samples = [];
    for (let i = 0; i < runs; i++) samples.push(await seconds(() => decode(bytes), repeats));
    const t = median(samples);
    const mp = (c.width * c.height) / 1e6;
    const ratio = t / c.native;
    const met = ratio <= TARGET;
    if (met) held++;
    else missed.push(c.name);
    console.log(`| ${c.name} | ${c.width}x${c.height} | ${(mp / c.native).toFixed(1)} | ${(mp / t).toFixed(1)} | ` +
      `${ratio.toFixed(2)} | <= ${TARGET} | ${met ? 'yes' : 'NO'} |`);
  }
  // Memory: the module's memory after one decode of the 10000 x 10000 RGB
  // LZW images, each in a fresh process (the memory only grows).
  const large = cases.filter((c) => c.group === 'growth' && c.width >= 10000 && /rgb lzw/.test(c.name) && !/tile|plane/.test(c.name));
  if (large.length) {
    console.log('\n| case | module memory | limit | met |');
    console.log('|---|---:|---|---|');
  }
  for (const c of large) {
    const bytes = Number(execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--memory', c.path], { encoding: 'utf8' }).trim());
    const met = bytes < MEMORY_LIMIT;
    if (met) held++;
    else missed.push(`${c.name} (memory)`);
    console.log(`| ${c.name} | ${mib(bytes)} | < ${mib(MEMORY_LIMIT)} | ${met ? 'yes' : 'NO'} |`);
  }
  console.log(`\nmodule: ${held} of ${held + missed.length} targets held${missed.length ? '; not held: ' + missed.join(', ') : ''}`);
  return 0;
}

process.exitCode = await main(process.argv.slice(2));
