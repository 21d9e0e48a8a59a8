// Compiled (not run) by the API suite against tjfilter.d.ts: the uses the
// package README shows must type-check.
import { open, init, Section, TjfilterError, type Position, type RgbaImage } from '../tjfilter.js';

export async function show(file: Blob, canvas: { getContext(kind: '2d'): { putImageData(i: ImageData, x: number, y: number): void } }) {
  await init();
  const doc = await open(file, { type: 'tiff' });
  for await (const page of doc) {
    const image = await page.toImageData({ onProgress: (done: number, total: number) => void (done / total) });
    canvas.getContext('2d').putImageData(image, 0, 0);
    if (image.error) console.log(image.error.status, image.error.text);
  }
  const first: Section | null = await doc.section(0);
  if (!first) return;
  const controller = new AbortController();
  for await (const row of first.rows({ signal: controller.signal, batchRows: 16 })) {
    const bytes: Uint8Array = row;
    void bytes;
  }
  const here: Position = first.tell();
  const again: Section = await doc.seek(here);
  const rgba: RgbaImage = await again.toRGBA();
  const pixels: Uint8ClampedArray = rgba.data;
  void pixels;
  const palette: Array<[number, number, number]> | null = first.palette;
  void palette;
  await first.forEachRow((row, y) => void (row[0] + y), { rgba: true });
  try {
    await open(new Uint8Array(4));
  } catch (e) {
    if (e instanceof TjfilterError) console.log(e.status, e.text, e.message);
  }
  doc.close();
}
