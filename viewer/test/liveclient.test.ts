// The live client against a socket of the test's own, with the clock in the test's hands: the
// binary type it sets, the packets it hands on, what it skips, the waits between tries (500 ms
// doubling up to the cap, started over by an open socket) and stop().
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';

import { LiveClient, LiveStatus, PacketError, SocketLike, StreamPacket, ZoneBoard, decodePacket } from '../src/index.js';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  onopen: ((event: Event) => void) | null = null;
  onclose: ((event: CloseEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  closed: [number | undefined, string | undefined] | null = null;
  constructor(readonly url: string) {}
  open(): void {
    this.readyState = 1;
    this.onopen?.(new Event('open'));
  }
  message(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  drop(code = 1006, reason = ''): void {
    this.readyState = 3;
    this.onerror?.(new Event('error'));
    this.onclose?.({ code, reason } as CloseEvent);
  }
  close(code?: number, reason?: string): void {
    this.closed = [code, reason];
  }
}

const hand = (): ArrayBuffer => {
  const payload = Buffer.from('{"friendlyHand":[]}');
  return Uint8Array.from([23, 0x25, payload.length, 0, 0, 0, ...payload]).buffer;
};

function packet(type: number, payload?: object): ArrayBuffer {
  const body = payload ? Buffer.from(JSON.stringify(payload)) : Buffer.alloc(0);
  const header = Buffer.from([23, type, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return Uint8Array.from(Buffer.concat([header, body])).buffer;
}
const card = (id: string, x: number) => ({ id, card: id, rect: { x, y: 0.5, w: 0.05, h: 0.1 } });
const cards = (prefix: string, count: number) => Array.from({ length: count }, (_, i) => card(`${prefix}${i}`, 0.05 * i));

function fakeSockets(): { sockets: FakeSocket[]; factory: (url: string) => FakeSocket } {
  const sockets: FakeSocket[] = [];
  return { sockets, factory: (url) => {
    const socket = new FakeSocket(url);
    sockets.push(socket);
    return socket;
  } };
}

test('packets are handed on, other messages skipped, and the client reconnects with backoff', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const sockets: FakeSocket[] = [];
    const packets: StreamPacket[] = [];
    const statuses: LiveStatus[] = [];
    const refused: string[] = [];
    const client = new LiveClient('ws://127.0.0.1:4455/', {
      socket: (url) => {
        const socket = new FakeSocket(url);
        sockets.push(socket);
        return socket;
      },
      onPacket: (packet) => packets.push(packet),
      onStatus: (status) => statuses.push(status),
      onRefused: (error) => refused.push(error.message),
      backoff: { jitter: 0, max: 3000 },
    });
    client.start();
    assert.equal(sockets.length, 1);
    assert.equal(sockets[0].binaryType, 'arraybuffer');
    assert.equal(client.status.state, 'connecting');
    sockets[0].open();
    assert.equal(client.status.state, 'open');
    sockets[0].message(hand());
    sockets[0].message('hello');
    sockets[0].message(new Uint8Array([23, 0x99, 0, 0, 0, 0]).buffer);
    sockets[0].message(hand());
    assert.deepEqual(packets.map((packet) => packet.name), ['hand', 'hand']);
    assert.equal(refused.length, 2);
    assert.match(refused[0], /text message/);
    assert.match(refused[1], /byte 1: expected a Hearthstone packet type/);
    assert.deepEqual([client.status.packets, client.status.refused], [2, 2]);

    // Dropped: 500 ms, then 1000, 2000, and 3000 (the cap) for each try that fails.
    sockets[0].drop(1006, 'gone');
    const waits: number[] = [];
    for (let i = 0; i < 4; ++i) {
      const status = client.status;
      assert.equal(status.state, 'waiting');
      waits.push(status.retryIn ?? -1);
      mock.timers.tick((status.retryIn ?? 0) - 1);
      assert.equal(sockets.length, i + 1, 'no new try before the wait is over');
      mock.timers.tick(1);
      assert.equal(sockets.length, i + 2);
      sockets[i + 1].drop();
    }
    assert.deepEqual(waits, [500, 1000, 2000, 3000]);
    assert.equal(statuses.find((status) => status.state === 'waiting')?.closeCode, 1006);

    // An open socket starts the count over.
    mock.timers.tick(3000);
    sockets[5].open();
    assert.equal(client.status.attempt, 0);
    sockets[5].drop();
    assert.equal(client.status.retryIn, 500);

    // stop(): no more tries, and a socket that is open is closed.
    mock.timers.tick(500);
    sockets[6].open();
    client.stop();
    assert.deepEqual(sockets[6].closed, [1000, 'viewer left']);
    assert.equal(client.status.state, 'stopped');
    mock.timers.tick(60000);
    assert.equal(sockets.length, 7);
  } finally {
    mock.timers.reset();
  }
});

test('the wait grows by up to the jitter at random', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const client = new LiveClient('ws://127.0.0.1:1/', {
      socket: (url) => {
        const socket = new FakeSocket(url);
        setTimeout(() => socket.drop(), 0);
        return socket;
      },
      random: () => 0.5,
    });
    client.start();
    mock.timers.tick(0);
    assert.equal(client.status.retryIn, 550); // 500 ms and half of the 20 % jitter
    client.stop();
  } finally {
    mock.timers.reset();
  }
});

