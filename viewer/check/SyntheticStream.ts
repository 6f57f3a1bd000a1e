// A stream made for the HLS check: a game whose picture shows every card as a box of its own
// colour (the n-th zone of the board, board first and hand last, in the n-th colour of the stand-in
// capture's palette) and a frame clock, encoded by x264 (ffmpeg), with each frame's packets written
// into it as SEI user data the way the plug-in writes them: one message of payload type 5 per
// packet, the stream UUID and the packet's bytes, several messages in one NAL unit in push order
// when several packets ride on one frame, emulation prevention bytes as H.264 requires. With
// B-frames, the frames carrying SEI are encoded again by x264 with B-frames, which keeps each
// frame's messages on it (ffmpeg's -udu_sei). Then ffmpeg's HLS muxer cuts 2 s segments.
//
// The stream comes in parts, each encoded on its own with timestamps starting over, as a
// streamer's reconnect does; the second part opens with the full state, as the module's refresh
// does after a reconnect.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { ZoneBoard } from '../src/ZoneBoard.js';
import { decodePacket } from '../src/decoder.js';
import { StreamSeiUuidBytes } from '../src/sei.js';

export const Width = 640;
export const Height = 360;
export const FrameRate = 30;
/** The canvas the packets' rectangles are fractions of. */
const Canvas = { width: 1920, height: 1080, version: '1' };

// The stand-in capture's palette (tools/gamepicture): the n-th card of the picture has the n-th colour.
const Palette = [
  0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231, 0x42d4f4, 0x911eb4, 0xbfef45,
  0xfabed4, 0x469990, 0xdcbeff, 0x9a6324, 0xfffac8, 0x800000, 0xaaffc3, 0x000075,
];
export function colourFor(position: number): number[] {
  let colour = Palette[position % Palette.length];
  if (Math.floor(position / Palette.length) % 2 === 1) colour = ((colour >> 1) & 0x7f7f7f) + 0x202020;
  return [(colour >> 16) & 255, (colour >> 8) & 255, colour & 255];
}
export const Background = [0x20, 0x20, 0x20];

/** The frame clock: 16 blocks of ClockBlock x ClockBlock video pixels along the top, white for 1, the highest bit first. */
export const ClockBlock = 16;
export const ClockBits = 16;

export interface Cue {
  /** The stream frame (counted over all parts) from which the picture shows the cue's state. */
  frame: number;
  /** The zone ids the board shows from then, lowest first. */
  zones: string[];
}

export interface StreamPart {
  /** Segment files and durations, in order. */
  segments: { file: string; duration: number }[];
  /** The first stream frame of the part. */
  firstFrame: number;
  frames: number;
}

export interface SyntheticStream {
  parts: StreamPart[];
  cues: Cue[];
  /** For each stream frame, the index of the cue it shows (-1 before the first). */
  cueOfFrame: number[];
  /** Packets written, and frames that carry more than one. */
  packets: number;
  framesWithSeveral: number;
}

type Rect = { x: number; y: number; w: number; h: number };

/** A small deterministic random source (a linear congruential generator). */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function packetBytes(type: number, payload?: object): Uint8Array {
  const body = payload ? Buffer.from(JSON.stringify(payload)) : Buffer.alloc(0);
  const header = Buffer.from([23, type, 0, 0, 0, 0]);
  header.writeUInt32LE(body.length, 2);
  return new Uint8Array(Buffer.concat([header, body]));
}

/** A row of `count` cards in fractions of the canvas, none touching another. */
function row(count: number, y: number, rand: () => number): Rect[] {
  const w = 0.06 + 0.02 * rand();
  const h = 0.17 + 0.03 * rand();
  const gap = 0.035;
  const start = 0.05 + rand() * Math.max(0, 0.9 - count * (w + gap));
  return Array.from({ length: count }, (_, i) => ({ x: start + i * (w + gap), y, w, h }));
}

