import { PacketError } from './PacketError.js';
import type { BoardTimeline } from './StreamTimeline.js';
import { CardFamily, Zone, ZoneBoard } from './ZoneBoard.js';
import { ObjectFit, PixelBox, VideoView, parseAxisPosition, pictureBox, toPixelBox } from './geometry.js';
import { Card, CardMember, DeckCode, StreamPacket } from './protocol.js';

/** What the overlay can lie over: a video, or a canvas or image showing frames of the stream. */
export type OverlayMedia = HTMLVideoElement | HTMLCanvasElement | HTMLImageElement;

/** A zone as drawn: the card and its box in the overlay's CSS pixels, from its top-left corner. */
export interface DrawnZone extends PixelBox {
  id: string;
  family: CardFamily;
  /** The payload list the card came in, e.g. 'friendlyHand'. */
  list: CardMember;
  index: number;
  card: Card;
}

/** The detail of the zoneenter, zoneleave and zoneclick events. */
export interface ZoneEventDetail {
  id: string;
  family: CardFamily;
  list: CardMember;
  index: number;
  card: Card;
  box: PixelBox;
}

/**
 * What the overlay can draw: `no-video` (nothing to lie over: no `for` target in the document
 * and no `video` given), `no-size` (neither the video nor a packet's "stream" gives the
 * picture's size yet: live, before the first packet that carries it, the zones are held and
 * none is drawn), `drawn` (the zones are placed; there may be none).
 */
export type OverlayState = 'no-video' | 'no-size' | 'drawn';

/** The detail of the overlaystate event. */
export interface OverlayStateDetail {
  state: OverlayState;
  /** The zones the board holds (drawn or not). */
  held: number;
}

/** The overlay's events; they bubble and are composed, so a page may listen on the document. */
interface ZoneEventMap {
  zoneenter: CustomEvent<ZoneEventDetail>;
  zoneleave: CustomEvent<ZoneEventDetail>;
  zoneclick: CustomEvent<ZoneEventDetail>;
  /** A packet's card left out or clipped (kind `rect`), once for each. */
  packeterror: CustomEvent<PacketError>;
  overlaystate: CustomEvent<OverlayStateDetail>;
}

declare global {
  interface HTMLElementEventMap extends ZoneEventMap {}
  interface DocumentEventMap extends ZoneEventMap {}
}

const Style = `
:host { position: absolute; inset: 0; display: block; pointer-events: none; overflow: hidden; }
:host([hidden]) { display: none; }
[part~="frame"] { position: absolute; overflow: hidden; }
[part~="zone"], [part~="deck"] { position: absolute; box-sizing: border-box; pointer-events: auto; cursor: pointer; overflow: hidden; }
[part~="deck"] { cursor: default; }
[part~="zone"]:focus { outline: none; }
[part~="zone"]:focus-visible { outline: var(--ghm-zone-focus-outline, 2px solid #4da3ff); outline-offset: -2px; }
[part~="zone"] {
  border: var(--ghm-zone-border, 2px solid rgba(255, 255, 255, 0.85));
  border-radius: var(--ghm-zone-radius, 4px);
  background: var(--ghm-zone-background, transparent);
}
[part~="zone"][part~="hovered"] {
  border: var(--ghm-zone-hover-border, 2px solid #ffea00);
  background: var(--ghm-zone-hover-background, rgba(255, 234, 0, 0.15));
}
[part~="deck"] { border: var(--ghm-deck-border, 2px dashed #ff4dff); }
[part~="label"] {
  position: absolute; left: 2px; top: 1px; right: 2px; pointer-events: none; white-space: nowrap;
  overflow: hidden; text-overflow: ellipsis;
  font: var(--ghm-label-font, 10px/1.2 system-ui, sans-serif); color: var(--ghm-label-colour, #fff);
  text-shadow: 0 0 2px #000;
}
:host(:not([labels])) [part~="label"] { display: none; }
`;

