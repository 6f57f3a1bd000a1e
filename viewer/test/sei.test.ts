// The packets the plug-in writes into the video as SEI user data: the payload function with and
// without emulation prevention bytes, foreign UUIDs and messages cut short; the stream's timeline
// of them (frame times, duplicates, breaks, forgetting); the hls.js source fed as hls.js feeds it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { HlsPacketSource, PacketError, StreamSeiUuid, packetFromSei, packetFromSeiUserData, removeEmulationPrevention } from '../src/index.js';
import { StreamTimeline } from '../src/StreamTimeline.js';
import { decodePacket } from '../src/decoder.js';

// The UUID of docs/protocol.md, written out byte by byte.
const uuid = Buffer.from([0x89, 0x9e, 0x0a, 0x92, 0xc4, 0x36, 0x42, 0x42, 0x8e, 0x2e, 0x1e, 0x53, 0xd5, 0x8b, 0x59, 0x9c]);

const packet = (type: number, payload?: object | Buffer): Buffer => {
  const body = Buffer.isBuffer(payload) ? payload : payload ? Buffer.from(JSON.stringify(payload)) : Buffer.alloc(0);
  const header = Buffer.from([23, type, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return Buffer.concat([header, body]);
};

/** What an H.264 writer makes of bytes inside a NAL unit: 0x03 after two zeros before 0..3. */
function escape(bytes: Buffer): Buffer {
  const out: number[] = [];
  let zeros = 0;
  for (const byte of bytes) {
    if (zeros >= 2 && byte <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return Buffer.from(out);
}

test('the UUID constant is the 16 bytes of the protocol', () => {
  assert.equal(StreamSeiUuid.replace(/-/g, ''), uuid.toString('hex'));
});

test('SEI payloads: the packet behind the stream UUID, escaped or not; foreign UUIDs give null; cut messages throw', async (t) => {
  const hand = packet(0x25, { friendlyHand: [{ id: 'H1', card: 'X', rect: { x: 0.1, y: 0.5, w: 0.05, h: 0.1 } }], deckCode: {} });
  // Length 0x30000: its bytes 00 00 03 00 need an emulation prevention byte; so do zeros in the payload.
  const zeros = packet(0x25, Buffer.concat([Buffer.from('{"friendlyHand":[],"deckCode":{},"x":"'), Buffer.alloc(0x30000 - 40, 0x61), Buffer.from('"}')]));
  const start = packet(0x20, {});
  const end = packet(0x2f);
  const rows: [string, Buffer, boolean, string | null][] = [
    ['a hand, as hls.js hands it', Buffer.concat([uuid, hand]), false, 'hand'],
    ['a game end (an empty packet, 6 bytes)', Buffer.concat([uuid, end]), false, 'family300End'],
    ['a hand escaped (nothing to escape)', escape(Buffer.concat([uuid, hand])), true, 'hand'],
    ['a length of 0x30000 escaped', escape(Buffer.concat([uuid, zeros])), true, 'hand'],
    ['a game start escaped', escape(Buffer.concat([uuid, start])), true, 'family300Start'],
    ['x264\'s own SEI (another UUID)', Buffer.concat([Buffer.from('dc45e9bde6d948b7962cd820d923eeef', 'hex'), Buffer.from('x264 - core 164')]), false, null],
    ['the stream UUID with one byte changed', Buffer.concat([Buffer.from(uuid.map((b, i) => (i === 15 ? b ^ 1 : b))), hand]), false, null],
    ['shorter than a UUID', uuid.subarray(0, 12), false, null],
  ];
  for (const [name, payload, escaped, want] of rows) {
    await t.test(name, () => {
      const got = packetFromSei(new Uint8Array(payload), { escaped });
      assert.equal(got?.name ?? null, want);
      if (got) assert.deepEqual(got, decodePacket(removeEmulationPrevention(new Uint8Array(payload)).subarray(16)));
    });
  }
  await t.test('the 0x30000 packet escaped is the packet unescaped', () => {
    const escaped = escape(Buffer.concat([uuid, zeros]));
    assert.ok(escaped.length > 16 + zeros.length, 'the case has emulation prevention bytes');
    assert.deepEqual(Buffer.from(removeEmulationPrevention(new Uint8Array(escaped))), Buffer.concat([uuid, zeros]));
    // Taken as unescaped, the bytes do not match their length field.
    assert.throws(() => packetFromSei(new Uint8Array(escaped)), (error: unknown) => error instanceof PacketError && error.kind === 'length');
  });
  const errors: [string, Buffer, string][] = [
    ['the UUID and 3 bytes of a header', Buffer.concat([uuid, hand.subarray(0, 3)]), 'short'],
    ['a hand cut in its payload', Buffer.concat([uuid, hand.subarray(0, hand.length - 5)]), 'length'],
    ['the UUID alone', uuid, 'short'],
    ['a packet of another game id', Buffer.concat([uuid, Buffer.from([24]), hand.subarray(1)]), 'gameId'],
  ];
  for (const [name, payload, kind] of errors) {
    await t.test(name, () => {
      assert.throws(() => packetFromSei(new Uint8Array(payload)), (error: unknown) => error instanceof PacketError && error.kind === kind);
    });
  }
  await t.test('UUID and user data apart, as hls.js hands them', () => {
    assert.equal(packetFromSeiUserData(StreamSeiUuid, new Uint8Array(hand))?.name, 'hand');
    assert.equal(packetFromSeiUserData(StreamSeiUuid.toUpperCase(), new Uint8Array(hand))?.name, 'hand');
    assert.equal(packetFromSeiUserData(new Uint8Array(uuid), new Uint8Array(escape(zeros)), { escaped: true })?.name, 'hand');
    assert.equal(packetFromSeiUserData('dc45e9bd-e6d9-48b7-962c-d820d923eeef', new Uint8Array(hand)), null);
    assert.equal(packetFromSeiUserData('not a uuid', new Uint8Array(hand)), null);
    assert.throws(() => packetFromSeiUserData(StreamSeiUuid, new Uint8Array(hand.subarray(0, 10))), PacketError);
  });
});

const card = (id: string, x: number) => ({ id, card: id, rect: { x, y: 0.5, w: 0.05, h: 0.1 } });
const handOf = (...ids: string[]): Buffer => packet(0x25, { friendlyHand: ids.map((id, i) => card(id, 0.1 * i)), deckCode: {} });
const boardOf = (...ids: string[]): Buffer => packet(0x22, { friendlyMinion: ids.map((id, i) => card(id, 0.1 * i)), opponentMinion: [], deckCode: {} });
const ids = (timeline: StreamTimeline, time: number): string => timeline.boardAt(time).zones().map((zone) => zone.id).join(' ');
const add = (timeline: StreamTimeline, t: number, bytes: Buffer): boolean => timeline.add(t, decodePacket(new Uint8Array(bytes)), new Uint8Array(bytes));

test('stream timeline: a packet shows from its own frame, the latest of each list since the game start, nothing across a break', () => {
  const timeline = new StreamTimeline();
  // 30 fps frames at k/30 s, as a player reads them back from 90 kHz (a microsecond off).
  const frame = (k: number): number => k / 30;
  add(timeline, frame(10), packet(0x20, {}));
  add(timeline, frame(12), handOf('H1', 'H2'));
  add(timeline, frame(12), boardOf('M1'));
  add(timeline, frame(20), handOf('H3'));
  add(timeline, frame(40), packet(0x2f));
  add(timeline, frame(41), packet(0x20, {}));
  add(timeline, frame(42), boardOf('M2'));
  const states: [number, string][] = [
    [frame(11), ''], [frame(12) - 0.000001, 'M1 H1 H2'], [frame(12), 'M1 H1 H2'], [frame(19) + 0.000001, 'M1 H1 H2'],
    [frame(20) - 0.0005, 'M1 H3'], [frame(39), 'M1 H3'], [frame(40), ''], [frame(42), 'M2'],
  ];
  // Forwards and backwards alike (seeks either way).
  for (const [time, want] of [...states, ...[...states].reverse()]) assert.equal(ids(timeline, time), want, `at ${time}`);
  assert.equal(ids(timeline, frame(11) + 0.01), '', 'the frame before a packet does not show it');

  // The same packet handed again (its fragment parsed again after a seek) is kept once.
  assert.equal(add(timeline, frame(12), boardOf('M1')), false);
  assert.equal(add(timeline, frame(13), boardOf('M1')), true);
  assert.equal(timeline.size, 8);

  // A break at frame 30 (a reconnect): the hand of frame 20 is not drawn after it; the new
  // stream's own packets are.
  const before = timeline.stateKey(frame(30));
  timeline.setBreaks([frame(30)]);
  assert.notEqual(timeline.stateKey(frame(30)), before, 'a break changes the state the overlay keys on');
  assert.equal(ids(timeline, frame(29)), 'M1 H3');
  assert.equal(ids(timeline, frame(30)), '');
  add(timeline, frame(30), handOf('H9'));
  assert.equal(ids(timeline, frame(30)), 'H9');
  assert.equal(ids(timeline, frame(39)), 'H9');
});

test('stream timeline: forgetting keeps the board from then on', () => {
  const timeline = new StreamTimeline();
  add(timeline, 1, packet(0x20, {}));
  for (let i = 0; i < 50; ++i) {
    add(timeline, 2 + i, handOf(`H${i}`));
    add(timeline, 2.5 + i, boardOf(`M${i}`));
  }
  add(timeline, 30.2, packet(0x30));
  add(timeline, 30.7, handOf('X'));
  const want = [30, 30.5, 31, 40, 60].map((time) => ids(timeline, time));
  timeline.forget(31);
  assert.deepEqual([30, 30.5, 31, 40, 60].slice(2).map((time) => ids(timeline, time)), want.slice(2));
  // 103 packets; from 31 on, 42; before it the start and the latest hand, board and 0x30.
  assert.ok(timeline.size <= 46, `kept ${timeline.size} packets`);
});

test('the hls.js source: our SEI by pts, others skipped, breaks from fragments, a new source clears', () => {
  const listeners = new Map<string, (event: string, data: unknown) => void>();
  const hls = {
    on: (event: string, listener: (event: string, data: never) => void) => listeners.set(event, listener as (event: string, data: unknown) => void),
    off: (event: string) => listeners.delete(event),
  };
  const refused: string[] = [];
  const source = new HlsPacketSource(hls, { onRefused: (error) => refused.push(error.kind) });
  const emit = (event: string, data: unknown): void => listeners.get(event)?.(event, data);
  const frag = (sn: number, cc = 0) => ({ sn, cc, type: 'main', start: sn * 2 });
  const sample = (pts: number, bytes: Buffer, id = StreamSeiUuid) => ({ pts, payloadType: 5, uuid: id, userDataBytes: new Uint8Array(bytes), userData: '' });
  emit('hlsFragParsingUserdata', { frag: frag(5), samples: [
    sample(10, packet(0x20, {})), sample(10.5, handOf('A')), sample(10.5, handOf('A').subarray(0, 9)),
    sample(11, handOf('B'), 'dc45e9bd-e6d9-48b7-962c-d820d923eeef'), { pts: 11, payloadType: 4, bytes: new Uint8Array(3) },
  ] });
  emit('hlsFragParsed', { frag: frag(5) });
  emit('hlsFragParsingUserdata', { frag: frag(6), samples: [sample(12.5, handOf('C'))] });
  emit('hlsFragParsingUserdata', { frag: { ...frag(6), type: 'audio' }, samples: [sample(12.6, handOf('Z'))] });
  assert.deepEqual(refused, ['length']);
  assert.equal(ids(source.timeline, 11), 'A');
  assert.equal(ids(source.timeline, 13), 'C');
  // A jump ahead: fragment 9 follows 6 with nothing between; what it does not carry is not drawn.
  emit('hlsFragParsed', { frag: frag(9) });
  assert.equal(ids(source.timeline, 18.5), '');
  emit('hlsFragParsingUserdata', { frag: frag(9), samples: [sample(18.8, handOf('D'))] });
  assert.equal(ids(source.timeline, 19), 'D');
  // Fragments 7 and 8 parsed later (a seek back): the run is whole again.
  emit('hlsFragParsed', { frag: frag(7) });
  emit('hlsFragParsed', { frag: frag(8) });
  assert.equal(ids(source.timeline, 18.5), 'C');
  // A discontinuity (the streamer reconnected): a new cc starts over.
  emit('hlsFragParsed', { frag: { sn: 10, cc: 1, type: 'main', start: 20 } });
  assert.equal(ids(source.timeline, 20.5), '');
  emit('hlsManifestLoading', {});
  assert.equal(source.timeline.size, 0);
  source.detach();
  assert.equal(listeners.size, 0);
});
