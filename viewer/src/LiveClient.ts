import { PacketError } from './PacketError.js';
import { decodePacket } from './decoder.js';
import { StreamPacket } from './protocol.js';

/**
 * Where the client stands: `connecting` (a socket is opening), `open` (packets flow), `waiting`
 * (the socket closed or never opened; the next try is due at `retryAt`), `stopped` (stop() was
 * called; nothing more happens).
 */
export type LiveState = 'connecting' | 'open' | 'waiting' | 'stopped';

export interface LiveStatus {
  state: LiveState;
  url: string;
  /** Tries since the last open socket (0 while open). */
  attempt: number;
  /** Milliseconds until the next try (waiting only). */
  retryIn?: number;
  /** While waiting: the close code and reason of the socket that went away, when there was one. */
  closeCode?: number;
  closeReason?: string;
  /** Packets decoded and handed on since start(). */
  packets: number;
  /** Messages refused (not binary, or not a packet) since start(). */
  refused: number;
}

/** The part of a WebSocket the client uses; the browser's WebSocket (and Node's) fits it. */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onclose: ((event: CloseEvent) => void) | null;
  onerror: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  close(code?: number, reason?: string): void;
}
export type SocketFactory = (url: string) => SocketLike;

export interface Backoff {
  /** The first wait after a failure, in ms (default 500). */
  initial: number;
  /** Each further wait is this many times the one before (default 2)... */
  factor: number;
  /** ...up to this many ms (default 15000). */
  max: number;
  /** Up to this fraction of each wait is added at random, so that many viewers do not come back
   * in step after the streamer's machine restarts (default 0.2). */
  jitter: number;
}

/** What draws the packets: the overlay element, or a ZoneBoard. */
export interface PacketBoard {
  apply(packet: StreamPacket): unknown;
  clear(): void;
}

export interface LiveClientOptions {
  /** Where the packets go: each one is applied to it, and it is cleared when a socket opens, so
   * that after a reconnect it shows what a viewer who joins then sees (the module sends a new
   * viewer the latest card packets of the game on air, and nothing when none is). A ZoneBoard's
   * rectangle problems come to onRefused; the overlay reports its own (its packeterror event). */
  board?: PacketBoard;
  /** Each decoded packet, in the order received (after the board took it). */
  onPacket?: (packet: StreamPacket) => void;
  /** Every change of state. */
  onStatus?: (status: LiveStatus) => void;
  /** Every PacketError: a message that was not a packet (kind `text` for a text message, or what
   * the decoder refuses; counted in `refused`), a socket that could not be made (`socket`), a
   * callback of the page's own that threw (`callback`, the error in `cause`), a ZoneBoard's
   * rectangle that was left out or clipped (`rect`). The client goes on. */
  onRefused?: (error: PacketError, data: unknown) => void;
  backoff?: Partial<Backoff>;
  /** How to open a socket; the global WebSocket by default (browsers, Node 22 and later). In
   * Node 18 and 20, give one, e.g. the `ws` package's: `socket: (url) => new WebSocket(url)`. */
  socket?: SocketFactory;
  /** For tests: the random source of the jitter. */
  random?: () => number;
}

const DefaultBackoff: Backoff = { initial: 500, factor: 2, max: 15000, jitter: 0.2 };

/**
 * A viewer's connection to the module's packet WebSocket (one binary message, one stream
 * packet): opens it with binaryType "arraybuffer", decodes each message and hands the packet on,
 * and reconnects with exponential backoff until stop(). Lives on the page's main thread.
 */
export class LiveClient {
  private readonly options: LiveClientOptions;
  private readonly backoff: Backoff;
  private socket: SocketLike | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private current: LiveStatus;
  /** Sockets in a row that closed or failed to open, since the last one that opened. */
  private failures = 0;

  constructor(readonly url: string, options: LiveClientOptions = {}) {
    this.options = options;
    this.backoff = { ...DefaultBackoff, ...options.backoff };
    this.current = { state: 'stopped', url, attempt: 0, packets: 0, refused: 0 };
  }

  get status(): LiveStatus {
    return { ...this.current };
  }

  /** Connects (again, after stop()); does nothing while already started. */
  start(): void {
    if (this.current.state !== 'stopped') return;
    this.current = { state: 'stopped', url: this.url, attempt: 0, packets: 0, refused: 0 };
    this.failures = 0;
    this.open();
  }