function mediaSize(media: OverlayMedia): { width: number; height: number } {
  if (media instanceof HTMLVideoElement) return { width: media.videoWidth, height: media.videoHeight };
  if (media instanceof HTMLCanvasElement) return { width: media.width, height: media.height };
  return { width: media.naturalWidth, height: media.naturalHeight };
}

const Fits: ObjectFit[] = ['contain', 'fill', 'cover', 'none', 'scale-down'];

/** The height of a video's own controls bar, CSS pixels, where the page sets none
 * (--ghm-controls-height): Chromium's buttons and timeline below them take the bottom 64 px,
 * Firefox's bar less. */
const ControlsHeight = 64;

const ListNames: Record<CardMember, string> = {
  friendlyHand: 'your hand', friendlyMinion: 'your board', opponentMinion: "the opponent's board", friendlyPower: 'your hero power',
  opponentPower: "the opponent's hero power", friendlyWeapon: 'your weapon', opponentWeapon: "the opponent's weapon",
};

/** The label a zone is announced by where the page sets no zoneLabel: the card and its place. */
function defaultLabel(zone: DrawnZone): string {
  const card = 'card' in zone.card && typeof zone.card.card === 'string' && zone.card.card ? zone.card.card : zone.id;
  return `${card}, ${ListNames[zone.list] ?? zone.list}`;
}

// Where there is no DOM (server-side rendering, Node), the module still loads: the class extends
// nothing of use there and is never defined as an element.
const ElementBase: typeof HTMLElement = typeof HTMLElement === 'function' ? HTMLElement : (class {} as unknown as typeof HTMLElement);

/**
 * `<ghm-zone-overlay for="video-id">`: the hover zones of the stream's cards over a video (or a
 * canvas or image) showing the stream, kept on the displayed picture whatever its size, CSS
 * object-fit and object-position, through resizes and fullscreen. Fed packet by packet
 * (`apply`, from a LiveClient) or by a recording's `timeline`, which it follows along the
 * video's time. Follows the document: binds to the element with the `for` id when it appears,
 * and again when it is replaced. Zones are buttons to the keyboard and to screen readers; a tap
 * selects one until the next tap. A video's own controls bar (`controls`) is left free. Style
 * it with ::part(zone), ::part(hovered), ::part(deck), ::part(label) and the --ghm-* custom
 * properties; set the `labels` attribute to show each card's id. Main thread.
 */
export class ZoneOverlayElement extends ElementBase {
  static get observedAttributes(): string[] {
    return ['for'];
  }

  /** How a zone is announced (its aria-label); the card and its place by default. */
  zoneLabel: (zone: DrawnZone) => string = defaultLabel;

