import { PacketError } from './PacketError.js';
import { Card, CardMember, DeckCode, PacketTypes, Rect, StreamPacket } from './protocol.js';

/** One hover zone: a card at its place on the canvas (fractions), from the latest packet of its family. */
export interface Zone {
  /** The list (payload member) the card came in, e.g. 'friendlyHand'. */
  list: CardMember;
  /** The game family of the packet that placed it: 200 (0x1x, Battlegrounds) or 300 (0x2x). */
  family: CardFamily;
  /** Its place among the converted cards of its member. */
  index: number;
  id: string;
  /** The card as the packet sent it; its `rect` is the one drawn (clipped to the canvas). */
  card: Card;
}

export type CardFamily = 200 | 300;

/** The order in which the game layers its cards: the board first, the hand on top. */
const Layering: CardMember[] = [
  'opponentMinion', 'friendlyMinion', 'opponentPower', 'friendlyPower', 'opponentWeapon', 'friendlyWeapon', 'friendlyHand',
];

/**
 * A rectangle as it can be drawn: null for one that cannot (a side that is not a finite number, a
 * negative width or height, or nothing of it on the canvas), else the part of it on the canvas
 * (fractions 0 to 1), with `clipped` when that is less than the whole. All zeros (position
 * unknown) stays as it is.
 */
export function drawableRect(rect: Rect): { rect: Rect | null; clipped: boolean } {
  const { x, y, w, h } = rect;
  if (![x, y, w, h].every((side) => typeof side === 'number' && Number.isFinite(side)) || w < 0 || h < 0) return { rect: null, clipped: false };
  if (x === 0 && y === 0 && w === 0 && h === 0) return { rect, clipped: false };
  const horizontal = clip(x, w);
  const vertical = clip(y, h);
  if (!horizontal || !vertical) return { rect: null, clipped: true };
  const clipped = horizontal[0] !== x || horizontal[1] !== w || vertical[0] !== y || vertical[1] !== h;
  return { rect: clipped ? { x: horizontal[0], y: vertical[0], w: horizontal[1], h: vertical[1] } : rect, clipped };
}

/** One axis's start and size within 0..1 (as they are when they lie within); null when none of it does. */
function clip(start: number, size: number): [number, number] | null {
  if (start >= 0 && start + size <= 1) return [start, size];
  const from = Math.max(0, start);
  const to = Math.min(1, start + size);
  return to > from ? [from, to - from] : null;
}

const Names = new Set<string>(Object.keys(PacketTypes));
const Empty = new Set<string>(['family200Start', 'family200End', 'family300End', 'gameCaptureClosed', 'addonCaptureRemoved']);

function rectText(rect: Rect): string {
  return `{x: ${rect.x}, y: ${rect.y}, w: ${rect.w}, h: ${rect.h}}`;
}

/**
 * What a player draws at a given moment: the zones of the latest packet of each card family and
 * the deck code, updated packet by packet as docs/protocol.md (2.3) describes: a game's start and
 * end drop everything, 0x30 drops the cards, 0x31 the deck code's place. A card whose rectangle
 * cannot be drawn is left out, and one reaching beyond the canvas is clipped to it; apply()
 * returns a `PacketError` of kind `rect` for each.
 */
export class ZoneBoard {
  private cards = new Map<CardMember, { family: CardFamily; cards: { card: Card; index: number }[] }>();
  private deck: DeckCode = {};
  private problems: PacketError[] = [];

  /** Takes one packet; returns what was wrong with its rectangles (each card left out or
   * clipped, once). Throws a PacketError of kind `input` for what is not a decoded packet. */
  apply(packet: StreamPacket): PacketError[] {
    const given: unknown = packet;
    const name = typeof given === 'object' && given !== null ? (given as { name?: unknown }).name : undefined;
    const payload = typeof given === 'object' && given !== null ? (given as { payload?: unknown }).payload : undefined;
    if (typeof name !== 'string' || !Names.has(name) || (!Empty.has(name) && (typeof payload !== 'object' || payload === null))) {
      throw new PacketError('input', 0, 'a decoded stream packet (from decodePacket)', given === null ? 'null' : typeof given);
    }
    this.problems = [];
    this.take(packet);
    return this.problems;
  }

