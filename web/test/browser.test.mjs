// The viewer page in headless Chromium (Debian's, driven by playwright-core):
// files picked into it are drawn on the canvas with the pixels tjconvert
// writes, pages turn with the keyboard, damage shows the filter's message.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { firstDifference, makeFixtures, missing, webDir } from './support.mjs';

// The package folder served as its README says: python3 -m http.server in
// web/ (on a free loopback port).
function serve(dir) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1'], { cwd: dir, stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve({ server, port: Number(m[1]) });
    });
    server.on('exit', (code) => reject(new Error(`http.server exited with ${code}`)));
  });
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

const why = missing();

describe('viewer page in Chromium', { skip: why || false }, () => {
  let fx, server, context, page, base, profile;

  before(async () => {
    fx = makeFixtures();
    const served = await serve(webDir);
    server = served.server;
    base = `http://127.0.0.1:${served.port}`;
    const { chromium } = await import('playwright-core');
    // A new empty profile; Playwright passes --no-sandbox itself.
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tjweb-profile-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath(),
      headless: true,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => { throw e; });
    await page.goto(`${base}/viewer.html`);
  });

  after(async () => {
    if (context) await context.close();
    for (const dir of [profile, fx && fx.dir]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
    if (server) {
      server.removeAllListeners('exit');
      server.kill();
    }
  });

  // Waits until page `index` of the file is drawn (or the open failed).
  async function shown(index) {
    await page.waitForFunction((i) => {
      const s = document.getElementById('status');
      return s.dataset.state === 'failed' || (s.dataset.state === 'done' && s.dataset.page === String(i));
    }, index, { timeout: 30000 });
    return page.evaluate(() => {
      const s = document.getElementById('status');
      return { state: s.dataset.state, error: s.dataset.error, text: s.textContent };
    });
  }

  async function pick(file) {
    await page.setInputFiles('#file', file);
    return shown(0);
  }

  async function canvasPixels() {
    const { width, height, b64 } = await page.evaluate(() => {
      const c = document.getElementById('page');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let s = '';
      for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
      return { width: c.width, height: c.height, b64: btoa(s) };
    });
    return { width, height, data: new Uint8ClampedArray(Buffer.from(b64, 'base64')) };
  }

  it('draws each fixture and sample file as tjconvert writes it', async () => {
    for (const f of [...fx.files, ...fx.samples]) {
      if (path.basename(f) === 'damaged.tif') continue;
      const st = await pick(f);
      assert.equal(st.state, 'done', `${f}: ${st.text}`);
      assert.equal(st.error, '', `${f}: ${st.text}`);
      assert.equal(firstDifference(await canvasPixels(), fx.expected(f)[0]), null, f);
    }
  });

  it('pages through a multi-page fax with the keyboard and lists its pages as thumbnails', async () => {
    const f = path.join(fx.dir, 'fax-pages.tif');
    const want = fx.expected(f);
    await pick(f);
    await page.waitForFunction(() => document.querySelectorAll('#thumbs figure canvas').length === 3 &&
      document.getElementById('pageLabel').textContent === 'page 1 of 3');
    await page.keyboard.press('PageDown');
    assert.equal((await shown(1)).state, 'done');
    assert.equal(firstDifference(await canvasPixels(), want[1]), null);
    await page.keyboard.press('End');
    await shown(2);
    assert.equal(firstDifference(await canvasPixels(), want[2]), null);
    await page.keyboard.press('Home');
    await shown(0);
    assert.equal(firstDifference(await canvasPixels(), want[0]), null);
    // A click on a thumbnail shows its page.
    await page.click('#thumbs figure[data-index="1"]');
    await shown(1);
    assert.equal(firstDifference(await canvasPixels(), want[1]), null);
  });

  it('draws the page band by band as its rows arrive', async () => {
    await page.evaluate(() => {
      const put = CanvasRenderingContext2D.prototype.putImageData;
      window.bands = [];
      CanvasRenderingContext2D.prototype.putImageData = function (image, x, y) {
        if (this.canvas.id === 'page') window.bands.push([y, image.height]);
        return put.apply(this, arguments);
      };
    });
    await pick(path.join(fx.dir, 'fax-pages.tif'));
    const bands = await page.evaluate(() => window.bands);
    // 300 RGBA rows of 864 pixels come in batches of about 256 KiB.
    assert.ok(bands.length >= 3, JSON.stringify(bands));
    let next = 0;
    for (const [y, rows] of bands) {
      assert.equal(y, next);
      next += rows;
    }
    assert.equal(next, 300);
  });

  it('zooms to fit and to actual size', async () => {
    await pick(path.join(fx.dir, 'fax-pages.tif'));
    await page.setViewportSize({ width: 600, height: 400 });
    await page.keyboard.press('1');
    assert.equal(await page.evaluate(() => document.getElementById('page').style.width), '864px');
    await page.keyboard.press('f');
    const fitted = await page.evaluate(() => {
      const c = document.getElementById('page').getBoundingClientRect();
      const s = document.getElementById('stage').getBoundingClientRect();
      return c.width <= s.width && c.height <= s.height && c.width > 0;
    });
    assert.ok(fitted);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('shows the filter\'s message for a damaged file and the rows before the damage', async () => {
    const st = await pick(path.join(fx.dir, 'damaged.tif'));
    assert.equal(st.error, '1004');
    assert.match(st.text, /status 1004 \(a strip or tile cut short by the end of the file/);
    assert.equal(firstDifference(await canvasPixels(), fx.expected(path.join(fx.dir, 'lzw-strips.tif'))[0], 16), null);
  });

  it('says why a file that is no TIFF or JFIF does not open', async () => {
    const f = path.join(fx.dir, 'notes.txt');
    fs.writeFileSync(f, 'not an image');
    const st = await pick(f);
    assert.equal(st.state, 'failed');
    assert.equal(st.error, '-2');
    assert.match(st.text, /not a TIFF or JFIF file/);
  });
});
