// The stream packets of the game handler module as a viewer's player receives them, named as
// docs/protocol.md names them (section 2). All rectangles are fractions of the OBS canvas.

export type JsonValue = null | boolean | number | string | JsonValue[] | JsonObject;
export interface JsonObject {
  [member: string]: JsonValue;
}

/** Game id of Hearthstone's packets (byte 0). */
export const HearthstoneGameId = 23;

/** The packet types (byte 1) and their names. */
export const PacketTypes = {
  family200Start: 0x10,
  family200Board: 0x11,
  family200End: 0x1f,
  family300Start: 0x20,
  deckCode: 0x21,
  family300Board: 0x22,
  powers: 0x23,
  weapons: 0x24,
  hand: 0x25,
  family300End: 0x2f,
  gameCaptureClosed: 0x30,
  addonCaptureRemoved: 0x31,
} as const;
export type PacketName = keyof typeof PacketTypes;

/** The 6-byte header and the payload bytes behind it (2.1). */
export interface Envelope {
  gameId: number;
  type: number;
  length: number;
  payload: Uint8Array;
}

/** "rect": x, y, w, h. In packets, fractions of the canvas; all zeros: position unknown. */
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** "gameWindow", as the add-on sent it. */
export interface GameWindow {
  fullScreen: boolean;
  clientWidth: number;
  clientHeight: number;
  screenWidth: number;
  screenHeight: number;
}

/** "stream": the canvas size in pixels and the format version. */
export interface Stream {
  width: number;
  height: number;
  version: string;
}

/** "deckCode": empty while no deck code is known or the add-on's window is not captured. */
export interface DeckCode {
  friendlyDeck?: string;
  rect?: Rect;
}

/** A converted card of the 2xx family: "cardId" and "golden" as sent (null when missing). */
export interface Card200 {
  id: string;
  rect: Rect;
  cardId: number | null;
  golden: boolean | null;
  /** The add-on's own members ("attack", "health", "position", ...), passed through. */
  members: JsonObject;
}

/** A converted card of the 3xx family: "card" as sent (null when missing). */
export interface Card300 {
  id: string;
  rect: Rect;
  card: string | null;
  members: JsonObject;
}

export type Card = Card200 | Card300;

// Payloads. Card lists hold the converted cards (those with an "id" and a "rect"); elements that
// are not such cards are left out of them and stay in `data`, the whole payload as sent.
interface WithData {
  data: JsonObject;
}
interface WithStream {
  stream?: Stream;
}
interface WithDeckCode {
  deckCode: DeckCode;
}

export interface Family200Board extends WithData, WithStream {
  gameWindow?: GameWindow;
  friendlyMinion: Card200[];
  opponentMinion: Card200[];
}
export interface Family300Start extends WithData {}
export interface DeckCodePayload extends WithData, WithStream, WithDeckCode {}
export interface Family300Board extends WithData, WithStream, WithDeckCode {
  gameWindow?: GameWindow;
  friendlyMinion: Card300[];
  opponentMinion: Card300[];
}
export interface Powers extends WithData, WithStream, WithDeckCode {
  gameWindow?: GameWindow;
  friendlyPower?: Card300;
  opponentPower?: Card300;
}
export interface Weapons extends WithData, WithStream, WithDeckCode {
  gameWindow?: GameWindow;
  friendlyWeapon?: Card300;
  opponentWeapon?: Card300;
}
export interface Hand extends WithData, WithStream, WithDeckCode {
  gameWindow?: GameWindow;
  friendlyHand: Card300[];
}

interface Packet<N extends PacketName, P> {
  gameId: number;
  type: (typeof PacketTypes)[N];
  name: N;
  length: number;
  payload: P;
}

export type StreamPacket =
  | Packet<'family200Start', null>
  | Packet<'family200Board', Family200Board>
  | Packet<'family200End', null>
  | Packet<'family300Start', Family300Start>
  | Packet<'deckCode', DeckCodePayload>
  | Packet<'family300Board', Family300Board>
  | Packet<'powers', Powers>
  | Packet<'weapons', Weapons>
  | Packet<'hand', Hand>
  | Packet<'family300End', null>
  | Packet<'gameCaptureClosed', null>
  | Packet<'addonCaptureRemoved', null>;

/** The members of a payload that hold cards, and whether each holds a list or a single card. */
export const CardMembers = {
  friendlyMinion: 'list',
  opponentMinion: 'list',
  friendlyHand: 'list',
  friendlyPower: 'single',
  opponentPower: 'single',
  friendlyWeapon: 'single',
  opponentWeapon: 'single',
} as const;
export type CardMember = keyof typeof CardMembers;
