// A player of the package's own, built in a scratch project against the packed tarball: it
// imports the entries as a player team does, decodes, follows a track, and lays the overlay over
// a canvas whose pixels the check reads back.
import { LiveClient, PacketError, PacketTimeline, decodePacket, parsePacketTrack, type LiveStatus, type StreamPacket } from 'ghm-viewer';
// The overlay's entry defines <ghm-zone-overlay> when imported; a bundler drops an import used for types only.
import 'ghm-viewer/overlay';
import type { DrawnZone, ZoneEventDetail, ZoneOverlayElement } from 'ghm-viewer/overlay';

function packet(type: number, payload?: object): Uint8Array {
  const text = payload ? new TextEncoder().encode(JSON.stringify(payload)) : new Uint8Array(0);
  const bytes = new Uint8Array(6 + text.length);
  bytes.set([23, type]);
  new DataView(bytes.buffer).setUint32(2, text.length, true);
  bytes.set(text, 6);
  return bytes;
}

/** Two cards and the deck code, in fractions of the canvas; the canvas paints them in these colours. */
export const Cards = [
  { id: 'CS2_029', list: 'friendlyHand', rect: { x: 0.25, y: 0.5, w: 0.125, h: 0.25 }, colour: [230, 25, 75] },
  { id: 'EX1_559', list: 'friendlyMinion', rect: { x: 0.7, y: 0.1, w: 0.2, h: 0.2 }, colour: [60, 180, 75] },
];
const deckCode = { friendlyDeck: 'AAECAQcG', rect: { x: 0.02, y: 0.8, w: 0.1, h: 0.1 } };
const hand = packet(0x25, { friendlyHand: [{ id: Cards[0].id, card: Cards[0].id, rect: Cards[0].rect }], deckCode });
const board = packet(0x22, { friendlyMinion: [{ id: Cards[1].id, card: Cards[1].id, rect: Cards[1].rect }], opponentMinion: [], deckCode });

export function decodeAll(): string[] {
  const names: string[] = [];
  for (const input of [hand, hand.buffer, new DataView(hand.buffer)]) {
    const decoded: StreamPacket = decodePacket(input);
    if (decoded.name === 'hand') names.push(decoded.payload.friendlyHand[0].id);
  }
  try {
    decodePacket('17250000' as unknown as Uint8Array);
  } catch (error) {
    if (error instanceof PacketError) names.push(error.kind);
  }
  const track = parsePacketTrack('{"format":"gamehandler-packet-track","version":1,"recording":"a.mkv","frameRate":[30,1]}\n' +
    JSON.stringify({ t: 1.5, packet: btoa(String.fromCharCode(...hand)) }) + '\n');
  names.push(String(new PacketTimeline(track).boardAt(2).zones().length));
  return names;
}

const events: string[] = [];
let overlay: ZoneOverlayElement;
let stage: HTMLDivElement;
let canvas: HTMLCanvasElement;

/** The stage: a canvas of `width`x`height` painted with the cards, shown by `css` in a box of the stage's size. */
export function show(stageCss: string, canvasCss: string, width: number, height: number): void {
  stage?.remove();
  stage = document.createElement('div');
  stage.id = 'stage';
  stage.style.cssText = `position: relative; ${stageCss}`;
  canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  canvas.style.cssText = `display: block; box-sizing: border-box; width: 100%; height: 100%; ${canvasCss}`;
  const context = canvas.getContext('2d') as CanvasRenderingContext2D;
  context.fillStyle = '#2c3e50';
  context.fillRect(0, 0, width, height);
  for (const card of Cards) {
    context.fillStyle = `rgb(${card.colour.join(',')})`;
    context.fillRect(card.rect.x * width, card.rect.y * height, card.rect.w * width, card.rect.h * height);
  }
  overlay = document.createElement('ghm-zone-overlay');
  stage.append(canvas, overlay);
  document.body.append(stage);
  overlay.video = canvas;
  for (const type of ['zoneenter', 'zoneleave', 'zoneclick'] as const) {
    overlay.addEventListener(type, (event: CustomEvent<ZoneEventDetail>) => events.push(`${type} ${event.detail.id} ${event.detail.family} ${event.detail.list}`));
  }
  // Typed on the document too, where the events bubble to.
  document.addEventListener('zoneclick', (event) => console.log('clicked', event.detail.id, event.detail.family, event.detail.list));
  overlay.apply(decodePacket(hand));
  overlay.apply(decodePacket(board));
}

/** The zones as drawn, in page coordinates, and the picture's box (the canvas's content box). */
export function zones(): { zones: (DrawnZone & { colour: number[] })[]; deck: boolean; frame: { left: number; top: number; width: number; height: number } } {
  const host = overlay.getBoundingClientRect();
  const style = getComputedStyle(canvas);
  const box = canvas.getBoundingClientRect();
  const px = (value: string): number => parseFloat(value) || 0;
  const frame = {
    left: box.left + px(style.borderLeftWidth) + px(style.paddingLeft), top: box.top + px(style.borderTopWidth) + px(style.paddingTop),
    width: canvas.clientWidth - px(style.paddingLeft) - px(style.paddingRight), height: canvas.clientHeight - px(style.paddingTop) - px(style.paddingBottom),
  };
  return {
    zones: overlay.zones().map((zone) => ({ ...zone, left: zone.left + host.left, top: zone.top + host.top, colour: Cards.find((card) => card.id === zone.id)?.colour ?? [] })),
    deck: overlay.deckZone() !== null,
    frame,
  };
}

export function hit(x: number, y: number): string | null {
  return overlay.zoneAt(x, y)?.id ?? null;
}

export function resize(css: string): Promise<void> {
  stage.style.cssText = `position: relative; ${css}`;
  // The overlay places its zones again on the next animation frame after a resize.
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

/** The board's packet once more, as a live session sends one after another: the same zones drawn again. */
export function redraw(): void {
  overlay.apply(decodePacket(board));
}

export function hide(hidden: boolean): void {
  overlay.style.visibility = hidden ? 'hidden' : 'visible';
}

export function clearWith(type: number): { zones: number; deck: boolean } {
  overlay.apply(decodePacket(packet(type)));
  return { zones: overlay.zones().length, deck: overlay.deckZone() !== null };
}

export function takeEvents(): string[] {
  return events.splice(0);
}

export function liveState(): LiveStatus['state'] {
  return new LiveClient('ws://127.0.0.1:9/', { onPacket: (p) => overlay.apply(p) }).status.state;
}
