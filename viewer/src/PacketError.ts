/** What was wrong with a packet, as a kind a program can test and a byte offset a person can find. */
/** `input`: what was given is not bytes at all (neither a Uint8Array, an ArrayBuffer nor a DataView). */
export type PacketErrorKind = 'input' | 'short' | 'length' | 'gameId' | 'type' | 'payload' | 'json';

export class PacketError extends Error {
  readonly kind: PacketErrorKind;
  readonly offset: number;
  readonly expected: string;

  constructor(kind: PacketErrorKind, offset: number, expected: string, found: string) {
    super(`stream packet, byte ${offset}: expected ${expected}, found ${found}`);
    this.name = 'PacketError';
    this.kind = kind;
    this.offset = offset;
    this.expected = expected;
  }
}