/** The game: for each stream frame, the packets that ride on it (push order). */
function script(partFrames: number[], seed: number): Uint8Array[][] {
  const total = partFrames.reduce((a, b) => a + b, 0);
  const rand = random(seed);
  const onFrame: Uint8Array[][] = Array.from({ length: total }, () => []);
  let serial = 0;
  let hand: object = { friendlyHand: [], deckCode: {}, stream: Canvas };
  let board: object = { friendlyMinion: [], opponentMinion: [], deckCode: {}, stream: Canvas };
  const cards = (rects: Rect[], prefix: string) => rects.map((rect) => ({ id: `${prefix}${++serial}`, card: 'CARD', rect }));
  const newHand = (): object => (hand = { friendlyHand: cards(row(1 + Math.floor(rand() * 7), 0.74, rand), 'h'), deckCode: {}, stream: Canvas });
  const newBoard = (): object => (board = {
    friendlyMinion: cards(row(Math.floor(rand() * 6), 0.45, rand), 'f'), opponentMinion: cards(row(1 + Math.floor(rand() * 5), 0.16, rand), 'o'),
    deckCode: {}, stream: Canvas,
  });
  const push = (frame: number, bytes: Uint8Array): void => {
    if (frame < total) onFrame[frame].push(bytes);
  };
  const fps = FrameRate;
  let ended = false;
  let first = 0;
  for (let p = 0; p < partFrames.length; ++p) {
    const end = first + partFrames[p];
    let next = first + 25;
    for (let frame = first; frame < end; ++frame) {
      const at = frame - first;
      if (p === 0 && frame === first + 10) {
        push(frame, packetBytes(0x20, {}));
        push(frame, packetBytes(0x25, newHand()));
      } else if (p > 0 && frame === first) {
        // After the reconnect, the full state on the first frame.
        push(frame, packetBytes(0x22, board));
        push(frame, packetBytes(0x25, hand));
      } else if (frame === next && frame < end - 10) {
        if (p === 0 && !ended && at >= 28 * fps) {
          // A game's end, then a new game a second later.
          ended = true;
          push(frame, packetBytes(0x2f));
          board = { friendlyMinion: [], opponentMinion: [], deckCode: {}, stream: Canvas };
          hand = { friendlyHand: [], deckCode: {}, stream: Canvas };
          push(frame + fps, packetBytes(0x20, {}));
          push(frame + fps, packetBytes(0x25, newHand()));
          next = frame + fps + 20;
          continue;
        }
        const both = rand() < 0.2;
        if (both || rand() < 0.5) push(frame, packetBytes(0x25, newHand()));
        if (both || onFrame[frame].length === 0) push(frame, packetBytes(0x22, newBoard()));
        // A burst of 10 packets a second for 5 s in the first part, from 16 s.
        const burst = p === 0 && at >= 16 * fps && at < 21 * fps;
        next = frame + (burst ? 3 : 15 + Math.floor(rand() * 30));
      } else if (at % 60 === 17 && onFrame[frame].length === 0 && (p > 0 || frame > first + 10)) {
        // The module's refresh every 2 s, off the keyframes: the same packets again (no change of state).
        push(frame, packetBytes(0x22, board));
        push(frame, packetBytes(0x25, hand));
      }
    }
    first = end;
  }
  return onFrame;
}

/** Rewrites one SEI-bearing NAL unit's bytes (after the header byte) with emulation prevention. */
function escapeRbsp(bytes: number[]): number[] {
  const out: number[] = [];
  let zeros = 0;
  for (const byte of bytes) {
    if (zeros >= 2 && byte <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(byte);
    zeros = byte === 0 ? zeros + 1 : 0;
  }
  return out;
}

/** An SEI NAL unit (with its 4-byte start code) holding one user-data message per packet. */
export function seiNalUnit(packets: Uint8Array[]): Uint8Array {
  const rbsp: number[] = [];
  for (const packet of packets) {
    let size = StreamSeiUuidBytes.length + packet.length;
    rbsp.push(5);
    while (size >= 255) {
      rbsp.push(255);
      size -= 255;
    }
    rbsp.push(size);
    rbsp.push(...StreamSeiUuidBytes, ...packet);
  }
  rbsp.push(0x80);
  return new Uint8Array([0, 0, 0, 1, 0x06, ...escapeRbsp(rbsp)]);
}

/** The NAL units of an Annex B stream: [start of the start code, start of the NAL header]. */
function nalUnits(stream: Uint8Array): [number, number][] {
  const units: [number, number][] = [];
  for (let i = 0; i + 2 < stream.length; ++i) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) {
      units.push([i > 0 && stream[i - 1] === 0 ? i - 1 : i, i + 3]);
      i += 2;
    }
  }
  return units;
}

/** Puts each frame's SEI in front of the frame's first slice; access units start at x264's delimiters. */
export function insertSei(stream: Uint8Array, onFrame: Uint8Array[][], firstFrame: number): { bytes: Buffer; frames: number } {
  const units = nalUnits(stream);
  const out: Uint8Array[] = [];
  let frame = -1;
  let sliceSeen = false;
  for (let u = 0; u < units.length; ++u) {
    const [start, header] = units[u];
    const end = u + 1 < units.length ? units[u + 1][0] : stream.length;
    const type = stream[header] & 0x1f;
    if (type === 9) {
      frame += 1;
      sliceSeen = false;
    }
    if ((type === 1 || type === 5) && !sliceSeen) {
      sliceSeen = true;
      const packets = onFrame[firstFrame + frame] ?? [];
      if (packets.length > 0) out.push(seiNalUnit(packets));
    }
    out.push(stream.subarray(start, end));
  }
  return { bytes: Buffer.concat(out), frames: frame + 1 };
}

function run(command: string, args: string[], input?: (stdin: NodeJS.WritableStream) => Promise<void>): Promise<Buffer> {
  return new Promise((done, fail) => {
    const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    const out: Buffer[] = [];
    const err: Buffer[] = [];
    child.stdout.on('data', (chunk: Buffer) => out.push(chunk));
    child.stderr.on('data', (chunk: Buffer) => err.push(chunk));
    child.on('error', fail);
    child.on('close', (code) => (code === 0 ? done(Buffer.concat(out)) : fail(new Error(`${command} ${args.join(' ')}: exit ${code}: ${Buffer.concat(err).toString().slice(-600)}`))));
    if (input) input(child.stdin).then(() => child.stdin.end(), fail);
    else child.stdin.end();
  });
}

