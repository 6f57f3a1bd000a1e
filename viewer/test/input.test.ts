// What decodePacket accepts: the bytes of a packet as a Uint8Array, an ArrayBuffer (shared too) or a DataView
// (also views into a larger buffer, as a socket or a file read hands them over); anything else is
// a PacketError of kind 'input', never a TypeError from inside.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PacketBytes, PacketError, PacketLimits, decodePacket, parsePacketTrack } from '../src/index.js';

// 0x25 (hand) with the payload {"friendlyHand":[]}.
const payload = Buffer.from('{"friendlyHand":[]}');
const packet = Uint8Array.from([23, 0x25, payload.length, 0, 0, 0, ...payload]);
// The same packet in the middle of a larger buffer: three bytes before, two after.
const larger = new Uint8Array(packet.length + 5);
larger.set(packet, 3);

function shared(): SharedArrayBuffer {
  const memory = new SharedArrayBuffer(packet.length);
  new Uint8Array(memory).set(packet);
  return memory;
}

test('a packet decodes from each kind of bytes', () => {
  const inputs: [string, PacketBytes][] = [
    ['Uint8Array', packet],
    ['ArrayBuffer', packet.slice().buffer],
    ['DataView', new DataView(packet.slice().buffer)],
    ['Uint8Array into a larger buffer', larger.subarray(3, 3 + packet.length)],
    ['DataView into a larger buffer', new DataView(larger.buffer, 3, packet.length)],
    ['Node Buffer', Buffer.from(packet)],
    ['SharedArrayBuffer', shared()],
    ['Uint8Array of shared memory', new Uint8Array(shared())],
  ];
  for (const [name, input] of inputs) {
    const decoded = decodePacket(input);
    assert.equal(decoded.name, 'hand', name);
    assert.equal(decoded.length, payload.length, name);
  }
});

test('anything that is not bytes is a PacketError of kind input', () => {
  const inputs: [unknown, string][] = [
    ['171000000000', 'string'],
    [23, 'number'],
    [null, 'null'],
    [undefined, 'undefined'],
    [[23, 0x10, 0, 0, 0, 0], 'an array'],
    [new Int16Array(6), 'an Int16Array'],
    [{ byteLength: 6 }, 'an object'],
  ];
  for (const [input, found] of inputs) {
    assert.throws(() => decodePacket(input as Uint8Array), (error: unknown) => {
      assert.ok(error instanceof PacketError, `${found}: ${String(error)}`);
      assert.equal(error.kind, 'input');
      assert.equal(error.offset, 0);
      assert.equal(error.message, `stream packet, byte 0: expected the bytes of a packet (a Uint8Array, an ArrayBuffer or a DataView), found ${found}`);
      return true;
    });
  }
});

/** A hand packet of exactly `total` bytes with `cards` cards, padded with a member of its own. */
function handOf(total: number, cards: number): Uint8Array {
  const list = Array.from({ length: cards }, (_, i) => ({ id: `C${i}`, card: `C${i}`, rect: { x: 0.1, y: 0.1, w: 0.01, h: 0.01 } }));
  const start = JSON.stringify({ friendlyHand: list, deckCode: {}, pad: '' });
  const body = Buffer.from(start.replace('"pad":""', `"pad":"${'x'.repeat(Math.max(0, total - 6 - start.length))}"`));
  const header = Buffer.from([23, 0x25, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return Uint8Array.from(Buffer.concat([header, body]));
}

test('the caps: 1 MiB a packet and 10,000 cards a packet, refused beyond as a PacketError of kind size or zones', () => {
  assert.deepEqual([PacketLimits.bytes, PacketLimits.zones], [1048576, 10000]);
  const rows: [string, Uint8Array, string | null][] = [
    ['1 MiB exactly', handOf(1048576, 10), null],
    ['1 MiB and a byte', handOf(1048577, 10), 'size'],
    ['12 MB', handOf(12_000_000, 0), 'size'],
    ['2,717 cards, the most a message of the add-on can make', handOf(0, 2717), null],
    ['10,000 cards', handOf(0, 10000), null],
    ['10,001 cards, under 1 MiB', handOf(0, 10001), 'zones'],
  ];
  for (const [what, bytes, kind] of rows) {
    if (what.startsWith('1 MiB')) assert.equal(bytes.length, what.endsWith('byte') ? 1048577 : 1048576, what);
    if (kind === null) {
      const decoded = decodePacket(bytes);
      assert.equal(decoded.name, 'hand', what);
      continue;
    }
    assert.throws(() => decodePacket(bytes), (error: unknown) => {
      assert.ok(error instanceof PacketError, what);
      assert.equal(error.kind, kind, what);
      return true;
    }, what);
  }
});

test('a track given as bytes reads as its text; what is neither is a PacketError of kind input', () => {
  const text = '{"format":"gamehandler-packet-track","version":1,"recording":"a.mkv","frameRate":[30,1]}\n{"t":1,"packet":"FxAAAAAA"}\n';
  assert.equal(parsePacketTrack(Buffer.from(text)).packets.length, 1);
  assert.equal(parsePacketTrack(new TextEncoder().encode(text).buffer).packets.length, 1);
  for (const given of [null, undefined, 7, {}]) {
    assert.throws(() => parsePacketTrack(given as unknown as string), (error: unknown) => error instanceof PacketError && error.kind === 'input', String(given));
  }
  assert.throws(() => parsePacketTrack('{"format":"other"}\n'), (error: unknown) => error instanceof PacketError && error.kind === 'track');
});
