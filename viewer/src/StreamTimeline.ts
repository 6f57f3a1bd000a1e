import type { PacketError } from './PacketError.js';
import { startsOver } from './PacketTimeline.js';
import { ZoneBoard } from './ZoneBoard.js';
import { StreamPacket } from './protocol.js';

/** What an overlay follows along a video's time: a recording's PacketTimeline or a stream's StreamTimeline. */
export interface BoardTimeline {
  /** How many packets the frame at `time` (seconds) shows. */
  countAt(time: number): number;
  /** The board (zones and deck code) at `time`. */
  boardAt(time: number): ZoneBoard;
  /** A value that changes whenever boardAt(time) may; countAt when absent. */
  stateKey?(time: number): string | number;
  /** What was wrong with the packets' rectangles, reported once by the overlay when it is given the timeline. */
  readonly problems?: readonly PacketError[];
}

interface Entry {
  t: number;
  packet: StreamPacket;
  bytes: Uint8Array;
}

export interface StreamTimelineOptions {
  /**
   * How long before its time a packet shows, in seconds: a packet's time is the presentation time
   * of the frame it rode on, and the frame shows it; the lead only absorbs the rounding of frame
   * times (a player's seconds against the container's 90 kHz). 0.002 by default.
   */
  lead?: number;
}

/** Times this close (seconds) are one frame's: a break and the packets of the frame it starts at. */
const SameFrame = 0.005;
/** A packet handed again (a fragment parsed once more after a seek) has the very same time. */
const SameTime = 1e-4;

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * The packets of a stream at the presentation times of the frames they rode on, growing while the
 * stream plays, and the board at any time: the latest packet of each list since the last game start
 * or end, as in a recording's PacketTimeline, and nothing from before a break (a gap in what was
 * received, or a discontinuity of the stream such as a reconnect of the streamer): from a break on,
 * only the stream's own packets after it are drawn. The same packet at the same time handed twice
 * is kept once. Plain data, any thread.
 */
export class StreamTimeline implements BoardTimeline {
  private entries: Entry[] = [];
  private breaks: number[] = [];
  /** Index of the last packet at or before each packet that starts the board over (or -1). */
  private restart: number[] = [];
  private restartValid = true;
  private version = 0;
  private readonly lead: number;

  constructor(options: StreamTimelineOptions = {}) {
    this.lead = options.lead ?? 0.002;
  }

  /** How many packets the timeline holds. */
  get size(): number {
    return this.entries.length;
  }

  /** The packets with their bytes, in time order (push order within a frame). */
  packets(): { t: number; packet: StreamPacket; bytes: Uint8Array }[] {
    return this.entries.map(({ t, packet, bytes }) => ({ t, packet, bytes }));
  }

  /** Where the board starts over (seconds, in order): the breaks last set, as kept. */
  breakTimes(): number[] {
    return [...this.breaks];
  }

  /** Changes with every change of the packets or breaks. */
  get revision(): number {
    return this.version;
  }

  /**
   * Adds a packet at the presentation time `t` of the frame it rode on, after the packets already
   * at that time. `bytes` (the packet as it came) tells a packet handed again from a new one: the
   * same bytes at the same time are not added twice; returns false then.
   */
  add(t: number, packet: StreamPacket, bytes: Uint8Array): boolean {
    // After the last entry whose time is not later, then back over the same frame for a copy.
    let low = 0;
    let high = this.entries.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.entries[middle].t <= t + SameTime) low = middle + 1;
      else high = middle;
    }
    for (let i = low - 1; i >= 0 && this.entries[i].t >= t - SameTime; --i) {
      if (sameBytes(this.entries[i].bytes, bytes)) return false;
    }
    this.entries.splice(low, 0, { t, packet, bytes });
    this.restartValid = false;
    this.version += 1;
    return true;
  }

  /** The board starts over at `time`: nothing before it is drawn from then on. */
  setBreaks(times: readonly number[]): void {
    const sorted = [...times].sort((a, b) => a - b);
    if (sorted.length === this.breaks.length && sorted.every((time, i) => time === this.breaks[i])) return;
    this.breaks = sorted;
    this.version += 1;
  }

  /**
   * Keeps what the board needs from `time` on and little more before it: packets before the last
   * start over before `time` go, and of those after it and before `time` only the latest of each
   * type stays (which gives the same board at `time` and after). A later seek back before `time`
   * draws what the packets then handed again give.
   */
  forget(time: number): void {
    const before = this.firstAtOrAfter(time - SameTime);
    if (before === 0) return;
    this.updateRestart();
    const from = Math.max(0, this.restart[before - 1], this.firstAtOrAfter(this.lastBreakAtOrBefore(time) - SameFrame));
    const latest = new Map<string, number>();
    for (let i = from; i < before; ++i) latest.set(this.entries[i].packet.name, i);
    const keep = new Set(latest.values());
    const kept = this.entries.filter((_, i) => i >= before || keep.has(i));
    if (kept.length === this.entries.length) return;
    this.entries = kept;
    const lastBefore = this.breaks.filter((at) => at < time).pop();
    this.breaks = this.breaks.filter((at) => at >= time || at === lastBefore);
    this.restartValid = false;
    this.version += 1;
  }

  /** Drops everything (a new stream). */
  clear(): void {
    this.entries = [];
    this.breaks = [];
    this.restartValid = false;
    this.version += 1;
  }

  countAt(time: number): number {
    return this.firstAtOrAfter(time + this.lead, true);
  }

  boardAt(time: number): ZoneBoard {
    const count = this.countAt(time);
    const board = new ZoneBoard();
    for (let i = this.fromOf(time, count); i < count; ++i) board.apply(this.entries[i].packet);
    return board;
  }

  stateKey(time: number): string {
    const count = this.countAt(time);
    return `${this.version}:${this.fromOf(time, count)}:${count}`;
  }

  /** Index of the first packet the board at `time` replays. */
  private fromOf(time: number, count: number): number {
    if (count === 0) return 0;
    this.updateRestart();
    const brk = this.lastBreakAtOrBefore(time + this.lead);
    return Math.max(0, this.restart[count - 1], Number.isFinite(brk) ? this.firstAtOrAfter(brk - SameFrame) : 0);
  }

  /** The first index whose time is at or after `time` (with `through`: later than `time`). */
  private firstAtOrAfter(time: number, through = false): number {
    let low = 0;
    let high = this.entries.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (through ? this.entries[middle].t <= time : this.entries[middle].t < time) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  private lastBreakAtOrBefore(time: number): number {
    let found = -Infinity;
    for (const at of this.breaks) {
      if (at - SameFrame <= time) found = at;
      else break;
    }
    return found;
  }

  private updateRestart(): void {
    if (this.restartValid) return;
    let last = -1;
    this.restart = this.entries.map((entry, i) => (startsOver(entry.packet) ? (last = i) : last));
    this.restartValid = true;
  }
}
