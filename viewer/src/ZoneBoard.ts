import { Card, CardMember, DeckCode, StreamPacket } from './protocol.js';

/** One hover zone: a card at its place on the canvas (fractions), from the latest packet of its family. */
export interface Zone {
  /** The list (payload member) the card came in, e.g. 'friendlyHand'. */
  key: CardMember;
  /** The game family of the packet that placed it: 200 (0x1x, Battlegrounds) or 300 (0x2x). */
  family: CardFamily;
  /** Its place among the converted cards of its member. */
  index: number;
  id: string;
  card: Card;
}

export type CardFamily = 200 | 300;

/** The order in which the game layers its cards: the board first, the hand on top. */
const Layering: CardMember[] = [
  'opponentMinion', 'friendlyMinion', 'opponentPower', 'friendlyPower', 'opponentWeapon', 'friendlyWeapon', 'friendlyHand',
];

/**
 * What a player draws at a given moment: the zones of the latest packet of each card family and
 * the deck code, updated packet by packet as docs/protocol.md (2.3) describes: a game's start and
 * end drop everything, 0x30 drops the cards, 0x31 the deck code's place.
 */
export class ZoneBoard {
  private cards = new Map<CardMember, { family: CardFamily; cards: Card[] }>();
  private deck: DeckCode = {};

  apply(packet: StreamPacket): void {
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
        this.deck = packet.payload.deckCode;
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
    this.deck = packet.payload.deckCode;
  }

  /** Drops everything, as a game's start or end does. */
  clear(): void {
    this.cards.clear();
    this.deck = {};
  }

  /** Every zone, lowest layer first. */
  zones(): Zone[] {
    const zones: Zone[] = [];
    for (const key of Layering) {
      const entry = this.cards.get(key);
      entry?.cards.forEach((card, index) => zones.push({ key, family: entry.family, index, id: card.id, card }));
    }
    return zones;
  }

  private set(family: CardFamily, key: CardMember, cards: Card[]): void {
    this.cards.set(key, { family, cards });
  }

  deckCode(): DeckCode {
    return this.deck;
  }
}
