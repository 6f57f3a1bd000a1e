import { PacketError, PacketLimits } from './PacketError.js';
import {
  Card200,
  Card300,
  DeckCode,
  Envelope,
  GameWindow,
  HearthstoneGameId,
  JsonObject,
  JsonValue,
  PacketName,
  PacketTypes,
  Rect,
  Stream,
  StreamPacket,
} from './protocol.js';

const HeaderSize = 6;

const namesByType = new Map<number, PacketName>(
  (Object.keys(PacketTypes) as PacketName[]).map((name) => [PacketTypes[name], name]),
);

/** The name of a packet type, or undefined for a type this decoder does not know. */
export function packetName(type: number): PacketName | undefined {
  return namesByType.get(type);
}

function hex(value: number): string {
  return `0x${value.toString(16).padStart(2, '0')}`;
}

/** What a packet may arrive as: the bytes themselves, a WebSocket's ArrayBuffer (or a shared
 * one, as a typed array's `buffer` may be), or a view of either. */
export type PacketBytes = Uint8Array | ArrayBufferLike | DataView;

/** What a value is, for a refusal's message ("null", "a string", "an Int16Array"). */
export function describe(value: unknown): string {
  if (value === null) return 'null';
  if (typeof value !== 'object') return typeof value;
  if (Array.isArray(value)) return 'an array';
  const name = (value as { constructor?: { name?: unknown } }).constructor?.name;
  if (typeof name !== 'string' || name === '' || name === 'Object') return 'an object';
  return `${/^[aeiou]/i.test(name) ? 'an' : 'a'} ${name}`;
}

/** The bytes of a packet as a Uint8Array over the same memory (nothing is copied). */
export function packetBytes(bytes: PacketBytes): Uint8Array {
  // Callers without types (plain JavaScript, a socket's untyped data) may hand over anything.
  const input: unknown = bytes;
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer) return new Uint8Array(input);
  if (typeof SharedArrayBuffer === 'function' && input instanceof SharedArrayBuffer) return new Uint8Array(input);
  if (input instanceof DataView) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  // A buffer made in another realm (an iframe, a worker's message) fails instanceof but is still bytes.
  const tag = Object.prototype.toString.call(input);
  if (tag === '[object ArrayBuffer]' || tag === '[object SharedArrayBuffer]') return new Uint8Array(input as ArrayBuffer);
  if (tag === '[object Uint8Array]') return input as Uint8Array;
  throw new PacketError('input', 0, 'the bytes of a packet (a Uint8Array, an ArrayBuffer or a DataView)', describe(input));
}

/**
 * Reads the envelope: [game id u8][type u8][length u32 LE][payload]. Throws a PacketError for a
 * buffer shorter than the header, a length that does not match the buffer, or a packet larger
 * than `PacketLimits.bytes` (kind `size`).
 */
