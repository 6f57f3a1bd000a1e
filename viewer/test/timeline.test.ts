// A recording's packet track and the overlay's state at any media time: one table of packets at
// their times and of the state expected at times between them, asked forwards and then backwards
// (a seek either way), from a track with a broken line and a last line cut short.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PacketTimeline, parsePacketTrack } from '../src/index.js';

const packet = (type: number, payload?: object): string => {
  const body = payload ? Buffer.from(JSON.stringify(payload)) : Buffer.alloc(0);
  const header = Buffer.from([23, type, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return Buffer.concat([header, body]).toString('base64');
};
const card = (id: string, x: number) => ({ id, card: id, rect: { x, y: 0.5, w: 0.05, h: 0.1 } });
const deck = { friendlyDeck: 'AAECAQcG', rect: { x: 0.8, y: 0.1, w: 0.1, h: 0.05 } };

// [t, packet]: a 3xx game, its capture closed and back, the add-on's window gone, its end, a 2xx game.
const pushes: [number, string][] = [
  [1.0, packet(0x20, {})],
  [1.5, packet(0x25, { friendlyHand: [card('H1', 0.1), card('H2', 0.2)], deckCode: {} })],
  [2.0, packet(0x22, { friendlyMinion: [card('M1', 0.3)], opponentMinion: [], deckCode: {} })],
  [2.5, packet(0x25, { friendlyHand: [card('H3', 0.4)], deckCode: {} })],
  [3.0, packet(0x30)],
  [3.5, packet(0x21, { deckCode: deck })],
  [3.6, packet(0x22, { friendlyMinion: [card('M2', 0.5)], opponentMinion: [card('O1', 0.6)], deckCode: deck })],
  [4.0, packet(0x31)],
  [4.2, packet(0x23, { friendlyPower: card('P1', 0.7), deckCode: {} })],
  [5.0, packet(0x2f)],
  [6.0, packet(0x10)],
  [6.5, packet(0x11, { friendlyMinion: [{ id: 'B1', cardId: 1, golden: false, rect: { x: 0.1, y: 0.1, w: 0.1, h: 0.1 } }], opponentMinion: [] })],
];

// [media time, zone ids lowest first, the deck code shown]. At 30 fps a packet pushed at 1.5 (the
// frame OBS had last drawn) is on the canvas from the next frame, 1.5333, which Matroska may
// store as 1.533: it shows from half a frame after its time, 1.5167. 1.52 shows the hand of
// 1.5; 1.5 and 1.51 do not.
const states: [number, string[], boolean][] = [
  [0.5, [], false],
  [1.2, [], false],
  [1.5, [], false],
  [1.51, [], false],
  [1.52, ['H1', 'H2'], false],
  [2.2, ['M1', 'H1', 'H2'], false],
  [2.7, ['M1', 'H3'], false],
  [3.2, [], false],
  [3.55, [], true],
  [3.7, ['O1', 'M2'], true],
  [4.1, ['O1', 'M2'], false],
  [4.3, ['O1', 'M2', 'P1'], false],
  [5.5, [], false],
  [6.7, ['B1'], false],
  [100, ['B1'], false],
];

const track = [
  '{"format":"gamehandler-packet-track","version":1,"recording":"2026-12-25 14-03-11.mkv","frameRate":[30,1]}',
  ...pushes.slice(0, 5).map(([t, bytes]) => JSON.stringify({ t: Number(t.toFixed(6)), packet: bytes })),
  '{"t":3.2,"packet":"FyUBAAAA"}',
  ...pushes.slice(5).map(([t, bytes]) => JSON.stringify({ t: Number(t.toFixed(6)), packet: bytes })),
  '{"t":7.000000,"packet":"FxEAAA',
].join('\n');

test('the state at any media time, forwards and after seeks back', () => {
  const parsed = parsePacketTrack(track);
  assert.equal(parsed.header.recording, '2026-12-25 14-03-11.mkv');
  assert.equal(parsed.packets.length, pushes.length);
  assert.equal(parsed.notes.length, 2, parsed.notes.join('; '));
  assert.match(parsed.notes[0], /^line 7: stream packet, byte 6: expected 1 payload bytes/);
  assert.match(parsed.notes[1], /^line 15: /);
  const timeline = new PacketTimeline(parsed);
  for (const [t, ids, deckShown] of [...states, ...[...states].reverse()]) {
    const board = timeline.boardAt(t);
    assert.deepEqual(board.zones().map((zone) => zone.id), ids, `zones at ${t} s`);
    assert.equal(board.deckCode().rect !== undefined, deckShown, `deck code at ${t} s`);
  }
  assert.equal(timeline.boardAt(6.7).zones()[0].family, 200);
  assert.equal(timeline.boardAt(2.2).zones()[0].family, 300);
});

test('a file that is not a packet track is refused at its first line', () => {
  assert.throws(() => parsePacketTrack('{"format":"other","version":1}\n'), /not a packet track/);
  assert.throws(() => parsePacketTrack('{"format":"gamehandler-packet-track","version":2}\n'), /not a packet track/);
  assert.throws(() => parsePacketTrack(''), /not a packet track/);
});

test('a track\'s bad rectangles are reported once, however often its board is asked for', () => {
  const bad = packet(0x25, { friendlyHand: [card('H1', 0.1), { id: 'X', card: 'X', rect: { x: 0.2, y: 0.2, w: -1, h: 0.1 } }], deckCode: {} });
  const text = ['{"format":"gamehandler-packet-track","version":1,"recording":"a.mkv","frameRate":[30,1]}',
    JSON.stringify({ t: 1, packet: packet(0x20, {}) }), JSON.stringify({ t: 2, packet: bad }), JSON.stringify({ t: 3, packet: bad })].join('\n');
  const timeline = new PacketTimeline(parsePacketTrack(text));
  for (const t of [2.5, 1, 3.5, 2.5]) assert.deepEqual(timeline.boardAt(t).zones().map((zone) => zone.id), t < 2 ? [] : ['H1']);
  assert.deepEqual(timeline.problems.map((problem) => problem.kind), ['rect', 'rect'], 'one for each packet that carries it');
});
