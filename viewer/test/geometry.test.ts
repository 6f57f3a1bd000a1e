// Packet rectangles onto a video element's pixels. Expected boxes worked out by hand from the
// element, the video's size and CSS object-fit (contain letterboxes, fill stretches, cover crops).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PixelBox, Rect, VideoView, parseAxisPosition, toPixelBox } from '../src/index.js';

const cases: [string, Rect, VideoView, PixelBox | null][] = [
  ['canvas-sized element, the card of docs/protocol.md 2.4',
    { x: 0.47578125, y: 0.5138888888888888, w: 0.04843750000000001, h: 0.11527777777777778 },
    { elementWidth: 1920, elementHeight: 1080, videoWidth: 1920, videoHeight: 1080 },
    { left: 913.5, top: 555, width: 93, height: 124.5 }],
  ['720p element showing the 720p stream',
    { x: 0.5, y: 0.5, w: 0.25, h: 0.25 }, { elementWidth: 1280, elementHeight: 720, videoWidth: 1280, videoHeight: 720 },
    { left: 640, top: 360, width: 320, height: 180 }],
  ['4:3 element letterboxes a 16:9 video: 75 px bars above and below',
    { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080 },
    { left: 200, top: 187.5, width: 400, height: 225 }],
  ['wide element pillarboxes: 320 px bars left and right',
    { x: 0, y: 0, w: 1, h: 1 }, { elementWidth: 2560, elementHeight: 1080, videoWidth: 1920, videoHeight: 1080 },
    { left: 320, top: 0, width: 1920, height: 1080 }],
  ['fill stretches the picture over the element',
    { x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080, fit: 'fill' },
    { left: 200, top: 150, width: 400, height: 300 }],
  ['cover crops the sides: picture 1066.67x600 from -133.33',
    { x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080, fit: 'cover' },
    { left: 400, top: 300, width: 1066.6666666666667 / 10, height: 60 }],
  ['values beyond the canvas stay beyond the element',
    { x: -0.1, y: 1.2, w: 0.2, h: 0.1 }, { elementWidth: 1000, elementHeight: 500, videoWidth: 1000, videoHeight: 500 },
    { left: -100, top: 600, width: 200, height: 50 }],
  ['none shows the picture at its own size, centred: 640x360 in 800x600 from 80,120',
    { x: 0.5, y: 0.5, w: 0.25, h: 0.25 }, { elementWidth: 800, elementHeight: 600, videoWidth: 640, videoHeight: 360, fit: 'none' },
    { left: 400, top: 300, width: 160, height: 90 }],
  ['scale-down of a small picture is none: 640x360 in 1920x1080 from 640,360',
    { x: 0, y: 0, w: 1, h: 1 }, { elementWidth: 1920, elementHeight: 1080, videoWidth: 640, videoHeight: 360, fit: 'scale-down' },
    { left: 640, top: 360, width: 640, height: 360 }],
  ['scale-down of a large picture is contain: 1920x1080 in 800x600 as 800x450 from y 75',
    { x: 0, y: 0, w: 1, h: 1 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080, fit: 'scale-down' },
    { left: 0, top: 75, width: 800, height: 450 }],
  ['object-position 0% 100%: the letterboxed picture at the bottom, 150 px bar above',
    { x: 0, y: 0, w: 1, h: 1 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080, position: { x: { fraction: 0 }, y: { fraction: 1 } } },
    { left: 0, top: 150, width: 800, height: 450 }],
  ['object-position in pixels: cover from 10 px left, 20 px down',
    { x: 0, y: 0, w: 0.5, h: 0.5 }, { elementWidth: 800, elementHeight: 600, videoWidth: 1920, videoHeight: 1080, fit: 'cover', position: { x: { pixels: 10 }, y: { pixels: 20 } } },
    { left: 10, top: 20, width: 1066.6666666666667 / 2, height: 300 }],
  ['all zeros: position unknown, nothing to draw',
    { x: 0, y: 0, w: 0, h: 0 }, { elementWidth: 1280, elementHeight: 720, videoWidth: 1280, videoHeight: 720 }, null],
];

test('rectangles become pixel boxes of the displayed picture', () => {
  for (const [name, rect, view, expected] of cases) {
    const box = toPixelBox(rect, view);
    if (expected === null) {
      assert.equal(box, null, name);
      continue;
    }
    if (box === null) throw new Error(`${name}: no box`);
    for (const side of ['left', 'top', 'width', 'height'] as const) {
      assert.ok(Math.abs(box[side] - expected[side]) < 1e-9, `${name}: ${side} ${box[side]}, expected ${expected[side]}`);
    }
  }
});

test('computed object-position values are read as the browser gives them', () => {
  // [CSS text, free space in px, the offset in px it means]
  const cases: [string, number, number][] = [['50%', 200, 100], ['0%', 200, 0], ['100%', 200, 200], ['12px', 200, 12], ['calc(100% - 10px)', 200, 190], ['calc(25% + 4px)', 200, 54]];
  for (const [text, free, offset] of cases) {
    const at = parseAxisPosition(text, free);
    assert.ok(at, text);
    assert.equal('pixels' in at ? at.pixels : at.fraction * free, offset, text);
  }
  assert.equal(parseAxisPosition('left', 200), undefined);
});