export function decodeEnvelope(input: PacketBytes): Envelope {
  const bytes = packetBytes(input);
  if (bytes.length > PacketLimits.bytes) {
    throw new PacketError('size', PacketLimits.bytes, `a packet of at most ${PacketLimits.bytes} bytes`, `${bytes.length} bytes`);
  }
  if (bytes.length < HeaderSize) {
    throw new PacketError('short', bytes.length, `a ${HeaderSize}-byte header`, `${bytes.length} bytes in all`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(2, true);
  const available = bytes.length - HeaderSize;
  if (available < length) {
    throw new PacketError('length', bytes.length, `${length} payload bytes (the length field)`, `the packet ends after ${available}`);
  }
  if (available > length) {
    throw new PacketError('length', HeaderSize + length, `the end of the packet after ${length} payload bytes (the length field)`,
      `${available - length} more bytes`);
  }
  return { gameId: bytes[0], type: bytes[1], length, payload: bytes.subarray(HeaderSize) };
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

function isObject(value: JsonValue | undefined): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parsePayload(envelope: Envelope): JsonObject {
  if (envelope.length === 0) {
    throw new PacketError('json', HeaderSize, 'a JSON object payload', 'no payload');
  }
  let value: JsonValue;
  try {
    // TextDecoder refuses a view of shared memory: such a payload is decoded from a copy.
    const payload = envelope.payload.buffer instanceof ArrayBuffer ? envelope.payload : new Uint8Array(envelope.payload);
    value = JSON.parse(utf8.decode(payload)) as JsonValue;
  } catch (error) {
    const reason = error instanceof Error ? error.message : String(error);
    throw new PacketError('json', HeaderSize, 'a payload of UTF-8 JSON text', `text that does not parse (${reason})`);
  }
  if (!isObject(value)) {
    throw new PacketError('json', HeaderSize, 'a JSON object payload', Array.isArray(value) ? 'an array' : typeof value);
  }
  return value;
}

function numberOf(value: JsonValue | undefined): number {
  return typeof value === 'number' ? value : 0;
}

/** A side of a rectangle: NaN when it is not a number, so that the card is left out where it is
 * drawn rather than placed at the canvas's top left. */
function sideOf(value: JsonValue | undefined): number {
  return typeof value === 'number' ? value : NaN;
}

function rectOf(value: JsonValue | undefined): Rect | undefined {
  if (!isObject(value)) return undefined;
  return { x: sideOf(value.x), y: sideOf(value.y), w: sideOf(value.w), h: sideOf(value.h) };
}

/** The members of a payload that hold cards, each counted as the add-on sent it. */
function cardCount(data: JsonObject): number {
  let count = 0;
  for (const key of ['friendlyMinion', 'opponentMinion', 'friendlyHand'] as const) {
    const value = data[key];
    if (Array.isArray(value)) count += value.length;
  }
  for (const key of ['friendlyPower', 'opponentPower', 'friendlyWeapon', 'opponentWeapon'] as const) {
    if (isObject(data[key])) count += 1;
  }
  return count;
}

function gameWindowOf(data: JsonObject): GameWindow | undefined {
  const value = data.gameWindow;
  if (!isObject(value)) return undefined;
  return {
    fullScreen: value.fullScreen === true,
    clientWidth: numberOf(value.clientWidth),
    clientHeight: numberOf(value.clientHeight),
    screenWidth: numberOf(value.screenWidth),
    screenHeight: numberOf(value.screenHeight),
  };
}

function streamOf(data: JsonObject): Stream | undefined {
  const value = data.stream;
  if (!isObject(value)) return undefined;
  return { width: numberOf(value.width), height: numberOf(value.height), version: typeof value.version === 'string' ? value.version : '' };
}

function deckCodeOf(data: JsonObject): DeckCode {
  const value = data.deckCode;
  const deckCode: DeckCode = {};
  if (!isObject(value)) return deckCode;
  if (typeof value.friendlyDeck === 'string') deckCode.friendlyDeck = value.friendlyDeck;
  const rect = rectOf(value.rect);
  if (rect) deckCode.rect = rect;
  return deckCode;
}

/** A converted card: an object with a text "id" and an object "rect". */
function convertedCard(value: JsonValue | undefined): { id: string; rect: Rect; card: JsonObject } | undefined {
  if (!isObject(value) || typeof value.id !== 'string') return undefined;
  const rect = rectOf(value.rect);
  return rect ? { id: value.id, rect, card: value } : undefined;
}

function membersOf(card: JsonObject, known: string[]): JsonObject {
  const members: JsonObject = {};
  for (const [key, value] of Object.entries(card)) {
    if (!known.includes(key)) members[key] = value;
  }
  return members;
}

/** A converted card with the members its family names, read by `named`; the add-on's other
 * members are passed through in "members". */
function cardOf<Named extends object>(value: JsonValue | undefined, named: (card: JsonObject) => Named): ({ id: string; rect: Rect; members: JsonObject } & Named) | undefined {
  const converted = convertedCard(value);
  if (!converted) return undefined;
  const { id, rect, card } = converted;
  const members = named(card);
  return { id, rect, ...members, members: membersOf(card, ['id', 'rect', ...Object.keys(members)]) };
}

function card200Of(value: JsonValue | undefined): Card200 | undefined {
  return cardOf(value, (card) => ({
    cardId: typeof card.cardId === 'number' ? card.cardId : null,
    golden: typeof card.golden === 'boolean' ? card.golden : null,
  }));
}

function card300Of(value: JsonValue | undefined): Card300 | undefined {
  return cardOf(value, (card) => ({ card: typeof card.card === 'string' ? card.card : null }));
}

function listOf<C>(value: JsonValue | undefined, read: (element: JsonValue) => C | undefined): C[] {
  if (!Array.isArray(value)) return [];
  const cards: C[] = [];
  for (const element of value) {
    const card = read(element);
    if (card) cards.push(card);
  }
  return cards;
}

/**
 * Decodes one Hearthstone stream packet into its typed form. Throws a PacketError of kind
 * 'input' for anything that is not bytes, and otherwise a PacketError naming the byte
 * offset and what was expected: a short buffer, a length that does not match, a game id other
 * than 23, an unknown type, a payload where none belongs, a payload that is not a JSON object,
 * or a packet beyond `PacketLimits` (kinds `size` and `zones`). A rectangle's side that is not a
 * number reads as NaN (the overlay and ZoneBoard leave such a card out).
 */
export function decodePacket(bytes: PacketBytes): StreamPacket {
  const envelope = decodeEnvelope(bytes);
  if (envelope.gameId !== HearthstoneGameId) {
    throw new PacketError('gameId', 0, `game id ${HearthstoneGameId} (Hearthstone)`, `${envelope.gameId}`);
  }
  const name = packetName(envelope.type);
  if (!name) {
    throw new PacketError('type', 1, 'a Hearthstone packet type (0x10-0x25, 0x2f, 0x30, 0x31)', hex(envelope.type));
  }
  const head = { gameId: envelope.gameId, length: envelope.length };
  switch (name) {
    case 'family200Start':
    case 'family200End':
    case 'family300End':
    case 'gameCaptureClosed':
    case 'addonCaptureRemoved':
      if (envelope.length !== 0) {
        throw new PacketError('payload', HeaderSize, `no payload for ${name}`, `${envelope.length} bytes`);
      }
      return { ...head, type: PacketTypes[name], name, payload: null } as StreamPacket;
    default:
      break;
  }
  const data = parsePayload(envelope);
  const cards = cardCount(data);
  if (cards > PacketLimits.zones) {
    throw new PacketError('zones', HeaderSize, `at most ${PacketLimits.zones} cards in a packet`, `${cards}`);
  }
  const gameWindow = gameWindowOf(data);
  const stream = streamOf(data);
  switch (name) {
    case 'family200Board':
      return {
        ...head, type: PacketTypes[name], name,
        payload: { data, gameWindow, stream, friendlyMinion: listOf(data.friendlyMinion, card200Of), opponentMinion: listOf(data.opponentMinion, card200Of) },
      };
    case 'family300Start':
      return { ...head, type: PacketTypes[name], name, payload: { data } };
    case 'deckCode':
      return { ...head, type: PacketTypes[name], name, payload: { data, stream, deckCode: deckCodeOf(data) } };
    case 'family300Board':
      return {
        ...head, type: PacketTypes[name], name,
        payload: {
          data, gameWindow, stream, deckCode: deckCodeOf(data),
          friendlyMinion: listOf(data.friendlyMinion, card300Of), opponentMinion: listOf(data.opponentMinion, card300Of),
        },
      };
    case 'powers':
      return {
        ...head, type: PacketTypes[name], name,
        payload: { data, gameWindow, stream, deckCode: deckCodeOf(data), friendlyPower: card300Of(data.friendlyPower), opponentPower: card300Of(data.opponentPower) },
      };
    case 'weapons':
      return {
        ...head, type: PacketTypes[name], name,
        payload: { data, gameWindow, stream, deckCode: deckCodeOf(data), friendlyWeapon: card300Of(data.friendlyWeapon), opponentWeapon: card300Of(data.opponentWeapon) },
      };
    case 'hand':
      return {
        ...head, type: PacketTypes[name], name,
        payload: { data, gameWindow, stream, deckCode: deckCodeOf(data), friendlyHand: listOf(data.friendlyHand, card300Of) },
      };
  }
}

/** The packets of a packet record file ([u32 LE length][packet bytes] records) as byte arrays. */
export function readPacketRecords(input: PacketBytes): Uint8Array[] {
  const bytes = packetBytes(input);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const packets: Uint8Array[] = [];
  let offset = 0;
  while (offset < bytes.length) {
    if (bytes.length - offset < 4) {
      throw new PacketError('short', offset, 'a 4-byte record length', `${bytes.length - offset} bytes`);
    }
    const length = view.getUint32(offset, true);
    if (bytes.length - offset - 4 < length) {
      throw new PacketError('length', bytes.length, `a record of ${length} bytes from byte ${offset + 4}`,
        `the file ends after ${bytes.length - offset - 4}`);
    }
    packets.push(bytes.subarray(offset + 4, offset + 4 + length));
    offset += 4 + length;
  }
  return packets;
}
