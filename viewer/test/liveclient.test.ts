// The live client against a socket of the test's own, with the clock in the test's hands: the
// binary type it sets, the packets it hands on, what it skips, the waits between tries (500 ms
// doubling up to the cap, started over by an open socket) and stop().
import assert from 'node:assert/strict';
import { mock, test } from 'node:test';

import { LiveClient, LiveStatus, SocketLike, StreamPacket } from '../src/index.js';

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
