import { PacketError } from './PacketError.js';
import { StreamTimeline, StreamTimelineOptions } from './StreamTimeline.js';
import { StreamPacket } from './protocol.js';
import { packetFromSeiUserData } from './sei.js';

/** A user-data SEI message as hls.js hands it (`UserdataSample`): `pts` in seconds on the media
 * element's timeline, the UUID as hex with hyphens, the bytes with emulation prevention removed. */
export interface HlsUserdataSample {
  pts: number;
  payloadType?: number;
  uuid?: string;
  userDataBytes?: Uint8Array;
}

/** The parts of an hls.js fragment the source reads. */
export interface HlsFragment {
  /** Media sequence number ('initSegment' for an init segment). */
  sn: number | string;
  /** Discontinuity sequence number. */
  cc: number;
  /** 'main', 'audio' or 'subtitle'. */
  type: string;
  /** Start on the media element's timeline, in seconds (its first frame's once parsed). */
  start: number;
}

/**
 * What the source needs of an hls.js instance (`Hls` 1.5 and later): its event emitter. hls.js
 * types each event's listener by its event; the source names its events by their strings, so a
 * listener here takes whatever data an event brings (hls.js's own `Hls` fits as it is).
 */
export interface HlsLike {
  on(event: string, listener: (event: any, data: any) => void): void;
  off(event: string, listener: (event: any, data: any) => void): void;
}

// hls.js's event names (Hls.Events), as strings so that the package needs no hls.js at runtime.
const FragParsingUserdata = 'hlsFragParsingUserdata';
const FragParsed = 'hlsFragParsed';
const ManifestLoading = 'hlsManifestLoading';

export interface HlsPacketSourceOptions extends StreamTimelineOptions {
  /** Each new packet as its fragment is parsed, ahead of its frame, with the frame's time. */
  onPacket?: (packet: StreamPacket, pts: number) => void;
  /** A message with the stream's UUID whose bytes are no packet: skipped. */
  onRefused?: (error: PacketError, pts: number) => void;
  /** Seconds behind the newest fragment for which the timeline keeps every packet (default 120;
   * before that only what the board needs). */
  keep?: number;
}

/**
 * The stream's packets from hls.js: the SEI messages the plug-in writes into the video, taken
 * from hls.js's user-data event as each fragment is parsed and kept in a StreamTimeline by the
 * presentation time of the frame each rode on. Give the overlay the timeline (`overlay.timeline =
 * source.timeline`) and it draws each packet from that frame on, judged by the presented frame,
 * through seeks, stalls and jumps to the live edge. A fragment whose predecessor was not parsed
 * (a jump ahead, a seek outside what was loaded) or that follows a discontinuity (the streamer
 * reconnected) is a break: the board starts over there and draws the stream's next packets
 * (within the module's 2 s refresh). A new source (`loadSource`) clears the timeline. Main thread.
 */
export class HlsPacketSource {
  readonly timeline: StreamTimeline;
  private readonly hls: HlsLike;
  private readonly options: HlsPacketSourceOptions;
  /** Start of each parsed main fragment, by "cc:sn". */
  private fragments = new Map<string, { cc: number; sn: number; start: number }>();
  private newest = -Infinity;
  private readonly onUserdata = (_event: string, data: { frag?: HlsFragment; samples?: HlsUserdataSample[] }): void => this.userdata(data);
  private readonly onParsed = (_event: string, data: { frag?: HlsFragment }): void => {
    if (data.frag) this.fragment(data.frag);
  };
  private readonly onManifest = (): void => this.reset();

  constructor(hls: HlsLike, options: HlsPacketSourceOptions = {}) {
    this.hls = hls;
    this.options = options;
    this.timeline = new StreamTimeline(options);
    hls.on(FragParsingUserdata, this.onUserdata);
    hls.on(FragParsed, this.onParsed);
    hls.on(ManifestLoading, this.onManifest);
  }

  /** Stops listening to hls.js; the timeline stays as it is. */
  detach(): void {
    this.hls.off(FragParsingUserdata, this.onUserdata);
    this.hls.off(FragParsed, this.onParsed);
    this.hls.off(ManifestLoading, this.onManifest);
  }

  /** Forgets every packet and fragment, as a new source does. */
  reset(): void {
    this.fragments.clear();
    this.newest = -Infinity;
    this.timeline.clear();
  }

  private userdata(data: { frag?: HlsFragment; samples?: HlsUserdataSample[] }): void {
    if (data.frag && data.frag.type !== 'main') return;
    if (data.frag) this.fragment(data.frag);
    for (const sample of data.samples ?? []) {
      if (sample.payloadType !== 5 || !sample.uuid || !sample.userDataBytes || !Number.isFinite(sample.pts)) continue;
      let packet: StreamPacket | null;
      try {
        packet = packetFromSeiUserData(sample.uuid, sample.userDataBytes);
      } catch (error) {
        if (error instanceof PacketError) {
          this.options.onRefused?.(error, sample.pts);
          continue;
        }
        throw error;
      }
      if (packet && this.timeline.add(sample.pts, packet, sample.userDataBytes)) this.options.onPacket?.(packet, sample.pts);
    }
  }

  private fragment(frag: HlsFragment): void {
    if (frag.type !== 'main' || typeof frag.sn !== 'number' || !Number.isFinite(frag.start)) return;
    const key = `${frag.cc}:${frag.sn}`;
    const known = this.fragments.get(key);
    if (known && known.start === frag.start) return;
    this.fragments.set(key, { cc: frag.cc, sn: frag.sn, start: frag.start });
    this.newest = Math.max(this.newest, frag.start);
    const keep = this.options.keep ?? 120;
    const cutoff = this.newest - keep;
    for (const [name, entry] of this.fragments) if (entry.start < cutoff - keep) this.fragments.delete(name);
    // A fragment starts a run when the one before it in the same discontinuity was not parsed.
    const breaks: number[] = [];
    for (const entry of this.fragments.values()) {
      if (!this.fragments.has(`${entry.cc}:${entry.sn - 1}`)) breaks.push(entry.start);
    }
    this.timeline.setBreaks(breaks);
    this.timeline.forget(cutoff);
  }
}
