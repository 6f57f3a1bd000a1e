import { Rect } from './protocol.js';

/** A box in the pixels of the element that shows the video, from its top-left corner. */
export interface PixelBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** CSS object-fit. */
export type ObjectFit = 'contain' | 'fill' | 'cover' | 'none' | 'scale-down';

/**
 * How the picture is shown: the element's displayed (content-box) size, the video's own size (the
 * canvas, or the stream's scaled copy of it) and the CSS object-fit and object-position the
 * element uses. A <video> element letterboxes ("contain", centred) by default. `none` and
 * `scale-down` show the picture at its own size, so there the video's size in pixels matters, not
 * only its aspect.
 */
export interface VideoView {
  elementWidth: number;
  elementHeight: number;
  videoWidth: number;
  videoHeight: number;
  fit?: ObjectFit;
  /** Where a picture smaller or larger than the element lies, as CSS object-position in
   * fractions of the free space: 0 left/top, 0.5 centred (the default), 1 right/bottom; or a
   * CSS pixel offset from the left/top edge. */
  position?: { x: AxisPosition; y: AxisPosition };
}

/** One axis of object-position: a fraction of the free space, or CSS pixels from the start. */
export type AxisPosition = { fraction: number } | { pixels: number };

function place(free: number, at: AxisPosition | undefined): number {
  if (!at) return free / 2;
  return 'pixels' in at ? at.pixels : free * at.fraction;
}

/** Where the video's picture lies in the element, by CSS object-fit and object-position. */
export function pictureBox(view: VideoView): PixelBox {
  const { elementWidth, elementHeight, videoWidth, videoHeight } = view;
  const fit = view.fit ?? 'contain';
  if (fit === 'fill' || videoWidth <= 0 || videoHeight <= 0) {
    return { left: 0, top: 0, width: elementWidth, height: elementHeight };
  }
  const scaleX = elementWidth / videoWidth;
  const scaleY = elementHeight / videoHeight;
  const contain = Math.min(scaleX, scaleY);
  const scale = fit === 'contain' ? contain : fit === 'cover' ? Math.max(scaleX, scaleY) : fit === 'none' ? 1 : Math.min(1, contain);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  return { left: place(elementWidth - width, view.position?.x), top: place(elementHeight - height, view.position?.y), width, height };
}

/**
 * Reads one axis of a computed CSS object-position ("50%", "12px", or a calc() of both, which the
 * browser gives as "calc(50% + 12px)"); undefined for what cannot be read, which means centred.
 */
export function parseAxisPosition(text: string, free: number): AxisPosition | undefined {
  const value = text.trim();
  const percent = /^(-?[\d.]+)%$/.exec(value);
  if (percent) return { fraction: Number(percent[1]) / 100 };
  const pixels = /^(-?[\d.]+)px$/.exec(value);
  if (pixels) return { pixels: Number(pixels[1]) };
  const both = /^calc\((-?[\d.]+)% ([+-]) (-?[\d.]+)px\)$/.exec(value);
  if (both) return { pixels: (free * Number(both[1])) / 100 + (both[2] === '-' ? -1 : 1) * Number(both[3]) };
  return undefined;
}

/**
 * A packet's rectangle (fractions of the canvas) as a box in the element's pixels; null for a
 * rectangle of all zeros, which means the position is unknown. Values outside 0..1 stay as they
 * are: the capture may reach beyond the canvas edge.
 */
export function toPixelBox(rect: Rect, view: VideoView): PixelBox | null {
  if (rect.x === 0 && rect.y === 0 && rect.w === 0 && rect.h === 0) return null;
  const picture = pictureBox(view);
  return {
    left: picture.left + rect.x * picture.width,
    top: picture.top + rect.y * picture.height,
    width: rect.w * picture.width,
    height: rect.h * picture.height,
  };
}
