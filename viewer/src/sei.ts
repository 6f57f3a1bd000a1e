// The stream packets the plug-in writes into the H.264 video: one SEI message of payload type 5
// (user data unregistered) per packet, the project's UUID and then the packet's bytes exactly as
// pushed (docs/protocol.md). Plain functions, any thread.
import { PacketBytes, decodePacket, packetBytes } from './decoder.js';
import { StreamPacket } from './protocol.js';

const UuidSize = 16;

/** The UUID of the stream's packet SEI messages, as hls.js and most tools print one. */
export const StreamSeiUuid = '899e0a92-c436-4242-8e2e-1e53d58b599c';

/** The same UUID as the 16 bytes at the start of the SEI payload. */
export const StreamSeiUuidBytes: Uint8Array = uuidBytes(StreamSeiUuid) as Uint8Array;

/** The 16 bytes of a UUID written as 32 hex digits, hyphens anywhere (any case); null if it is none. */
function uuidBytes(text: string): Uint8Array | null {
  const hex = text.replace(/-/g, '');
  if (!/^[0-9a-fA-F]{32}$/.test(hex)) return null;
  const bytes = new Uint8Array(UuidSize);
  for (let i = 0; i < UuidSize; ++i) bytes[i] = parseInt(hex.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function isStreamUuid(bytes: Uint8Array): boolean {
  if (bytes.length < UuidSize) return false;
  for (let i = 0; i < UuidSize; ++i) if (bytes[i] !== StreamSeiUuidBytes[i]) return false;
  return true;
}

/**
 * Bytes as they stand inside an H.264 NAL unit with the emulation prevention bytes taken out:
 * the 0x03 of every 0x00 0x00 0x03. Returns the input itself when there is none.
 */
export function removeEmulationPrevention(bytes: Uint8Array): Uint8Array {
  let zeros = 0;
  let found = -1;
  for (let i = 0; i < bytes.length; ++i) {
    if (zeros >= 2 && bytes[i] === 3) {
      found = i;
      break;
    }
    zeros = bytes[i] === 0 ? zeros + 1 : 0;
  }
  if (found < 0) return bytes;
  const out = new Uint8Array(bytes.length);
  out.set(bytes.subarray(0, found));
  let length = found;
  zeros = 0;
  for (let i = found + 1; i < bytes.length; ++i) {
    if (zeros >= 2 && bytes[i] === 3) {
      zeros = 0;
      continue;
    }
    zeros = bytes[i] === 0 ? zeros + 1 : 0;
    out[length++] = bytes[i];
  }
  return out.subarray(0, length);
}

export interface SeiOptions {
  /**
   * The bytes still hold the NAL unit's emulation prevention bytes (taken as they stand in the
   * stream): they are removed first. False by default: the payload as the SEI message defines it,
   * which is what hls.js hands out (`userDataBytes`).
   */
  escaped?: boolean;
}

/**
 * The packet an SEI user-data payload (payload type 5) carries: `payload` is the 16-byte UUID
 * followed by the user data. Returns null when the UUID is not the stream's (another program's
 * SEI, such as the encoder's own). Throws a PacketError when the UUID is the stream's but the
 * bytes behind it are not one whole packet (cut short, a length that does not match, a payload
 * the decoder refuses); its offset counts from the packet's first byte, behind the UUID.
 */
export function packetFromSei(payload: PacketBytes, options: SeiOptions = {}): StreamPacket | null {
  let bytes = packetBytes(payload);
  if (options.escaped) bytes = removeEmulationPrevention(bytes);
  if (!isStreamUuid(bytes)) return null;
  return decodePacket(bytes.subarray(UuidSize));
}

/**
 * The same, for a player that hands the UUID and the user data apart, as hls.js does (`uuid` as
 * hex with hyphens, `userDataBytes`): null when `uuid` is not the stream's. `uuid` may also be
 * the 16 bytes.
 */
export function packetFromSeiUserData(uuid: string | Uint8Array, userData: PacketBytes, options: SeiOptions = {}): StreamPacket | null {
  const id = typeof uuid === 'string' ? uuidBytes(uuid) : uuid;
  if (!id || id.length !== UuidSize || !isStreamUuid(id)) return null;
  let bytes = packetBytes(userData);
  if (options.escaped) bytes = removeEmulationPrevention(bytes);
  return decodePacket(bytes);
}
