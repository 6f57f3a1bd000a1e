// What a player keeps drawing, packet by packet, over the recorded sample game's packets.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { PacketError, StreamPacket, ZoneBoard, decodePacket } from '../src/index.js';
import { samplesDir } from './paths.js';

interface Vector {
  name: string;
  hex: string;
  decoded?: unknown;
}
const vectors = (JSON.parse(readFileSync(`${samplesDir}/stream-packets.json`, 'utf8')) as { vectors: Vector[] }).vectors;
const sample = vectors.filter((vector) => vector.name.startsWith('sample game')).map((vector) => decodePacket(Uint8Array.from(Buffer.from(vector.hex, 'hex'))));

test('zones follow the latest packet of each family and are dropped where the protocol says', () => {
  const board = new ZoneBoard();
  const seen: string[] = [];
  for (const packet of sample) {
    board.apply(packet);
    const zones = board.zones();
    const keys = [...new Set(zones.map((zone) => zone.list))].join(',');
    seen.push(`${packet.name}:${keys}:${board.deckCode().friendlyDeck ? 'deck' : '-'}`);
    if (packet.name === 'family200Board') {
      assert.deepEqual(zones.map((zone) => zone.id), [...packet.payload.opponentMinion, ...packet.payload.friendlyMinion].map((card) => card.id));
    }
    if (packet.name === 'hand') {
      assert.deepEqual(zones.filter((zone) => zone.list === 'friendlyHand').map((zone) => zone.id), packet.payload.friendlyHand.map((card) => card.id));
      assert.equal(zones[zones.length - 1].list, 'friendlyHand', 'the hand lies on top');
    }
  }
  // The 2xx game's end drops its board; the 3xx game gathers minions, powers and hand, and its
  // end drops them and the deck code.
  assert.ok(seen.includes('family200End::-'), seen.join(' '));
  assert.ok(seen.some((line) => line.startsWith('hand:') && line.includes('opponentPower') && line.endsWith(':deck')), seen.join(' '));
  assert.equal(seen[seen.length - 2], 'family300End::-');
  board.apply(decodePacket(Uint8Array.from([23, 0x30, 0, 0, 0, 0])));
  assert.deepEqual(board.zones(), []);
});

function packetOf(type: number, payload: object): Uint8Array {
  const body = Buffer.from(JSON.stringify(payload));
  const header = Buffer.from([23, type, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return Uint8Array.from(Buffer.concat([header, body]));
}

// [what, the rect as sent (JSON: 'a' and null are not numbers), the rect drawn (null: left out), a report].
const rects: [string, Record<string, unknown>, { x: number; y: number; w: number; h: number } | null, boolean][] = [
  ['on the canvas', { x: 0.25, y: 0.5, w: 0.125, h: 0.25 }, { x: 0.25, y: 0.5, w: 0.125, h: 0.25 }, false],
  ['touching the right edge', { x: 0.75, y: 0, w: 0.25, h: 1 }, { x: 0.75, y: 0, w: 0.25, h: 1 }, false],
  ['position unknown (all zeros)', { x: 0, y: 0, w: 0, h: 0 }, { x: 0, y: 0, w: 0, h: 0 }, false],
  ['a negative width and a height of 1e308', { x: 0.5, y: 0.5, w: -1, h: 1e308 }, null, true],
  ['five canvases wide and high', { x: 0.1, y: 0.2, w: 5, h: 5 }, { x: 0.1, y: 0.2, w: 0.9, h: 0.8 }, true],
  ['reaching beyond the left edge', { x: -0.1, y: 0.5, w: 0.2, h: 0.1 }, { x: 0, y: 0.5, w: 0.1, h: 0.1 }, true],
  ['wholly left of the canvas', { x: -0.5, y: 0.5, w: 0.2, h: 0.1 }, null, true],
  ['a side that is text', { x: 'a', y: 0.5, w: 0.1, h: 0.1 }, null, true],
  ['a side that is null', { x: 0.1, y: null, w: 0.1, h: 0.1 }, null, true],
  ['a side missing', { x: 0.1, y: 0.1, w: 0.1 }, null, true],
  ['a negative height', { x: 0.1, y: 0.1, w: 0.1, h: -0.01 }, null, true],
];

test('a card whose rectangle cannot be drawn is left out, one beyond the canvas clipped, each reported once', () => {
  for (const [what, rect, drawn, reported] of rects) {
    const board = new ZoneBoard();
    const hand = packetOf(0x25, { friendlyHand: [{ id: 'GOOD', card: 'GOOD', rect: { x: 0.5, y: 0.6, w: 0.1, h: 0.1 } }, { id: 'CARD', card: 'CARD', rect }], deckCode: {} });
    const problems = board.apply(decodePacket(hand));
    const zone = board.zones().find((entry) => entry.id === 'CARD');
    assert.deepEqual(zone ? { ...zone.card.rect } : null, drawn, what);
    assert.equal(board.zones().find((entry) => entry.id === 'GOOD')?.index, 0, `${what}: the other card stays`);
    if (zone) assert.equal(zone.index, 1, `${what}: its place in the payload`);
    assert.equal(problems.length, reported ? 1 : 0, `${what}: ${problems.map((problem) => problem.message).join('; ')}`);
    for (const problem of problems) {
      assert.ok(problem instanceof PacketError && problem.kind === 'rect', what);
      assert.match(problem.message, /card "CARD" \(friendlyHand #1\)/);
    }
    // The deck code's rectangle the same way.
    const deck = new ZoneBoard();
    const deckProblems = deck.apply(decodePacket(packetOf(0x21, { deckCode: { friendlyDeck: 'AAEC', rect } })));
    assert.deepEqual(deck.deckCode().rect ? { ...deck.deckCode().rect } : null, drawn, `${what}: the deck code`);
    assert.equal(deck.deckCode().friendlyDeck, 'AAEC');
    assert.equal(deckProblems.length, reported ? 1 : 0, `${what}: the deck code`);
  }
});

test('what is not a decoded packet is a PacketError of kind input', () => {
  for (const given of [null, undefined, 'hand', {}, { name: 'hand' }, { name: 'other', payload: {} }]) {
    assert.throws(() => new ZoneBoard().apply(given as unknown as StreamPacket), (error: unknown) => error instanceof PacketError && error.kind === 'input', JSON.stringify(given));
  }
});
