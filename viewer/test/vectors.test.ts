// The decoder against the shared test vectors (samples/stream-packets.json), whose decoded form
// was worked out by an independent reader; the C++ decoder's suite reads the same file.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { CardMembers, JsonObject, JsonValue, PacketError, PacketErrorKind, decodePacket } from '../src/index.js';
import { samplesDir } from './paths.js';

interface Expected {
  gameId: number;
  type: number;
  name: string;
  length: number;
  payload: JsonObject | null;
}
interface Vector {
  name: string;
  hex: string;
  decoded?: Expected;
  error?: { kind: PacketErrorKind; offset: number };
}

const vectors = (JSON.parse(readFileSync(`${samplesDir}/stream-packets.json`, 'utf8')) as { vectors: Vector[] }).vectors;
const bytesOf = (hex: string): Uint8Array => Uint8Array.from(Buffer.from(hex, 'hex'));

function isObject(value: JsonValue | undefined): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
// The cards a player can place: objects with a text "id" and an object "rect".
function placeable(value: JsonValue | undefined): JsonObject[] {
  const list = Array.isArray(value) ? value : value === undefined ? [] : [value];
  return list.filter((card): card is JsonObject => isObject(card) && typeof card.id === 'string' && isObject(card.rect));
}

// The four sides of a converted rect (the module writes all four as numbers; other members of the
// add-on's rect pass through and are not part of the typed Rect).
function sides(rect: JsonValue | undefined): JsonObject {
  const r = rect as JsonObject;
  return { x: r.x, y: r.y, w: r.w, h: r.h };
}

test('every recorded packet decodes to its expected form', () => {
  const decoded = vectors.filter((vector) => vector.decoded);
  assert.ok(decoded.length > 40, 'the vectors hold the recorded packets');
  for (const vector of decoded) {
    const expected = vector.decoded as Expected;
    const packet = decodePacket(bytesOf(vector.hex));
    assert.deepEqual(
      { gameId: packet.gameId, type: packet.type, name: packet.name, length: packet.length },
      { gameId: expected.gameId, type: expected.type, name: expected.name, length: expected.length },
      vector.name,
    );
    if (expected.payload === null) {
      assert.equal(packet.payload, null, vector.name);
      continue;
    }
    assert.ok(packet.payload, vector.name);
    const payload = packet.payload as unknown as Record<string, unknown> & { data: JsonObject };
    assert.deepEqual(payload.data, expected.payload, `${vector.name}: payload`);
    // Each card member's typed cards are exactly the placeable cards of the payload, in order,
    // with their id, rect and the add-on's own members.
    for (const key of Object.keys(CardMembers) as (keyof typeof CardMembers)[]) {
      if (!(key in payload)) continue;
      const typed = payload[key];
      const cards = CardMembers[key] === 'list' ? (typed as { id: string; rect: unknown }[]) : typed === undefined ? [] : [typed as { id: string; rect: unknown }];
      const want = placeable(expected.payload[key]);
      assert.deepEqual(cards.map((card) => [card.id, card.rect]), want.map((card) => [card.id, sides(card.rect)]), `${vector.name}: ${key}`);
    }
    if ('deckCode' in payload) {
      const deck = expected.payload.deckCode;
      assert.deepEqual(payload.deckCode, isObject(deck) ? deck : {}, `${vector.name}: deckCode`);
    }
    if (isObject(expected.payload.stream)) {
      assert.deepEqual(payload.stream, expected.payload.stream, `${vector.name}: stream`);
    }
  }
});

test('every broken packet is refused with its kind and byte offset', () => {
  const broken = vectors.filter((vector) => vector.error);
  assert.ok(broken.length >= 8);
  for (const vector of broken) {
    const error = vector.error as { kind: PacketErrorKind; offset: number };
    assert.throws(
      () => decodePacket(bytesOf(vector.hex)),
      (thrown: unknown) => {
        if (!(thrown instanceof PacketError)) throw new Error(`${vector.name}: not a PacketError: ${String(thrown)}`);
        assert.equal(thrown.kind, error.kind, `${vector.name}: kind (${thrown.message})`);
        assert.equal(thrown.offset, error.offset, `${vector.name}: offset (${thrown.message})`);
        assert.match(thrown.message, new RegExp(`byte ${error.offset}: expected `), vector.name);
        return true;
      },
      vector.name,
    );
  }
});
