// What the preview page shows and what it offers its checks: the run index's frames and their
// picture cards, the zones as drawn, and the page's API. Types only; the page and the browser
// check both import them.

/** A box in canvas pixels. */
export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** One card of the game picture a frame shows, as the simulated host's index.json lists it. */
export interface PictureCard {
  key: string;
  index: number;
  id: string;
  box: Box;
  colour: string;
}
export interface FrameEntry {
  file: string;
  packets: number;
  type: string;
  markedColour: string;
  picture: { step?: number; clientWidth?: number; clientHeight?: number; screenWidth?: number; screenHeight?: number; cards?: PictureCard[] };
}

/** A zone as drawn on the stage, in CSS pixels from the stage's top-left corner. */
export interface DrawnZone {
  key: string;
  index: number;
  id: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** For tests and scripts (window.ghmPreview): the frames, the zones as drawn, and the frame's own pixels. */
export interface PreviewApi {
  ready: Promise<void>;
  frames: () => FrameEntry[];
  showFrame: (index: number) => Promise<void>;
  zones: () => DrawnZone[];
  deckZone: () => DrawnZone | null;
  packetNotes: () => string[];
  /** Packets decoded so far (all of a recorded run; those received, live). */
  packetCount: () => number;
  /** The frame's pixel (canvas pixels) as [r, g, b], or null outside it. */
  pixel: (x: number, y: number) => [number, number, number] | null;
  /** The bounding box, in canvas pixels, of the pixels within `tolerance` of a colour. */
  findColour: (hex: string, tolerance: number) => Box | null;
  hoverText: () => string;
}
