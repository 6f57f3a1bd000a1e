// What a player keeps drawing, packet by packet, over the recorded sample game's packets.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { ZoneBoard, decodePacket } from '../src/index.js';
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
    const keys = [...new Set(zones.map((zone) => zone.key))].join(',');
    seen.push(`${packet.name}:${keys}:${board.deckCode().friendlyDeck ? 'deck' : '-'}`);
    if (packet.name === 'family200Board') {
      assert.deepEqual(zones.map((zone) => zone.id), [...packet.payload.opponentMinion, ...packet.payload.friendlyMinion].map((card) => card.id));
    }
    if (packet.name === 'hand') {
      assert.deepEqual(zones.filter((zone) => zone.key === 'friendlyHand').map((zone) => zone.id), packet.payload.friendlyHand.map((card) => card.id));
      assert.equal(zones[zones.length - 1].key, 'friendlyHand', 'the hand lies on top');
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
