import { PacketError } from './PacketError.js';
import { ZoneBoard } from './ZoneBoard.js';
import { PacketBytes, decodePacket, describe, packetBytes } from './decoder.js';
import { StreamPacket } from './protocol.js';

/** The first line of a recording's packet track (`<recording base name>.packets.jsonl`). */
export interface TrackHeader {
  format: 'gamehandler-packet-track';
  version: number;
  /** The file name of the recording the track belongs to. */
  recording: string;
  /** Frames per second as [numerator, denominator]. */
  frameRate: [number, number];
}

/** One packet of a track at its time on the recording's timeline, in seconds. */
export interface TimedPacket {
  t: number;
  packet: StreamPacket;
}

export interface PacketTrack {
  header: TrackHeader;
  packets: TimedPacket[];
  /** Lines that were skipped, with the reason (a line cut by a crash, a packet the decoder refuses). */
  notes: string[];
}

const TrackFormat = 'gamehandler-packet-track';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const utf8 = new TextDecoder('utf-8');

/**
 * Reads a packet track: the header line, then one {"t", "packet"} line per packet in push order;
 * given as text, or as the file's bytes (UTF-8; a Node Buffer, a Uint8Array, an ArrayBuffer).
 * Throws a PacketError of kind `input` for anything else and of kind `track` when the header is
 * not a track's header of version 1; skips (and notes) any other line that does not parse or
 * holds no packet, such as a last line cut short by a crash.
 */
export function parsePacketTrack(input: string | PacketBytes): PacketTrack {
  let text: string;
  if (typeof input === 'string') text = input;
  else {
    let bytes: Uint8Array;
    try {
      bytes = packetBytes(input);
    } catch {
      throw new PacketError('input', 0, 'the text of a packet track, or its bytes', describe(input), { subject: 'packet track, byte' });
    }
    text = utf8.decode(bytes.buffer instanceof ArrayBuffer ? bytes : new Uint8Array(bytes));
  }
  const lines = text.split('\n');
  let header: unknown;
  try {
    header = JSON.parse(lines[0]);
  } catch {
    header = undefined;
  }
  if (!isRecord(header) || header.format !== TrackFormat || header.version !== 1) {
    throw new PacketError('track', 1, `a packet track's header, {"format":"${TrackFormat}","version":1,...}`, JSON.stringify(lines[0].slice(0, 80)),
      { subject: 'not a packet track: line' });
  }
  const rate = Array.isArray(header.frameRate) && header.frameRate.length === 2 && header.frameRate.every((n) => typeof n === 'number' && n > 0)
    ? (header.frameRate as [number, number]) : [30, 1] as [number, number];
  const track: PacketTrack = {
    header: { format: TrackFormat, version: 1, recording: typeof header.recording === 'string' ? header.recording : '', frameRate: rate },
    packets: [],
    notes: [],
  };
  for (let i = 1; i < lines.length; ++i) {
    const line = lines[i];
    if (line.trim() === '') continue;
    try {
      const entry: unknown = JSON.parse(line);
      if (!isRecord(entry) || typeof entry.t !== 'number' || !Number.isFinite(entry.t) || typeof entry.packet !== 'string') {
        throw new Error('expected {"t": seconds, "packet": base64}');
      }
      track.packets.push({ t: entry.t, packet: decodePacket(base64Bytes(entry.packet)) });
    } catch (error) {
      track.notes.push(`line ${i + 1}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  // Push order is time order; a stable sort keeps packets of the same frame in push order.
  track.packets.sort((a, b) => a.t - b.t);
  return track;
}

/** Whether a packet starts over what a player draws: a game's start or end. */
export function startsOver(packet: StreamPacket): boolean {
  return packet.name === 'family200Start' || packet.name === 'family300Start' || packet.name === 'family200End' || packet.name === 'family300End';
}

/**
 * What the overlay shows at any time of a recording: the board after every packet up to that
 * time, replayed from the last game start or end before it, so that a seek in either direction
 * gives the same state as playing up to there. A packet's time is the last frame OBS had drawn
 * when it was pushed, and the canvas shows it from the next frame: so it shows from one frame
 * interval after its time, less half a frame for the container's rounding of frame times (to the
 * millisecond in Matroska). Plain data, any thread.
 */
export class PacketTimeline {
  readonly packets: readonly TimedPacket[];
  /** From how long after its time a packet shows: one frame, less half a frame. */
  private readonly delay: number;
  /** Index of the packet after which the board starts over, for each packet (or -1). */
  private readonly restart: number[];
  /** What was wrong with the packets' rectangles (each card left out or clipped), once for each. */
  readonly problems: readonly PacketError[];

  constructor(track: PacketTrack | readonly TimedPacket[], frameRate?: [number, number]) {
    const packets = Array.isArray(track) ? (track as readonly TimedPacket[]) : (track as PacketTrack).packets;
    const rate = frameRate ?? (Array.isArray(track) ? [30, 1] : (track as PacketTrack).header.frameRate);
    this.packets = [...packets].sort((a, b) => a.t - b.t);
    this.delay = rate[1] / rate[0] / 2;
    this.restart = [];
    let last = -1;
    const problems: PacketError[] = [];
    const board = new ZoneBoard();
    this.packets.forEach((entry, i) => {
      if (startsOver(entry.packet)) last = i;
      this.restart.push(last);
      problems.push(...board.apply(entry.packet));
    });
    this.problems = problems;
  }

  /** How many packets the frame at `time` (seconds) shows. */
  countAt(time: number): number {
    let low = 0;
    let high = this.packets.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.packets[middle].t + this.delay <= time) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  /** The board (zones and deck code) at `time` seconds into the recording. */
  boardAt(time: number): ZoneBoard {
    const count = this.countAt(time);
    const board = new ZoneBoard();
    const from = count > 0 ? Math.max(0, this.restart[count - 1]) : 0;
    for (let i = from; i < count; ++i) board.apply(this.packets[i].packet);
    return board;
  }
}
