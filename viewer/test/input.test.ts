// What decodePacket accepts: the bytes of a packet as a Uint8Array, an ArrayBuffer (shared too) or a DataView
// (also views into a larger buffer, as a socket or a file read hands them over); anything else is
// a PacketError of kind 'input', never a TypeError from inside.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PacketBytes, PacketError, decodePacket } from '../src/index.js';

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