// What the module sends a viewer on connecting: the latest card packets of the game on air, no
// start or end packet (nothing when no game is on air). After a reconnect the board must hold what
// a viewer joining then would see, whatever happened in the gap.
const lastGame = [packet(0x20, {}), packet(0x22, { friendlyMinion: cards('M', 4), opponentMinion: cards('O', 3), deckCode: {} }),
  packet(0x23, { friendlyPower: card('P1', 0.7), opponentPower: card('P2', 0.8), deckCode: {} }),
  packet(0x24, { friendlyWeapon: card('W1', 0.6), deckCode: {} }), packet(0x25, { friendlyHand: cards('H', 2), deckCode: {} })];
const gaps: [string, ArrayBuffer[], string[]][] = [
  ['the game ended in the gap', [], []],
  ['a Battlegrounds game started in the gap', [packet(0x11, { friendlyMinion: cards('B', 2), opponentMinion: [] })], ['B0', 'B1']],
  ['the same game goes on, the hand changed', lastGame.slice(1, 4).concat(packet(0x25, { friendlyHand: cards('N', 1), deckCode: {} })),
    ['O0', 'O1', 'O2', 'M0', 'M1', 'M2', 'M3', 'P2', 'P1', 'W1', 'N0']],
];
for (const [gap, sentOnReconnect, want] of gaps) {
  test(`after a reconnect the board shows what a viewer joining then sees: ${gap}`, () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const { sockets, factory } = fakeSockets();
      const board = new ZoneBoard();
      const client = new LiveClient('ws://127.0.0.1:4479/', { socket: factory, board, backoff: { jitter: 0 } });
      client.start();
      sockets[0].open();
      for (const bytes of lastGame) sockets[0].message(bytes);
      assert.equal(board.zones().length, 12, 'the first connection\'s game');
      sockets[0].drop();
      mock.timers.tick(500);
      sockets[1].open();
      for (const bytes of sentOnReconnect) sockets[1].message(bytes);
      assert.deepEqual(board.zones().map((zone) => zone.id), want);
      const fresh = new ZoneBoard();
      for (const bytes of sentOnReconnect) fresh.apply(decodePacket(bytes));
      assert.deepEqual(board.zones(), fresh.zones(), 'the same as a viewer who joins fresh');
      client.stop();
    } finally {
      mock.timers.reset();
    }
  });
}

test('the page\'s callbacks that throw are reported, and the client goes on; every refusal is a PacketError with a kind', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const { sockets, factory } = fakeSockets();
    const refused: PacketError[] = [];
    const statuses: LiveStatus[] = [];
    const board = new ZoneBoard();
    const client = new LiveClient('ws://127.0.0.1:4479/', {
      socket: factory, board, backoff: { jitter: 0 },
      onPacket: () => {
        throw new TypeError('the page\'s own bug');
      },
      onStatus: (status) => {
        statuses.push(status);
        if (status.state === 'open') throw new Error('a status handler that throws');
      },
      onRefused: (error) => {
        refused.push(error);
        if (error.kind === 'text') throw new Error('a refusal handler that throws');
      },
    });
    const console_error = mock.method(console, 'error', () => undefined);
    client.start();
    assert.doesNotThrow(() => sockets[0].open());
    assert.doesNotThrow(() => sockets[0].message(hand()));
    assert.doesNotThrow(() => sockets[0].message('{"not":"binary"}'));
    sockets[0].message(packet(0x25, { friendlyHand: [card('H1', 0.1), { id: 'bad', rect: { x: 0.1, y: 0.1, w: -1, h: 1e308 } }], deckCode: {} }));
    assert.deepEqual(refused.map((error) => [error instanceof PacketError, error.kind]),
      [[true, 'callback'], [true, 'callback'], [true, 'text'], [true, 'rect'], [true, 'callback']]);
    assert.match(refused[0].message, /onStatus/);
    assert.ok((refused[1] as { cause?: unknown }).cause instanceof TypeError);
    assert.match(refused[2].message, /expected a binary message/);
    assert.match(refused[3].message, /card "bad" \(friendlyHand #1\).*left out/);
    assert.equal(console_error.mock.callCount(), 1, 'the throwing refusal handler, said once');
    assert.deepEqual(board.zones().map((zone) => zone.id), ['H1']);
    assert.deepEqual([client.status.packets, client.status.refused], [2, 1]);

    // The socket drops: the connecting status carries no close code of the socket before.
    sockets[0].drop(1006, 'gone');
    assert.equal(client.status.closeCode, 1006);
    mock.timers.tick(500);
    assert.equal(client.status.state, 'connecting');
    assert.equal(client.status.closeCode, undefined);
    assert.equal(client.status.closeReason, undefined);
    assert.equal('closeCode' in statuses[statuses.length - 1], false);
    client.stop();
    console_error.mock.restore();
  } finally {
    mock.timers.reset();
  }
});

test('a socket that cannot be made is a PacketError of kind socket, and the client tries again', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const refused: PacketError[] = [];
    let tries = 0;
    const client = new LiveClient('not a url', {
      socket: () => {
        tries += 1;
        throw new SyntaxError('invalid URL');
      },
      onRefused: (error) => refused.push(error),
      backoff: { jitter: 0 },
    });
    client.start();
    mock.timers.tick(500);
    assert.equal(tries, 2);
    assert.deepEqual(refused.map((error) => error.kind), ['socket', 'socket']);
    assert.ok((refused[0] as { cause?: unknown }).cause instanceof SyntaxError);
    client.stop();
  } finally {
    mock.timers.reset();
  }
});
