// The pixels of a page's screenshot, read by the browser itself (its PNG decoder and canvas), for
// the browser checks: colours at points, and where a colour lies. Colours are [r, g, b].
import { Page } from 'playwright-core';

export const hexOf = (rgb: number[]): string => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
export const rgbOf = (hex: string): number[] => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
/** The sum of the three channels' differences. */
export const colourDistance = (a: number[], b: number[]): number => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);

export interface ColourBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/**
 * Reads a PNG screenshot in the page: the colour at each point (in the screenshot's pixels), and
 * for each colour of `find` the bounding box of the pixels within `tolerance` of it (null when none).
 */
export async function screenshotPixels(page: Page, png: Buffer, points: [number, number][], find: number[][] = [], tolerance = 0): Promise<{ colours: number[][]; boxes: (ColourBox | null)[] }> {
  return page.evaluate(async ({ data, points, find, tolerance }) => {
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
    context.drawImage(image, 0, 0);
    const all = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const at = (x: number, y: number): number[] => {
      const px = Math.min(canvas.width - 1, Math.max(0, Math.floor(x)));
      const py = Math.min(canvas.height - 1, Math.max(0, Math.floor(y)));
      const i = (py * canvas.width + px) * 4;
      return [all[i], all[i + 1], all[i + 2]];
    };
    const boxes = find.map((want) => {
      let minX = Infinity, minY = Infinity, maxX = -1, maxY = -1;
      for (let y = 0; y < canvas.height; ++y) {
        for (let x = 0; x < canvas.width; ++x) {
          const i = (y * canvas.width + x) * 4;
          if (Math.abs(all[i] - want[0]) + Math.abs(all[i + 1] - want[1]) + Math.abs(all[i + 2] - want[2]) > tolerance) continue;
          minX = Math.min(minX, x); maxX = Math.max(maxX, x); minY = Math.min(minY, y); maxY = Math.max(maxY, y);
        }
      }
      return maxX < 0 ? null : { x: minX, y: minY, w: maxX - minX + 1, h: maxY - minY + 1 };
    });
    return { colours: points.map(([x, y]) => at(x, y)), boxes };
  }, { data: png.toString('base64'), points, find, tolerance });
}
