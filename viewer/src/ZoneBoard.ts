import { Card, CardMember, DeckCode, StreamPacket } from './protocol.js';

/** One hover zone: a card at its place on the canvas (fractions), from the latest packet of its family. */
export interface Zone {
  key: CardMember;
  /** Its place among the converted cards of its member. */
  index: number;
  id: string;
  card: Card;
}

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
  private cards = new Map<CardMember, Card[]>();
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
        this.cards.set('friendlyMinion', packet.payload.friendlyMinion);
        this.cards.set('opponentMinion', packet.payload.opponentMinion);
        return;
      case 'family300Board':
        this.cards.set('friendlyMinion', packet.payload.friendlyMinion);
        this.cards.set('opponentMinion', packet.payload.opponentMinion);
        break;
      case 'powers':
        this.cards.set('friendlyPower', packet.payload.friendlyPower ? [packet.payload.friendlyPower] : []);
        this.cards.set('opponentPower', packet.payload.opponentPower ? [packet.payload.opponentPower] : []);
        break;
      case 'weapons':
        this.cards.set('friendlyWeapon', packet.payload.friendlyWeapon ? [packet.payload.friendlyWeapon] : []);
        this.cards.set('opponentWeapon', packet.payload.opponentWeapon ? [packet.payload.opponentWeapon] : []);
        break;
      case 'hand':
        this.cards.set('friendlyHand', packet.payload.friendlyHand);
        break;
    }
    this.deck = packet.payload.deckCode;
  }

  /** Every zone, lowest layer first. */
  zones(): Zone[] {
    const zones: Zone[] = [];
    for (const key of Layering) {
      (this.cards.get(key) ?? []).forEach((card, index) => zones.push({ key, index, id: card.id, card }));
    }
    return zones;
  }

  deckCode(): DeckCode {
    return this.deck;
  }
}