  private shown = new ZoneBoard();
  private media: OverlayMedia | null = null;
  /** The media element was found by the `for` id (and is followed), not given. */
  private mediaByFor = false;
  private readonly documentObserver: MutationObserver | null;
  private current: OverlayState = 'no-video';
  private lastMouse: { x: number; y: number } | null = null;
  /** What entered the hovered zone: the mouse, the keyboard's focus, or a tap. */
  private hoverSource: 'mouse' | 'focus' | 'touch' | null = null;
  private touchDown = false;
  /** The canvas size the packets name: the picture's aspect until the video knows its own size. */
  private streamSize: { width: number; height: number } | null = null;
  private followed: BoardTimeline | null = null;
  private shownState: string | number = -1;
  private readonly frame: HTMLDivElement;
  private drawn: DrawnZone[] = [];
  private deck: (PixelBox & { deckCode: DeckCode }) | null = null;
  private elements = new Map<string, HTMLDivElement>();
  private hovered: string | null = null;
  /** The zone last entered, for its zoneleave when a redraw takes it away. */
  private lastDetail: ZoneEventDetail | null = null;
  private readonly resizeObserver: ResizeObserver | null;
  private frameRequest = 0;
  private layoutQueued = false;
  private readonly onMediaChange = (): void => this.queueLayout();
  private readonly onTime = (): void => this.followTime();
  private readonly onFullscreen = (): void => this.fullscreenChanged();
  private readonly onPointerMove = (event: PointerEvent): void => {
    if (event.pointerType === 'mouse' || event.pointerType === 'pen') this.lastMouse = { x: event.clientX, y: event.clientY };
  };
  private readonly onPointerOut = (event: PointerEvent): void => {
    if (event.relatedTarget === null && (event.pointerType === 'mouse' || event.pointerType === 'pen')) this.lastMouse = null;
  };
  /** A tap anywhere but on a zone ends the selection a tap made. */
  private readonly onTapAnywhere = (event: PointerEvent): void => {
    if (event.pointerType !== 'touch') return;
    const zone = event.composedPath().find((target) => target instanceof HTMLElement && target.getRootNode() === this.shadowRoot && target.dataset.key);
    if (!zone && this.hoverSource === 'touch' && this.hovered) this.leave(this.hovered);
  };

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    const style = document.createElement('style');
    style.textContent = Style;
    this.frame = document.createElement('div');
    this.frame.setAttribute('part', 'frame');
    root.append(style, this.frame);
    this.resizeObserver = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.queueLayout()) : null;
    // The document changed: the `for` target may have come, gone or been replaced, or moved.
    this.documentObserver = typeof MutationObserver === 'function' ? new MutationObserver(() => {
      this.bindFor();
      this.queueLayout();
    }) : null;
  }

  connectedCallback(): void {
    if (this.media && !this.mediaByFor) this.bind(this.media);
    else {
      this.media = null;
      this.bindFor();
    }
    this.observeDocument();
    this.resizeObserver?.observe(this);
    window.addEventListener('resize', this.onMediaChange);
    document.addEventListener('fullscreenchange', this.onFullscreen);
    document.addEventListener('pointermove', this.onPointerMove, { passive: true, capture: true });
    document.addEventListener('pointerout', this.onPointerOut, { passive: true, capture: true });
    document.addEventListener('pointerdown', this.onTapAnywhere, { passive: true, capture: true });
    this.queueLayout();
  }

  disconnectedCallback(): void {
    this.resizeObserver?.disconnect();
    this.documentObserver?.disconnect();
    window.removeEventListener('resize', this.onMediaChange);
    document.removeEventListener('fullscreenchange', this.onFullscreen);
    document.removeEventListener('pointermove', this.onPointerMove, { capture: true });
    document.removeEventListener('pointerout', this.onPointerOut, { capture: true });
    document.removeEventListener('pointerdown', this.onTapAnywhere, { capture: true });
    this.unbindMedia();
  }

  attributeChangedCallback(): void {
    if (this.isConnected) {
      this.bindFor();
      this.observeDocument();
    }
  }

  /** The element the zones lie over. Given here, it is kept; else the element with the `for`
   * id, followed through the document (found when it appears, again when it is replaced). */
  get video(): OverlayMedia | null {
    return this.media;
  }
  set video(media: OverlayMedia | null) {
    this.mediaByFor = false;
    this.bind(media);
    this.observeDocument();
  }

  /** What the overlay can draw now; also the `state` attribute, and an overlaystate event at each change. */
  get state(): OverlayState {
    return this.current;
  }

  /** The board the overlay draws: apply() and the timeline change it; a board given here is
   * drawn at once (and replaced by the timeline's at the next frame while a timeline is set). */
  get board(): ZoneBoard {
    return this.shown;
  }
  set board(board: ZoneBoard) {
    this.shown = board;
    this.render();
  }

  /** Makes the box the overlay shares with its video (its parent) fullscreen, zones and all;
   * leaves fullscreen when it is. A video's own fullscreen button does the same (a fullscreen
   * video alone would hide every zone). Call it from a click: browsers ask for one. */
  async toggleFullscreen(): Promise<void> {
    if (document.fullscreenElement) {
      // The video's own fullscreen may lie under the box's: leave both.
      for (let level = 0; level < 4 && document.fullscreenElement; ++level) await document.exitFullscreen();
      return;
    }
    const box = this.parentElement ?? this;
    await box.requestFullscreen();
  }

  /** A recording's timeline, or a stream's (HlsPacketSource): while set, the overlay shows its
   * state at the time of the video's presented frame. */
  get timeline(): BoardTimeline | null {
    return this.followed;
  }
  set timeline(timeline: BoardTimeline | null) {
    this.followed = timeline;
    this.shownState = -1;
    this.startFollowing();
    this.followTime();
    if (timeline?.problems) this.report(timeline.problems);
  }

  /** One live packet: the board takes it and the zones are drawn again. A card whose rectangle
   * cannot be drawn is left out, one reaching beyond the picture clipped, each with a
   * packeterror event. Throws a PacketError of kind `input` for what is not a decoded packet. */
  apply(packet: StreamPacket): void {
    const problems = this.shown.apply(packet);
    const stream = packet.payload && 'stream' in packet.payload ? packet.payload.stream : undefined;
    if (stream && Number.isFinite(stream.width) && Number.isFinite(stream.height) && stream.width > 0 && stream.height > 0) {
      this.streamSize = { width: stream.width, height: stream.height };
    }
    this.render();
    this.report(problems);
  }

  /** Drops every zone. */
  clear(): void {
    this.board = new ZoneBoard();
  }

  /** Shows the timeline's state at `time` seconds, what following the video does itself at each
   * frame: for a page that draws the video elsewhere (a canvas it paints) or steps it itself. */
  showTime(time: number): void {
    if (!this.followed) return;
    const state = this.followed.stateKey ? this.followed.stateKey(time) : this.followed.countAt(time);
    if (state === this.shownState) return;
    this.shownState = state;
    this.board = this.followed.boardAt(time);
  }

  /** The zones as drawn, lowest first, in the overlay's CSS pixels. */
  zones(): DrawnZone[] {
    return this.drawn.map((zone) => ({ ...zone }));
  }

  /** The deck code's zone, when the add-on's window is on the canvas. */
  deckZone(): (PixelBox & { deckCode: DeckCode }) | null {
    return this.deck ? { ...this.deck } : null;
  }

  /** The topmost zone at a point given in client (viewport) coordinates, as a mouse event's
   * clientX and clientY; null where there is none or the point lies outside the picture. */
  zoneAt(clientX: number, clientY: number): DrawnZone | null {
    const host = this.getBoundingClientRect();
    const x = clientX - host.left;
    const y = clientY - host.top;
    const clip = this.frameBox();
    if (!clip || x < clip.left || y < clip.top || x >= clip.left + clip.width || y >= clip.top + clip.height - this.controlsBand(clip)) return null;
    for (let i = this.drawn.length - 1; i >= 0; --i) {
      const zone = this.drawn[i];
      if (x >= zone.left && x < zone.left + zone.width && y >= zone.top && y < zone.top + zone.height) return { ...zone };
    }
    return null;
  }

  /** Places the zones again now. A resize of the overlay or the video, fullscreen, the video's
   * size and (while `for` names it) the document's changes do it on their own; a page that moves
   * the video by other means (a CSS transform, an animation, a style change) calls it. */
  refresh(): void {
    this.layoutQueued = false;
    this.render();
  }

  /** The element with the `for` id, when the overlay was not given one: bound when it appears,
   * again when another takes its place, and let go when it leaves the document. */
  private bindFor(): void {
    if (this.media && !this.mediaByFor) return;
    const id = this.getAttribute('for');
    const root = this.getRootNode() as Document | ShadowRoot;
    const found = id ? (root.getElementById?.(id) ?? document.getElementById(id)) : null;
    const target = found instanceof HTMLVideoElement || found instanceof HTMLCanvasElement || found instanceof HTMLImageElement ? found : null;
    if (target === this.media) return;
    this.mediaByFor = true;
    this.bind(target);
  }

  /** Watches the document for the `for` target while the overlay follows one. */
  private observeDocument(): void {
    const observer = this.documentObserver;
    if (!observer) return;
    observer.disconnect();
    if (!this.isConnected || (this.media && !this.mediaByFor) || !this.hasAttribute('for')) return;
    const root = this.getRootNode();
    const target = root instanceof ShadowRoot ? root : document;
    observer.observe(target, { childList: true, subtree: true, attributes: true, attributeFilter: ['id'] });
  }

  private bind(media: OverlayMedia | null): void {
    this.unbindMedia();
    this.media = media;
    if (media) {
      this.resizeObserver?.observe(media);
      for (const name of ['loadedmetadata', 'resize', 'load']) media.addEventListener(name, this.onMediaChange);
    }
    this.startFollowing();
    this.render();
    this.queueLayout();
  }

  private report(problems: readonly PacketError[]): void {
    for (const problem of problems) this.dispatchEvent(new CustomEvent('packeterror', { detail: problem, bubbles: true, composed: true }));
  }

  /** A video's own fullscreen (its controls' button, a double click) shows the video alone,
   * which hides the zones: the box takes it over, with the video and the overlay in it. */
  private fullscreenChanged(): void {
    const media = this.media;
    const box = this.parentElement;
    if (media && box && document.fullscreenElement === media) {
      // Asked while the video's change is still under way, the browser may refuse: again a few
      // frames later, within the click's activation.
      const ask = (tries: number): void => {
        if (document.fullscreenElement !== media || !box.isConnected) return;
        box.requestFullscreen().catch(() => {
          if (tries > 1) setTimeout(() => ask(tries - 1), 100);
        });
      };
      ask(10);
    }
    this.queueLayout();
  }

  /** How much of the picture's box a video's own controls bar takes at its bottom (CSS pixels). */
  private controlsBand(frame: PixelBox): number {
    const media = this.media;
    if (!(media instanceof HTMLVideoElement) || !media.controls) return 0;
    const set = parseFloat(getComputedStyle(this).getPropertyValue('--ghm-controls-height'));
    const band = Number.isFinite(set) && set >= 0 ? set : ControlsHeight;
    return Math.min(frame.height, band);
  }

  private setState(state: OverlayState): void {
    if (state === this.current && this.getAttribute('state') === state) return;
    const changed = state !== this.current;
    this.current = state;
    if (this.getAttribute('state') !== state) this.setAttribute('state', state);
    if (changed) {
      this.dispatchEvent(new CustomEvent('overlaystate', { detail: { state, held: this.shown.zones().length }, bubbles: true, composed: true }));
    }
  }

  private unbindMedia(): void {
    const media = this.media;
    if (!media) return;
    this.resizeObserver?.unobserve(media);
    for (const name of ['loadedmetadata', 'resize', 'load']) media.removeEventListener(name, this.onMediaChange);
    for (const name of ['seeked', 'timeupdate', 'play', 'emptied']) media.removeEventListener(name, this.onTime);
    if (this.frameRequest && media instanceof HTMLVideoElement && typeof (media as Partial<HTMLVideoElement>).cancelVideoFrameCallback === 'function') {
      media.cancelVideoFrameCallback(this.frameRequest);
    }
    else if (this.frameRequest) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = 0;
  }

  /** Follows the video's time: every presented frame where the browser has
   * requestVideoFrameCallback (its mediaTime is the frame's own time), else every animation
   * frame while playing; seeks and time updates as well, so a paused video follows a seek. */
  private startFollowing(): void {
    const media = this.media;
    if (!(media instanceof HTMLVideoElement) || !this.followed) return;
    // Older browsers (Firefox before 132) lack it; the DOM types assume it.
    const frames = typeof (media as Partial<Pick<HTMLVideoElement, 'requestVideoFrameCallback'>>).requestVideoFrameCallback === 'function';
    // With frame callbacks, time updates (the clock, ahead of the frame shown) would flicker a
    // packet's state on a frame early; a seek is followed at once, and its frame confirms it.
    for (const name of frames ? ['seeked', 'emptied'] : ['seeked', 'timeupdate', 'play', 'emptied']) {
      media.removeEventListener(name, this.onTime);
      media.addEventListener(name, this.onTime);
    }
    if (this.frameRequest) return;
    if (frames) {
      const next = (_now: number, metadata: VideoFrameCallbackMetadata): void => {
        this.showTime(metadata.mediaTime);
        this.frameRequest = media.requestVideoFrameCallback(next);
      };
      this.frameRequest = media.requestVideoFrameCallback(next);
    } else {
      const tick = (): void => {
        if (!media.paused) this.showTime(media.currentTime);
        this.frameRequest = requestAnimationFrame(tick);
      };
      this.frameRequest = requestAnimationFrame(tick);
    }
  }

  private followTime(): void {
    if (this.media instanceof HTMLVideoElement && this.followed) this.showTime(this.media.currentTime);
  }

  private queueLayout(): void {
    if (this.layoutQueued) return;
    this.layoutQueued = true;
    requestAnimationFrame(() => {
      if (this.layoutQueued) this.refresh();
    });
  }

  /** The video's content box and the picture in it, in the overlay's CSS pixels. */
  private frameBox(): PixelBox | null {
    const media = this.media;
    if (!media) return null;
    const host = this.getBoundingClientRect();
    const box = media.getBoundingClientRect();
    const style = getComputedStyle(media);
    const px = (value: string): number => parseFloat(value) || 0;
    const left = box.left - host.left + px(style.borderLeftWidth) + px(style.paddingLeft);
    const top = box.top - host.top + px(style.borderTopWidth) + px(style.paddingTop);
    const width = box.width - px(style.borderLeftWidth) - px(style.borderRightWidth) - px(style.paddingLeft) - px(style.paddingRight);
    const height = box.height - px(style.borderTopWidth) - px(style.borderBottomWidth) - px(style.paddingTop) - px(style.paddingBottom);
    return { left, top, width: Math.max(0, width), height: Math.max(0, height) };
  }

  private view(frame: PixelBox): VideoView | null {
    const media = this.media;
    if (!media) return null;
    const own = mediaSize(media);
    const { width, height } = own.width > 0 && own.height > 0 ? own : this.streamSize ?? own;
    if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0) return null;
    const style = getComputedStyle(media);
    const fit = (Fits as string[]).includes(style.objectFit) ? (style.objectFit as ObjectFit) : 'fill';
    const view: VideoView = { elementWidth: frame.width, elementHeight: frame.height, videoWidth: width, videoHeight: height, fit };
    const centred = pictureBox(view);
    const [xText = '50%', yText = '50%'] = splitPosition(style.objectPosition);
    const x = parseAxisPosition(xText, frame.width - centred.width) ?? { fraction: 0.5 };
    const y = parseAxisPosition(yText, frame.height - centred.height) ?? { fraction: 0.5 };
    return { ...view, position: { x, y } };
  }

  private render(): void {
    const frame = this.frameBox();
    const view = frame ? this.view(frame) : null;
    const drawn: DrawnZone[] = [];
    this.deck = null;
    if (frame && view) {
      const band = this.controlsBand(frame);
      Object.assign(this.frame.style, {
        left: `${frame.left}px`, top: `${frame.top}px`, width: `${frame.width}px`, height: `${frame.height}px`,
        clipPath: band > 0 ? `inset(0 0 ${band}px 0)` : '',
      });
      this.shown.zones().forEach((zone: Zone) => {
        const box = toPixelBox(zone.card.rect, view);
        if (box) drawn.push({ id: zone.id, family: zone.family, list: zone.list, index: zone.index, card: zone.card, ...offset(box, frame) });
      });
      const deckCode = this.shown.deckCode();
      const deckBox = deckCode.rect ? toPixelBox(deckCode.rect, view) : null;
      if (deckBox) this.deck = { ...offset(deckBox, frame), deckCode };
    }
    this.drawn = drawn;
    this.draw(frame);
    if (this.isConnected) this.setState(!this.media ? 'no-video' : view ? 'drawn' : 'no-size');
    this.followMouse();
  }

  /** A zone that comes or goes under a mouse that stands still is entered or left at once, not
   * when the browser next looks (which may be a second later). */
  private followMouse(): void {
    const mouse = this.lastMouse;
    if (!mouse || this.hoverSource === 'focus' || this.hoverSource === 'touch' || !this.shadowRoot) return;
    const host = this.getBoundingClientRect();
    if (mouse.x < host.left || mouse.y < host.top || mouse.x >= host.right || mouse.y >= host.bottom) {
      if (this.hovered && this.hoverSource === 'mouse') this.leave(this.hovered);
      return;
    }
    const hit = this.shadowRoot.elementFromPoint(mouse.x, mouse.y);
    const key = hit instanceof HTMLElement && hit.getRootNode() === this.shadowRoot ? (hit.closest('[data-key]') as HTMLElement | null)?.dataset.key : undefined;
    if (key && this.elements.has(key)) this.enter(key, 'mouse');
    else if (this.hovered && this.hoverSource === 'mouse') this.leave(this.hovered);
  }

  /** Keeps an element per zone that stays (so hover survives a redraw); later zones on top. */
  private draw(frame: PixelBox | null): void {
    const keep = new Map<string, HTMLDivElement>();
    const children: HTMLElement[] = [];
    const place = (element: HTMLElement, box: PixelBox): void => {
      Object.assign(element.style, {
        left: `${box.left - (frame?.left ?? 0)}px`, top: `${box.top - (frame?.top ?? 0)}px`, width: `${box.width}px`, height: `${box.height}px`,
      });
    };
    if (this.deck) {
      const element = this.elementFor('deck', 'deck', keep);
      element.title = this.deck.deckCode.friendlyDeck ?? '';
      place(element, this.deck);
      children.push(element);
    }
    for (const zone of this.drawn) {
      const key = `${zone.list}#${zone.index}:${zone.id}`;
      const element = this.elementFor(key, 'zone', keep);
      element.setAttribute('part', `zone ${zone.list}${key === this.hovered ? ' hovered' : ''}`);
      element.dataset.id = zone.id;
      element.dataset.key = key;
      const label = this.zoneLabel(zone);
      if (element.getAttribute('aria-label') !== label) element.setAttribute('aria-label', label);
      (element.firstChild as HTMLElement).textContent = zone.id;
      place(element, zone);
      children.push(element);
    }
    if (this.hovered && !keep.has(this.hovered)) {
      const gone = this.hovered;
      this.hovered = null;
      this.hoverSource = null;
      const zone = this.lastDetail;
      if (zone && gone) this.dispatchEvent(new CustomEvent('zoneleave', { detail: zone, bubbles: true, composed: true }));
    }
    this.elements = keep;
    // Only what changed is taken out or moved: an element taken out and put back loses the
    // browser's hover, and the mouse leaving it afterwards would go unseen (no pointerleave).
    for (const element of [...this.frame.children]) if (!children.includes(element as HTMLElement)) element.remove();
    children.forEach((element, index) => {
      const there = this.frame.children[index] ?? null;
      if (there !== element) this.frame.insertBefore(element, there);
    });
  }

  private elementFor(key: string, part: string, keep: Map<string, HTMLDivElement>): HTMLDivElement {
    let element = this.elements.get(key);
    if (!element) {
      element = document.createElement('div');
      element.setAttribute('part', part);
      const label = document.createElement('span');
      label.setAttribute('part', 'label');
      label.setAttribute('aria-hidden', 'true');
      element.append(label);
      if (part === 'zone') {
        element.tabIndex = 0;
        element.setAttribute('role', 'button');
        // A touch's enter and leave come with the tap itself: a tap selects instead (on click).
        element.addEventListener('pointerenter', (event) => {
          if (event.pointerType !== 'touch') this.enter(key, 'mouse');
        });
        element.addEventListener('pointerleave', (event) => {
          if (event.pointerType !== 'touch' && this.hoverSource === 'mouse') this.leave(key);
        });
        element.addEventListener('pointerdown', (event) => (this.touchDown = event.pointerType === 'touch'));
        element.addEventListener('click', (event) => {
          const touch = this.touchDown || (event as PointerEvent).pointerType === 'touch';
          this.touchDown = false;
          if (touch) this.enter(key, 'touch');
          this.fire('zoneclick', key);
        });
        element.addEventListener('keydown', (event) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          event.preventDefault();
          if (!event.repeat) this.fire('zoneclick', key);
        });
        // Focus by the keyboard enters the zone; the focus a click or a tap leaves is no hover of its own.
        element.addEventListener('focus', (event) => {
          if (focusVisible(event.currentTarget as HTMLElement)) this.enter(key, 'focus');
        });
        element.addEventListener('blur', () => {
          if (this.hoverSource === 'focus') this.leave(key);
        });
      } else element.setAttribute('aria-hidden', 'true');
    }
    keep.set(key, element);
    return element;
  }

  private detailOf(key: string): ZoneEventDetail | null {
    const zone = this.drawn.find((entry) => `${entry.list}#${entry.index}:${entry.id}` === key);
    if (!zone) return null;
    const { id, family, list, index, card, left, top, width, height } = zone;
    return { id, family, list, index, card, box: { left, top, width, height } };
  }

  private fire(type: 'zoneenter' | 'zoneleave' | 'zoneclick', key: string): void {
    const detail = this.detailOf(key) ?? (type === 'zoneleave' ? this.lastDetail : null);
    if (!detail) return;
    if (type === 'zoneenter') this.lastDetail = detail;
    this.dispatchEvent(new CustomEvent(type, { detail, bubbles: true, composed: true }));
  }

  private enter(key: string, source: 'mouse' | 'focus' | 'touch'): void {
    // Putting the children back after a redraw makes the browser enter the zone under a still
    // mouse once more: it is the same hover, not a second one.
    if (this.hovered === key) {
      this.hoverSource = source;
      return;
    }
    if (this.hovered) this.leave(this.hovered);
    this.hovered = key;
    this.hoverSource = source;
    const element = this.elements.get(key);
    element?.setAttribute('part', `${(element.getAttribute('part') ?? '').replace(/ hovered\b/g, '')} hovered`);
    this.fire('zoneenter', key);
  }

  private leave(key: string): void {
    if (this.hovered !== key) return;
    this.hovered = null;
    this.hoverSource = null;
    const element = this.elements.get(key);
    element?.setAttribute('part', (element.getAttribute('part') ?? '').replace(/ hovered\b/g, ''));
    this.fire('zoneleave', key);
  }
}

function focusVisible(element: HTMLElement): boolean {
  try {
    return element.matches(':focus-visible');
  } catch {
    return true; // a browser without :focus-visible
  }
}

function offset(box: PixelBox, frame: PixelBox): PixelBox {
  return { left: box.left + frame.left, top: box.top + frame.top, width: box.width, height: box.height };
}

/** The two axes of a computed object-position ("50% 50%", "calc(50% + 4px) 0px"). */
function splitPosition(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let current = '';
  for (const char of text.trim()) {
    if (char === '(') depth += 1;
    if (char === ')') depth -= 1;
    if (char === ' ' && depth === 0) {
      if (current) parts.push(current);
      current = '';
    } else current += char;
  }
  if (current) parts.push(current);
  return parts;
}
