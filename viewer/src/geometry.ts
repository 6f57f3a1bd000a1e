import { Rect } from './protocol.js';

/** A box in the pixels of the element that shows the video, from its top-left corner. */
export interface PixelBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * How the picture is shown: the element's displayed size, the video's own size (the canvas, or
 * the stream's scaled copy of it: only the aspect matters) and the CSS object-fit the element
 * uses. A <video> element letterboxes ("contain") by default.
 */
export interface VideoView {
  elementWidth: number;
  elementHeight: number;
  videoWidth: number;
  videoHeight: number;
  fit?: 'contain' | 'fill' | 'cover';
}

/** Where the video's picture lies in the element: the whole element for "fill", else centred. */
export function pictureBox(view: VideoView): PixelBox {
  const { elementWidth, elementHeight, videoWidth, videoHeight } = view;
  const fit = view.fit ?? 'contain';
  if (fit === 'fill' || videoWidth <= 0 || videoHeight <= 0) {
    return { left: 0, top: 0, width: elementWidth, height: elementHeight };
  }
  const scaleX = elementWidth / videoWidth;
  const scaleY = elementHeight / videoHeight;
  const scale = fit === 'contain' ? Math.min(scaleX, scaleY) : Math.max(scaleX, scaleY);
  const width = videoWidth * scale;
  const height = videoHeight * scale;
  return { left: (elementWidth - width) / 2, top: (elementHeight - height) / 2, width, height };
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
