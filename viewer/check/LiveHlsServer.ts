// A live HLS stream on 127.0.0.1 made of finished segments: each segment appears in the playlist
// when the stream's clock passes its end, as an encoder's would; the playlist keeps a sliding
// window, and a discontinuity tag (with its sequence number) where a part of the stream begins, as
// after a streamer's reconnect. `hold` stops the playlist for a while (a serving delay: the
// segments come late, then all at once). The stream's clock starts at `preroll` seconds, so that
// a player may start well behind the live edge at once. Cross-origin reads are allowed (the page
// is served from another port).
import { readFile } from 'node:fs/promises';
import { createServer, Server } from 'node:http';
import { AddressInfo } from 'node:net';

import { StreamPart } from './SyntheticStream.js';

interface Segment {
  file: string;
  duration: number;
  part: number;
  index: number;
  end: number;
  discontinuity: boolean;
}

export class LiveHlsServer {
  private server: Server | null = null;
  private readonly segments: Segment[] = [];
  private started = 0;
  private held: { from: number; until: number; at: number } | null = null;
  readonly duration: number;

  constructor(parts: StreamPart[], private readonly preroll: number, private readonly window = 20) {
    let end = 0;
    parts.forEach((part, p) => part.segments.forEach((segment, index) => {
      end += segment.duration;
      this.segments.push({ ...segment, part: p, index, end, discontinuity: p > 0 && index === 0 });
    }));
    this.duration = end;
  }

  /** The stream's clock: seconds of stream the encoder has made. */
  clock(): number {
    return (Date.now() - this.started) / 1000 + this.preroll;
  }

  /** Serves no new segment for `seconds` (the playlist stays as it is now). */
  hold(seconds: number): void {
    const now = Date.now();
    this.held = { from: now, until: now + seconds * 1000, at: this.clock() };
  }

  playlist(): string {
    const now = Date.now();
    const clock = this.held && now < this.held.until ? this.held.at : this.clock();
    const available = this.segments.filter((segment) => segment.end <= clock + 1e-6);
    const first = Math.max(0, available.length - this.window);
    const listed = available.slice(first);
    const discontinuities = this.segments.slice(0, first).filter((segment) => segment.discontinuity).length;
    const target = Math.ceil(Math.max(...this.segments.map((segment) => segment.duration)));
    const lines = ['#EXTM3U', '#EXT-X-VERSION:3', `#EXT-X-TARGETDURATION:${target}`, `#EXT-X-MEDIA-SEQUENCE:${first}`, `#EXT-X-DISCONTINUITY-SEQUENCE:${discontinuities}`];
    listed.forEach((segment, i) => {
      if (segment.discontinuity) lines.push('#EXT-X-DISCONTINUITY');
      lines.push(`#EXTINF:${segment.duration.toFixed(6)},`, `p${segment.part}/s${first + i}.ts`);
    });
    if (available.length === this.segments.length) lines.push('#EXT-X-ENDLIST');
    return `${lines.join('\n')}\n`;
  }

  async start(): Promise<number> {
    this.started = Date.now();
    this.server = createServer((request, response) => {
      response.setHeader('access-control-allow-origin', '*');
      response.setHeader('cache-control', 'no-store');
      const url = request.url ?? '/';
      if (url === '/live/index.m3u8') {
        response.setHeader('content-type', 'application/vnd.apple.mpegurl');
        response.end(this.playlist());
        return;
      }
      const match = /^\/live\/p(\d+)\/s(\d+)\.ts$/.exec(url);
      const segment = match ? this.segments[Number(match[2])] : undefined;
      if (!segment || segment.part !== Number(match?.[1])) {
        response.statusCode = 404;
        response.end();
        return;
      }
      readFile(segment.file).then((bytes) => {
        response.setHeader('content-type', 'video/mp2t');
        response.end(bytes);
      }, () => {
        response.statusCode = 500;
        response.end();
      });
    });
    await new Promise<void>((done) => this.server?.listen(0, '127.0.0.1', done));
    return (this.server.address() as AddressInfo).port;
  }

  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise<void>((done) => (this.server ? this.server.close(() => done()) : done()));
  }
}
