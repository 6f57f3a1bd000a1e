/**
 * What was wrong with a packet (or with what was given as one), as a kind a program can test and
 * a byte offset a person can find. Every refusal of the package is one of these.
 *
 * - `input`: what was given is not bytes at all (neither a Uint8Array, an ArrayBuffer nor a
 *   DataView), or not a packet, a track's text or bytes where one was asked for;
 * - `short`, `length`, `gameId`, `type`, `payload`, `json`: the envelope and the payload;
 * - `size`: a packet larger than `PacketLimits.bytes`;
 * - `zones`: a packet with more cards than `PacketLimits.zones`;
 * - `text`: a text message on the packet socket (packets are binary);
 * - `track`: a file that is not a packet track (its first line);
 * - `rect`: a card's rectangle that cannot be drawn as it came (a side that is not a finite
 *   number, a negative size: the card is left out) or that reaches beyond the picture (clipped);
 * - `callback`: a callback of the page's own threw (the error is in `cause`); the client goes on;
 * - `socket`: no socket could be opened for the URL (the error is in `cause`).
 */
export type PacketErrorKind =
  | 'input' | 'short' | 'length' | 'gameId' | 'type' | 'payload' | 'json'
  | 'size' | 'zones' | 'text' | 'track' | 'rect' | 'callback' | 'socket';

/** What the package takes at most from one packet: refused beyond, as a `PacketError` of kind
 * `size` or `zones`. Far above what the module sends: a 32762-byte message of the add-on, its
 * largest, makes a packet of at most about 218 KB and 2,717 cards, and a game shows a few dozen. */
export const PacketLimits = {
  /** Bytes of one packet, header included: 1 MiB. */
  bytes: 1048576,
  /** Cards (zones) of one packet, all its lists together. */
  zones: 10000,
} as const;

export class PacketError extends Error {
  readonly kind: PacketErrorKind;
  readonly offset: number;
  readonly expected: string;

  /** `subject`: what the offset counts in ("stream packet, byte", the default; or e.g.
   * "packet track, line"). `cause`: the error behind it, for `callback` and `socket`. */
  constructor(kind: PacketErrorKind, offset: number, expected: string, found: string, options: { subject?: string; cause?: unknown } = {}) {
    super(`${options.subject ?? 'stream packet, byte'} ${offset}: expected ${expected}, found ${found}`);
    this.name = 'PacketError';
    this.kind = kind;
    this.offset = offset;
    this.expected = expected;
    if ('cause' in options) (this as { cause?: unknown }).cause = options.cause;
  }
}
