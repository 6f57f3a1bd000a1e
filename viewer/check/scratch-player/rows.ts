// The overlay and the live client as a player team meets them, row by row: a video that comes
// late or is replaced, a video's own controls and fullscreen, the keyboard and touch, bad data,
// and the live client over a socket that drops. The page builds each stage; the check drives the
// mouse, the keyboard and the socket, and judges.
import { LiveClient, PacketError, ZoneBoard, decodePacket, type LiveStatus } from 'ghm-viewer';
import { defineZoneOverlay, type ZoneEventDetail, type ZoneOverlayElement } from 'ghm-viewer/overlay';

// A type-only import of the element leaves nothing for the bundler to run: the definition is explicit.
defineZoneOverlay();

const Stream = { width: 1920, height: 1080, version: '1.0' };

export function packet(type: number, payload?: object): Uint8Array {
  const text = payload ? new TextEncoder().encode(JSON.stringify(payload)) : new Uint8Array(0);
  const bytes = new Uint8Array(6 + text.length);
  bytes.set([23, type]);
  new DataView(bytes.buffer).setUint32(2, text.length, true);
  bytes.set(text, 6);
  return bytes;
}

type Rect = { x: number; y: number; w: number; h: number } | Record<string, unknown>;
const card = (id: string, rect: Rect): object => ({ id, card: id, rect });

/** A hand packet of the given cards, the canvas size in "stream" unless `stream` is false. */
export function hand(cards: [string, Rect][], stream = true): Uint8Array {
  return packet(0x25, { friendlyHand: cards.map(([id, rect]) => card(id, rect)), deckCode: {}, ...(stream ? { stream: Stream } : {}) });
}
export function minions(cards: [string, Rect][]): Uint8Array {
  return packet(0x22, { friendlyMinion: cards.map(([id, rect]) => card(id, rect)), opponentMinion: [], deckCode: {}, stream: Stream });
}

let box: HTMLDivElement | null = null;
let overlay: ZoneOverlayElement;
const events: string[] = [];

function listen(element: ZoneOverlayElement): void {
  for (const type of ['zoneenter', 'zoneleave', 'zoneclick'] as const) {
    element.addEventListener(type, (event: CustomEvent<ZoneEventDetail>) => events.push(`${type} ${event.detail.id}`));
  }
  element.addEventListener('packeterror', (event) => events.push(`packeterror ${event.detail instanceof PacketError ? event.detail.kind : 'not a PacketError'}`));
  element.addEventListener('overlaystate', (event) => events.push(`overlaystate ${event.detail.state} ${event.detail.held}`));
}

/** A 640x360 box at the page's top left holding `html`, its overlay listened to. */
export function build(html: string, css = 'width: 640px; height: 360px'): void {
  document.getElementById('stage')?.remove();
  for (const id of ['native-fullscreen', 'overlay-fullscreen']) document.getElementById(id)?.remove();
  box?.remove();
  box = document.createElement('div');
  box.id = 'rows';
  box.style.cssText = `position: relative; background: #123; ${css}`;
  box.innerHTML = html;
  document.body.prepend(box);
  overlay = box.querySelector('ghm-zone-overlay') as ZoneOverlayElement;
  listen(overlay);
  events.splice(0);
}

/** A canvas of the stream's size, shown at the box's size. */
export function canvas(id: string): HTMLCanvasElement {
  const element = document.createElement('canvas');
  element.id = id;
  element.width = Stream.width;
  element.height = Stream.height;
  element.style.cssText = 'display: block; width: 100%; height: 100%';
  return element;
}

export function addCanvas(id: string, replace: boolean): void {
  const old = document.getElementById(id);
  if (replace && old) old.replaceWith(canvas(id));
  else (box as HTMLDivElement).prepend(canvas(id));
}
/** A bar of `height` px put into the box before the element: it moves down, keeping its size. */
export function insertBefore(id: string, height: number): void {
  const bar = document.createElement('div');
  bar.style.cssText = `height: ${height}px; background: #345`;
  document.getElementById(id)?.before(bar);
}
export function removeById(id: string): void {
  document.getElementById(id)?.remove();
}

/** Lets the browser lay out and run the overlay's queued placing. */
export function frames(count = 2): Promise<void> {
  return new Promise((done) => {
    const step = (left: number): void => {
      if (left === 0) done();
      else requestAnimationFrame(() => step(left - 1));
    };
    step(count);
  });
}

export function apply(bytes: number[]): string {
  try {
    overlay.apply(decodePacket(Uint8Array.from(bytes)));
    return 'ok';
  } catch (error) {
    return error instanceof PacketError ? `PacketError ${error.kind}` : `${(error as Error).name}`;
  }
}

/** A packet applied, and the events it gave before the browser's next frame (the same task). */
export function applyAndTake(bytes: number[]): string[] {
  apply(bytes);
  return takeEvents();
}

/** A board of the page's own, given to the overlay: the zones it draws right after. */
export function assignBoard(bytes: number[]): string[] {
  const board = new ZoneBoard();
  board.apply(decodePacket(Uint8Array.from(bytes)));
  overlay.board = board;
  return overlay.zones().map((zone) => zone.id);
}