/** Draws the frames of one part into ffmpeg's stdin. */
async function writeFrames(stdin: NodeJS.WritableStream, first: number, count: number, boards: { zones: { rect: Rect }[] }[]): Promise<void> {
  const size = Width * Height * 3;
  const background = Buffer.alloc(size);
  for (let i = 0; i < size; i += 3) background.set(Background, i);
  for (let f = first; f < first + count; ++f) {
    const frame = Buffer.from(background);
    const fill = (x0: number, y0: number, x1: number, y1: number, rgb: number[]): void => {
      for (let y = Math.max(0, y0); y < Math.min(Height, y1); ++y) {
        for (let x = Math.max(0, x0); x < Math.min(Width, x1); ++x) frame.set(rgb, (y * Width + x) * 3);
      }
    };
    boards[f].zones.forEach((zone, position) => {
      const { x, y, w, h } = zone.rect;
      fill(Math.round(x * Width), Math.round(y * Height), Math.round((x + w) * Width), Math.round((y + h) * Height), colourFor(position));
    });
    for (let bit = 0; bit < ClockBits; ++bit) {
      const on = (f >> (ClockBits - 1 - bit)) & 1;
      fill(bit * ClockBlock, 0, (bit + 1) * ClockBlock, ClockBlock, on ? [255, 255, 255] : [0, 0, 0]);
    }
    if (!stdin.write(frame)) await new Promise((done) => stdin.once('drain', done));
  }
}

/**
 * Makes the stream in `dir`: part N's segments in dir/partN/. `bframes` 0: x264 without B-frames,
 * the SEI written into its output as it is; otherwise x264 encodes the SEI-bearing frames again
 * with that many B-frames.
 */
export async function makeStream(dir: string, options: { bframes: number; partSeconds: number[]; seed?: number }): Promise<SyntheticStream> {
  const partFrames = options.partSeconds.map((seconds) => Math.round(seconds * FrameRate));
  const onFrame = script(partFrames, options.seed ?? 28);
  const total = onFrame.length;
  // The state each frame shows, and the cues: the frames where it changes.
  const board = new ZoneBoard();
  const boards: { zones: { rect: Rect; id: string }[] }[] = [];
  const cues: Cue[] = [];
  const cueOfFrame: number[] = [];
  let shown = '';
  for (let f = 0; f < total; ++f) {
    for (const bytes of onFrame[f]) board.apply(decodePacket(bytes));
    const zones = board.zones().map((zone) => ({ rect: zone.card.rect, id: zone.id }));
    boards.push({ zones });
    const key = JSON.stringify(zones);
    if (key !== shown && (f > 0 || zones.length > 0)) {
      cues.push({ frame: f, zones: zones.map((zone) => zone.id) });
      shown = key;
    }
    cueOfFrame.push(cues.length - 1);
  }
  const parts: StreamPart[] = [];
  let first = 0;
  for (let p = 0; p < partFrames.length; ++p) {
    const partDir = resolve(dir, `part${p}`);
    mkdirSync(partDir, { recursive: true });
    const x264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-crf', '12', '-pix_fmt', 'yuv420p', '-g', '60', '-keyint_min', '60', '-sc_threshold', '0', '-threads', '2'];
    const plain = await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${Width}x${Height}`, '-r', `${FrameRate}`, '-i', '-',
      ...x264, '-bf', '0', '-x264-params', 'aud=1', '-f', 'h264', '-'], (stdin) => writeFrames(stdin, first, partFrames[p], boards));
    const withSei = insertSei(plain, onFrame, first);
    if (withSei.frames !== partFrames[p]) throw new Error(`part ${p}: ${withSei.frames} access units for ${partFrames[p]} frames`);
    const seiFile = resolve(partDir, 'with-sei.h264');
    writeFileSync(seiFile, withSei.bytes);
    const encode = options.bframes === 0 ? ['-c:v', 'copy'] : [...x264, '-bf', `${options.bframes}`, '-udu_sei', '1'];
    await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-framerate', `${FrameRate}`, '-f', 'h264', '-i', seiFile, ...encode,
      '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0', '-hls_segment_filename', resolve(partDir, 'segment%03d.ts'), resolve(partDir, 'index.m3u8')]);
    const playlist = readFileSync(resolve(partDir, 'index.m3u8'), 'utf8').split('\n');
    const segments: { file: string; duration: number }[] = [];
    for (let i = 0; i < playlist.length; ++i) {
      const match = /^#EXTINF:([\d.]+)/.exec(playlist[i]);
      if (match) segments.push({ file: resolve(partDir, playlist[i + 1].trim()), duration: Number(match[1]) });
    }
    parts.push({ segments, firstFrame: first, frames: partFrames[p] });
    first += partFrames[p];
  }
  return {
    parts, cues, cueOfFrame,
    packets: onFrame.reduce((sum, list) => sum + list.length, 0),
    framesWithSeveral: onFrame.filter((list) => list.length > 1).length,
  };
}