  /** Closes the socket and gives up reconnecting. */
  stop(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      detach(socket);
      socket.close(1000, 'viewer left');
    }
    this.report({ state: 'stopped', retryIn: undefined });
  }

  private open(): void {
    this.timer = undefined;
    this.report({ state: 'connecting', attempt: this.current.attempt + 1, retryIn: undefined, closeCode: undefined, closeReason: undefined });
    let socket: SocketLike;
    try {
      socket = (this.options.socket ?? defaultSocket)(this.url);
    } catch (error) {
      // A malformed URL throws at once: the same as a socket that closed before opening.
      this.refuse(new PacketError('socket', 0, 'a socket for the URL', errorText(error), { subject: `packet socket ${this.url}, try`, cause: error }), this.url);
      this.retry(undefined, undefined);
      return;
    }
    this.socket = socket;
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.failures = 0;
      // A new connection starts from nothing: what the board held came before the gap.
      this.call('board.clear', () => this.options.board?.clear(), null);
      this.report({ state: 'open', attempt: 0, closeCode: undefined, closeReason: undefined });
    };
    socket.onmessage = (event) => this.receive(event.data);
    // An error is always followed by a close; the close decides.
    socket.onerror = () => undefined;
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      detach(socket);
      this.socket = null;
      this.retry(event.code, event.reason);
    };
  }

  private receive(data: unknown): void {
    let packet: StreamPacket;
    try {
      if (typeof data === 'string') {
        throw new PacketError('text', 0, 'a binary message (one packet each)', `a text message of ${data.length} characters`,
          { subject: 'packet socket, byte' });
      }
      packet = decodePacket(data as ArrayBuffer);
    } catch (error) {
      this.current.refused += 1;
      this.refuse(error instanceof PacketError ? error : new PacketError('input', 0, 'a packet', errorText(error), { cause: error }), data);
      return;
    }
    this.current.packets += 1;
    const board = this.options.board;
    if (board) {
      const problems = this.call('board.apply', () => board.apply(packet), packet);
      if (Array.isArray(problems)) for (const problem of problems) if (problem instanceof PacketError) this.refuse(problem, packet);
    }
    this.call('onPacket', () => this.options.onPacket?.(packet), packet);
  }

  /** Runs a callback of the page's own: what it throws is reported, and the client goes on. */
  private call<T>(name: string, body: () => T, data: unknown): T | undefined {
    try {
      return body();
    } catch (error) {
      this.refuse(new PacketError('callback', this.current.packets, `${name} to return`, `it threw ${errorText(error)}`, { subject: 'live client, packet', cause: error }), data);
      return undefined;
    }
  }

  private refuse(error: PacketError, data: unknown): void {
    try {
      this.options.onRefused?.(error, data);
    } catch (thrown) {
      // The last place to say it: a refusal handler that throws must not stop the client either.
      console.error('ghm-viewer: onRefused threw', thrown, 'on', error);
    }
  }

  private retry(closeCode: number | undefined, closeReason: string | undefined): void {
    const { initial, factor, max, jitter } = this.backoff;
    this.failures += 1;
    const base = Math.min(max, initial * Math.pow(factor, this.failures - 1));
    const wait = Math.round(base * (1 + jitter * (this.options.random ?? Math.random)()));
    this.report({ state: 'waiting', retryIn: wait, closeCode, closeReason });
    this.timer = setTimeout(() => this.open(), wait);
  }

  private report(change: Partial<LiveStatus>): void {
    this.current = { ...this.current, ...change };
    for (const key of Object.keys(this.current) as (keyof LiveStatus)[]) if (this.current[key] === undefined) delete this.current[key];
    const status = this.status;
    this.call('onStatus', () => this.options.onStatus?.(status), status);
  }
}

function errorText(error: unknown): string {
  return error instanceof Error ? `${error.name}: ${error.message}` : String(error);
}

function detach(socket: SocketLike): void {
  socket.onopen = socket.onclose = socket.onerror = socket.onmessage = null;
}

function defaultSocket(url: string): SocketLike {
  const Socket = (globalThis as { WebSocket?: new (url: string) => SocketLike }).WebSocket;
  if (!Socket) throw new Error('no WebSocket in this environment: give the socket option');
  return new Socket(url);
}