  private take(packet: StreamPacket): void {
    switch (packet.name) {
      case 'family200Start':
      case 'family200End':
      case 'family300Start':
      case 'family300End':
        this.cards.clear();
        this.deck = {};
        return;
      case 'gameCaptureClosed':
        this.cards.clear();
        return;
      case 'addonCaptureRemoved':
        this.deck = {};
        return;
      case 'deckCode':
        this.setDeck(packet.payload.deckCode);
        return;
      case 'family200Board':
        this.set(200, 'friendlyMinion', packet.payload.friendlyMinion);
        this.set(200, 'opponentMinion', packet.payload.opponentMinion);
        return;
      case 'family300Board':
        this.set(300, 'friendlyMinion', packet.payload.friendlyMinion);
        this.set(300, 'opponentMinion', packet.payload.opponentMinion);
        break;
      case 'powers':
        this.set(300, 'friendlyPower', packet.payload.friendlyPower ? [packet.payload.friendlyPower] : []);
        this.set(300, 'opponentPower', packet.payload.opponentPower ? [packet.payload.opponentPower] : []);
        break;
      case 'weapons':
        this.set(300, 'friendlyWeapon', packet.payload.friendlyWeapon ? [packet.payload.friendlyWeapon] : []);
        this.set(300, 'opponentWeapon', packet.payload.opponentWeapon ? [packet.payload.opponentWeapon] : []);
        break;
      case 'hand':
        this.set(300, 'friendlyHand', packet.payload.friendlyHand);
        break;
    }
    this.setDeck(packet.payload.deckCode);
  }

  /** Drops everything, as a game's start or end does. */
  clear(): void {
    this.cards.clear();
    this.deck = {};
  }

  /** Every zone, lowest layer first. */
  zones(): Zone[] {
    const zones: Zone[] = [];
    for (const list of Layering) {
      const entry = this.cards.get(list);
      entry?.cards.forEach(({ card, index }) => zones.push({ list, family: entry.family, index, id: card.id, card }));
    }
    return zones;
  }

  private set(family: CardFamily, list: CardMember, cards: Card[]): void {
    const kept: { card: Card; index: number }[] = [];
    cards.forEach((card, index) => {
      const { rect, clipped } = drawableRect(card.rect);
      const where = `card "${card.id}" (${list} #${index}) at ${rectText(card.rect)}`;
      if (!rect) {
        this.problems.push(new PacketError('rect', 6, clipped ? 'a card rectangle on the canvas' : 'a card rectangle of finite numbers and a size of 0 or more',
          `${where}: left out`));
        return;
      }
      if (clipped) this.problems.push(new PacketError('rect', 6, 'a card rectangle within the canvas (0 to 1)', `${where}: clipped to the canvas`));
      kept.push({ card: rect === card.rect ? card : { ...card, rect }, index });
    });
    this.cards.set(list, { family, cards: kept });
  }

  private setDeck(deckCode: DeckCode): void {
    if (!deckCode.rect) {
      this.deck = deckCode;
      return;
    }
    const { rect, clipped } = drawableRect(deckCode.rect);
    const where = `the deck code's rectangle ${rectText(deckCode.rect)}`;
    if (!rect) this.problems.push(new PacketError('rect', 6, 'a rectangle of finite numbers and a size of 0 or more on the canvas', `${where}: left out`));
    else if (clipped) this.problems.push(new PacketError('rect', 6, 'a rectangle within the canvas (0 to 1)', `${where}: clipped to the canvas`));
    if (rect === deckCode.rect) this.deck = deckCode;
    else if (rect) this.deck = { ...deckCode, rect };
    else this.deck = deckCode.friendlyDeck === undefined ? {} : { friendlyDeck: deckCode.friendlyDeck };
  }

  deckCode(): DeckCode {
    return this.deck;
  }
}