export function applyGiven(given: 'null' | 'undefined' | 'string'): string {
  try {
    overlay.apply((given === 'null' ? null : given === 'undefined' ? undefined : 'hand') as never);
    return 'ok';
  } catch (error) {
    return error instanceof PacketError ? `PacketError ${error.kind}` : `${(error as Error).name}`;
  }
}

export interface RowZone {
  id: string;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** What the overlay draws, in page coordinates; its state; what it lies over. */
export function seen(): { zones: RowZone[]; held: number; state: string; attribute: string | null; video: string | null; boundToCurrent: boolean } {
  const host = overlay.getBoundingClientRect();
  const media = overlay.video;
  return {
    zones: overlay.zones().map((zone) => ({ id: zone.id, left: zone.left + host.left, top: zone.top + host.top, width: zone.width, height: zone.height })),
    held: overlay.board.zones().length,
    state: overlay.state,
    attribute: overlay.getAttribute('state'),
    video: media ? media.id : null,
    boundToCurrent: media !== null && media.isConnected && document.getElementById(media.id) === media,
  };
}

export function takeEvents(): string[] {
  return events.splice(0);
}

/** The element a point hits, through the overlay's shadow root: a zone's id, or the light element's tag. */
export function hitAt(x: number, y: number): string {
  const hit = document.elementFromPoint(x, y);
  if (hit === overlay) {
    const inner = overlay.shadowRoot?.elementFromPoint(x, y) as HTMLElement | null;
    return inner?.dataset.id ? `zone ${inner.dataset.id}` : `overlay ${inner?.tagName ?? ''}`;
  }
  return hit ? hit.tagName.toLowerCase() : 'nothing';
}

/** The focused zone as assistive technology sees it. */
export function focused(): { role: string | null; label: string | null; id: string | null } | null {
  const active = overlay.shadowRoot?.activeElement as HTMLElement | null;
  if (document.activeElement !== overlay || !active) return null;
  return { role: active.getAttribute('role'), label: active.getAttribute('aria-label'), id: active.dataset.id ?? null };
}

export function hovered(): string[] {
  return [...(overlay.shadowRoot?.querySelectorAll('[part~="hovered"]') ?? [])].map((element) => (element as HTMLElement).dataset.id ?? '');
}

/** How far each label shows beyond its zone, right or below (CSS px; what the zone clips does not show). */
export function labelOverflow(): number[] {
  return [...(overlay.shadowRoot?.querySelectorAll('[part~="zone"]') ?? [])].map((zone) => {
    const label = zone.querySelector('[part~="label"]') as HTMLElement;
    const outer = zone.getBoundingClientRect();
    const inner = label.getBoundingClientRect();
    const clips = getComputedStyle(zone).overflow !== 'visible';
    const right = clips ? Math.min(inner.right, outer.right) : inner.left + label.scrollWidth;
    const bottom = clips ? Math.min(inner.bottom, outer.bottom) : inner.bottom;
    return Math.max(0, right - outer.right, bottom - outer.bottom);
  });
}

export function fullscreenElement(): string | null {
  const element = document.fullscreenElement;
  return element ? element.id || element.tagName.toLowerCase() : null;
}

export async function exitFullscreen(): Promise<void> {
  while (document.fullscreenElement) await document.exitFullscreen();
}

/** The video's own fullscreen as its controls' button asks for it, from a click on a page button. */
export function nativeFullscreenButton(videoId: string): void {
  const button = document.createElement('button');
  button.id = 'native-fullscreen';
  button.textContent = 'the video\'s own fullscreen';
  button.addEventListener('click', () => void (document.getElementById(videoId) as HTMLVideoElement).requestFullscreen());
  const own = document.createElement('button');
  own.id = 'overlay-fullscreen';
  own.textContent = 'the overlay\'s fullscreen';
  own.addEventListener('click', () => void overlay.toggleFullscreen());
  document.body.append(button, own);
}

let client: LiveClient | null = null;
const refused: string[] = [];
const statuses: LiveStatus[] = [];

/** A live client as the README starts one (`board: overlay`), with an onPacket of the page's own that throws. */
export function startLive(url: string, throwing: boolean): void {
  client?.stop();
  refused.splice(0);
  statuses.splice(0);
  client = new LiveClient(url, {
    board: overlay,
    backoff: { initial: 100, jitter: 0 },
    onPacket: () => {
      if (throwing) throw new TypeError('a bug of the page');
    },
    onStatus: (status) => statuses.push(status),
    onRefused: (error) => refused.push(error instanceof PacketError ? error.kind : `not a PacketError: ${String(error)}`),
  });
  client.start();
}

export function live(): { opens: number; refused: string[]; state: string; packets: number; connectingWithCloseCode: number } {
  return {
    opens: statuses.filter((status) => status.state === 'open').length,
    refused: [...refused],
    state: client?.status.state ?? 'none',
    packets: client?.status.packets ?? 0,
    connectingWithCloseCode: statuses.filter((status) => status.state === 'connecting' && status.closeCode !== undefined).length,
  };
}

export function stopLive(): void {
  client?.stop();
  client = null;
}
