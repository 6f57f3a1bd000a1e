// The example player over the real live stream: OBS Studio with the plug-in streaming the stand-in
// capture of the game over RTMP to a local nginx, HLS from there (scripts/live-stream.sh runs this
// as its checker). Every frame the browser presents is drawn to a canvas and judged as the
// recording check judges a frame: the pixels under every drawn zone's centre and 5 px inside its
// corners must be that card's colour (the stand-in draws the n-th card of the board, board first
// and hand last, in the n-th colour of its palette; a point near another zone's edge is not
// judged, where zones overlap the topmost one's colour counts). A cue is a change of what the
// overlay draws; for each, the frames around it say on which frame the picture changed: the
// first that fits the new zones and not the old. The cue is exact when the overlay changed on that
// very frame and its frames all pass; the goal is 99 % of the cues. The packets the player got
// must all be among those the module pushed, in push order. The 2.5 s after each break (where
// playing began, the stream's reconnect) are not judged: the board holds part of the cards until
// the module's 2 s refresh.
//
//   bash scripts/live-stream.sh [--bframes N] [--reconnect S] -- node viewer/build/check/checkHlsLive.js --root . --out DIR [--latency S] [--seconds N] [--name NAME]
//
// Reads GHM_HLS_URL (the live playlist) and GHM_PACKET_FOLDER (the pushed packets). Writes
// DIR/NAME.png (the player over the live stream, the mouse on a card) and DIR/NAME.json; exits 1
// when the goal is missed.
import { readdirSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Page, chromium } from 'playwright-core';

import { StaticServer } from './StaticServer.js';
import { colourFor } from './SyntheticStream.js';
import { chromiumArgs, findChromium } from './chromium.js';

const PlayerSize = [960, 540];
// The stand-in's own colours (client area, screen frame, the add-on's marked box and its border),
// the clock's black and white.
const Backgrounds = [[0x20, 0x20, 0x20], [0x2c, 0x3e, 0x50], [0xff, 0x00, 0xff], [0xff, 0xff, 0xff], [0, 0, 0]];

/** The packets of a record file ([u32 LE length][packet] each), as hex; a last record cut short is left out. */
function packetRecords(file: Buffer): string[] {
  const packets: string[] = [];
  for (let at = 0; at + 4 <= file.length;) {
    const length = file.readUInt32LE(at);
    if (at + 4 + length > file.length) break;
    packets.push(file.subarray(at + 4, at + 4 + length).toString('hex'));
    at += 4 + length;
  }
  return packets;
}

interface CueRecord {
  cue: number;
  /** The presented frame (count) and stand-in frame clock where the overlay changed. */
  overlayFrame: number;
  clock: number;
  mediaTime: number;
  /** Presented frames from the picture's change to the overlay's (0: exact; null: the picture cannot tell the two apart). */
  distance: number | null;
  ids: string;
  failures: string[];
  failedFrames: number[];
}

interface LiveResult {
  name: string;
  url: string;
  latency: number;
  framesJudged: number;
  /** Frames of the 2.5 s after each break, before the module's refresh gave the whole board: not judged. */
  framesJoining: number;
  framesFailed: number;
  pointsJudged: number;
  cues: number;
  cuesExact: number;
  cuesUndecided: number;
  packetsReceived: number;
  packetsPushed: number;
  misses: string[];
  failures: string[];
  events: string[];
}

function parse(argv: string[]): { root: string; out: string; latency: number; seconds: number; name: string; chromiumPath?: string } {
  const options = { root: resolve(process.cwd(), '..'), out: '', latency: 6, seconds: 60, name: 'live', chromiumPath: undefined as string | undefined };
  for (let i = 0; i < argv.length; ++i) {
    const value = argv[i + 1];
    if (argv[i] === '--root') options.root = resolve(value);
    else if (argv[i] === '--out') options.out = resolve(value);
    else if (argv[i] === '--latency') options.latency = Number(value);
    else if (argv[i] === '--seconds') options.seconds = Number(value);
    else if (argv[i] === '--name') options.name = value;
    else if (argv[i] === '--chromium') options.chromiumPath = value;
    else throw new Error(`unknown argument "${argv[i]}"`);
    i += 1;
  }
  if (!options.out) throw new Error('usage: checkHlsLive.js --out DIR [--root DIR] [--latency S] [--seconds N] [--name NAME] [--chromium PATH]');
  return options;
}

/** The page's judge: every presented frame, after the overlay followed it; cues with the frames around them. */
async function installJudge(page: Page, palette: number[][]): Promise<void> {
  await page.evaluate(({ palette, backgrounds, player }) => {
    type DrawnZone = { id: string; list: string; index: number; left: number; top: number; width: number; height: number };
    type Ghm = { video: HTMLVideoElement; overlay: HTMLElement & { zones(): DrawnZone[]; board: { zones(): { id: string; list: string; index: number }[] } } };
    type State = { key: string; ids: string; zones: (DrawnZone & { colour: number[] })[] };
    const { video, overlay } = (window as unknown as { ghmPlayer: Ghm }).ghmPlayer;
    const out = { frames: 0, joining: 0, failed: 0, points: 0, failures: [] as string[], cues: [] as unknown[] };
    (window as unknown as { liveJudge: typeof out }).liveJudge = out;
    const distance = (a: number[], b: number[]): number => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);
    const hex = (rgb: number[]): string => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
    const canvas = document.createElement('canvas');
    const context = canvas.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
    const ring: { image: ImageData; clock: number; mediaTime: number; presented: number }[] = [];
    const Window = 8;
    const stateOf = (): State => {
      const board = overlay.board.zones();
      const zones = overlay.zones().map((zone) => {
        const position = board.findIndex((entry) => entry.list === zone.list && entry.index === zone.index && entry.id === zone.id);
        return { ...zone, colour: palette[position] ?? [255, 255, 255] };
      });
      return { key: zones.map((zone) => `${zone.id}@${zone.left.toFixed(1)},${zone.top.toFixed(1)},${zone.width.toFixed(1)}`).join(' '), ids: zones.map((zone) => zone.id).join(' '), zones };
    };
    /** The first point of `state` the image does not show, or null; and how many points were judged. */
    const judge = (image: ImageData, state: State): { failure: string | null; points: number } => {
      const scale = image.width / player[0];
      const at = (x: number, y: number): number[] => {
        const i = (Math.min(image.height - 1, Math.max(0, Math.floor(y * scale))) * image.width + Math.min(image.width - 1, Math.max(0, Math.floor(x * scale)))) * 4;
        return [image.data[i], image.data[i + 1], image.data[i + 2]];
      };
      const others = [...backgrounds, ...state.zones.map((zone) => zone.colour)];
      const inside = (zone: DrawnZone, x: number, y: number): boolean => x >= zone.left && x < zone.left + zone.width && y >= zone.top && y < zone.top + zone.height;
      const nearEdge = (zone: DrawnZone, x: number, y: number): boolean => x > zone.left - 3 && x < zone.left + zone.width + 3 && y > zone.top - 3 && y < zone.top + zone.height + 3 &&
        (Math.abs(x - zone.left) < 3 || Math.abs(x - zone.left - zone.width) < 3 || Math.abs(y - zone.top) < 3 || Math.abs(y - zone.top - zone.height) < 3);
      let points = 0;
      for (const zone of state.zones) {
        const right = Math.min(zone.left + zone.width, player[0]);
        const bottom = Math.min(zone.top + zone.height, player[1]);
        const left = Math.max(zone.left, 0);
        const top = Math.max(zone.top, 0);
        if (right - left < 2 || bottom - top < 2) continue;
        const ix = Math.min(5, (right - left) / 4);
        const iy = Math.min(5, (bottom - top) / 4);
        const spots: [string, number, number][] = [['centre', (left + right) / 2, (top + bottom) / 2], ['top-left corner', left + ix, top + iy],
          ['top-right corner', right - ix, top + iy], ['bottom-left corner', left + ix, bottom - iy], ['bottom-right corner', right - ix, bottom - iy]];
        for (const [name, x, y] of spots) {
          if (state.zones.some((other) => other !== zone && nearEdge(other, x, y))) continue;
          const owner = [...state.zones].reverse().find((other) => inside(other, x, y)) ?? zone;
          const want = owner.colour;
          const got = at(x, y);
          points += 1;
          const d = distance(got, want);
          if (d > 48 && (d > 96 || others.some((other) => distance(other, want) > 0 && distance(got, other) < d))) {
            return { failure: `card ${zone.id} (${zone.list} #${zone.index}) ${name} shows ${hex(got)}, expected ${hex(want)}${owner === zone ? '' : ` (${owner.id} lies on top there)`}`, points };
          }
        }
      }
      return { failure: null, points };
    };
    let state: State = { key: '', ids: '', zones: [] };
    // From a break (where playing began, a fragment after a gap, the stream's reconnect) the board
    // holds only the packets since, part of the cards until the module's refresh (every 2 s); with
    // cards missing, the colours of the others' places are not the picture's. The 2.5 s after
    // each break are not judged.
    const Joining = 2.5;
    const source = (window as unknown as { ghmPlayer: { source: { timeline: { breakTimes(): number[] } } } }).ghmPlayer.source;
    const pending: { cue: number; at: number; before: State; after: State; failures: string[]; failedFrames: number[] }[] = [];
    const settle = (entry: (typeof pending)[number]): void => {
      // The frames around the overlay's change, oldest first, by their presented count.
      const frames = ring.filter((frame) => frame.presented >= entry.at - Window && frame.presented <= entry.at + Window);
      let switched: number | null = null;
      for (const frame of frames) {
        const fitsAfter = judge(frame.image, entry.after).failure === null;
        const fitsBefore = judge(frame.image, entry.before).failure === null;
        if (fitsAfter && !fitsBefore) {
          switched = frame.presented;
          break;
        }
      }
      const own = ring.find((frame) => frame.presented === entry.at);
      out.cues.push({ cue: entry.cue, overlayFrame: entry.at, clock: own?.clock ?? -1, mediaTime: own?.mediaTime ?? -1, distance: switched === null ? null : entry.at - switched, ids: entry.after.ids, failures: entry.failures, failedFrames: entry.failedFrames });
    };
    const onFrame = (_now: number, metadata: VideoFrameCallbackMetadata): void => {
      if (canvas.width !== video.videoWidth || canvas.height !== video.videoHeight) {
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
      }
      if (canvas.width > 0) {
        context.drawImage(video, 0, 0);
        const image = context.getImageData(0, 0, canvas.width, canvas.height);
        // The stand-in's frame clock: 16 blocks of 40 canvas pixels at its top left, white for 1.
        const scale = canvas.width / 1920;
        let clock = 0;
        for (let bit = 0; bit < 16; ++bit) {
          const i = (Math.floor(20 * scale) * canvas.width + Math.floor((bit * 40 + 20) * scale)) * 4;
          const level = (image.data[i] + image.data[i + 1] + image.data[i + 2]) / 3;
          if (clock >= 0 && level > 64 && level < 192) clock = -1;
          if (clock >= 0) clock = clock * 2 + (level >= 128 ? 1 : 0);
        }
        const presented = metadata.presentedFrames;
        ring.push({ image, clock, mediaTime: metadata.mediaTime, presented });
        while (ring.length > 2 * Window + 4) ring.shift();
        const now = stateOf();
        const lastBreak = source.timeline.breakTimes().filter((at) => at <= metadata.mediaTime + 0.005).pop() ?? -Infinity;
        if (metadata.mediaTime < lastBreak + Joining) {
          out.joining += 1;
          state = now;
          video.requestVideoFrameCallback(onFrame);
          return;
        }
        if (now.key !== state.key) {
          pending.push({ cue: out.cues.length + pending.length, at: presented, before: state, after: now, failures: [], failedFrames: [] });
          state = now;
        }
        const verdict = judge(image, state);
        out.frames += 1;
        out.points += verdict.points;
        if (verdict.failure) {
          out.failed += 1;
          const line = `presented frame ${presented} (clock ${clock}, media time ${metadata.mediaTime.toFixed(3)} s): ${verdict.failure}`;
          pending[pending.length - 1]?.failures.push(line);
          pending[pending.length - 1]?.failedFrames.push(presented);
          if (out.failures.length < 50) out.failures.push(line);
        }
        while (pending.length > 0 && presented >= pending[0].at + Window) settle(pending.shift() as (typeof pending)[number]);
      }
      video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
  }, { palette, backgrounds: Backgrounds, player: PlayerSize });
}

async function main(): Promise<number> {
  const options = parse(process.argv.slice(2));
  const url = process.env.GHM_HLS_URL;
  if (!url) throw new Error('GHM_HLS_URL is not set: run this as scripts/live-stream.sh\'s checker');
  mkdirSync(options.out, { recursive: true });
  const result: LiveResult = {
    name: options.name, url, latency: options.latency, framesJudged: 0, framesJoining: 0, framesFailed: 0, pointsJudged: 0, cues: 0, cuesExact: 0, cuesUndecided: 0,
    packetsReceived: 0, packetsPushed: 0, misses: [], failures: [], events: [],
  };
  // The playlist must hold the latency and a little more before the player starts behind its edge.
  const started = Date.now();
  for (;;) {
    const text = await fetch(url).then((response) => (response.ok ? response.text() : ''), () => '');
    const seconds = [...text.matchAll(/#EXTINF:([\d.]+)/g)].reduce((sum, match) => sum + Number(match[1]), 0);
    if (seconds >= options.latency + 4) break;
    if (Date.now() - started > (options.latency + 90) * 1000) throw new Error(`the playlist at ${url} holds ${seconds.toFixed(1)} s after ${options.latency + 90} s`);
    await new Promise((done) => setTimeout(done, 500));
  }
  const server = new StaticServer(options.root);
  const port = await server.start();
  const browser = await chromium.launch({ executablePath: findChromium(options.chromiumPath), args: [...chromiumArgs(), '--autoplay-policy=no-user-gesture-required'] });
  try {
    const page = await browser.newPage({ viewport: { width: PlayerSize[0] + 40, height: PlayerSize[1] + 80 }, deviceScaleFactor: 1 });
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`http://127.0.0.1:${port}/viewer/examples/player/index.html?hls=${encodeURIComponent(url)}&latency=${options.latency}&size=${PlayerSize.join('x')}`);
    await page.waitForFunction(() => 'ghmPlayer' in window && 'source' in (window as unknown as { ghmPlayer: object }).ghmPlayer, null, { timeout: 15000 });
    await installJudge(page, Array.from({ length: 64 }, (_, i) => colourFor(i)));
    const mediaTime = async (): Promise<number> => page.evaluate(() => (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer.video.currentTime);
    const event = async (text: string): Promise<void> => {
      result.events.push(`${text} at media time ${(await mediaTime()).toFixed(2)} s`);
    };
    const start = Date.now();
    const elapsed = (): number => (Date.now() - start) / 1000;
    await page.waitForFunction(() => (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer.video.currentTime > 0.5, null, { timeout: 60000 });
    await event('playing');
    let seeked = false;
    let shot = false;
    while (elapsed() < options.seconds) {
      await page.waitForTimeout(500);
      if (!shot && elapsed() > options.seconds / 4) {
        shot = true;
        const top = await page.evaluate(() => {
          const { overlay } = (window as unknown as { ghmPlayer: { overlay: HTMLElement & { zones(): { left: number; top: number; width: number; height: number }[] } } }).ghmPlayer;
          const box = overlay.getBoundingClientRect();
          const zone = overlay.zones().pop();
          return zone ? { x: box.left + zone.left + zone.width / 2, y: box.top + zone.top + zone.height / 2 } : null;
        });
        if (top) await page.mouse.move(top.x, top.y);
        await page.screenshot({ path: resolve(options.out, `${options.name}.png`) });
      }
      if (!seeked && elapsed() > options.seconds / 2) {
        seeked = true;
        await page.evaluate(() => {
          const { video } = (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer;
          video.currentTime = Math.max(0, video.currentTime - 5);
        });
        await event('seeked back 5 s');
      }
    }
    await event('the end');
    const judged = await page.evaluate(() => (window as unknown as { liveJudge: { frames: number; joining: number; failed: number; points: number; failures: string[]; cues: CueRecord[] } }).liveJudge);
    Object.assign(result, { framesJudged: judged.frames, framesJoining: judged.joining, framesFailed: judged.failed, pointsJudged: judged.points, cues: judged.cues.length });
    // A frame that fails because the picture already shows the next cue is that cue's lateness,
    // not a miss of its own: taken from the cue before.
    judged.cues.forEach((cue, i) => {
      const next = judged.cues[i + 1];
      if (!next || next.distance === null || next.distance <= 0) return;
      const from = next.overlayFrame - next.distance;
      const keep = cue.failedFrames.flatMap((frame, j) => (frame < from ? [j] : []));
      cue.failures = keep.map((j) => cue.failures[j]);
      cue.failedFrames = keep.map((j) => cue.failedFrames[j]);
    });
    for (const cue of judged.cues) {
      if (cue.distance === null && cue.failures.length === 0) result.cuesUndecided += 1;
      if ((cue.distance === 0 || cue.distance === null) && cue.failures.length === 0) result.cuesExact += 1;
      else {
        const off = cue.distance === null ? 'the picture never showed its zones apart from the ones before' : cue.distance === 0 ? 'changed on the picture\'s frame' : `${Math.abs(cue.distance)} frames ${cue.distance > 0 ? 'late' : 'early'}`;
        result.misses.push(`cue ${cue.cue} (stand-in frame ${cue.clock}, presented frame ${cue.overlayFrame}, media time ${cue.mediaTime.toFixed(3)} s, zones [${cue.ids}]): ${off}${cue.failures.length ? `; ${cue.failures[0]}` : ''}`);
      }
    }
    // Every packet the player got was pushed, in push order.
    const received = await page.evaluate(() => (window as unknown as { ghmPlayer: { source: { timeline: { packets(): { bytes: Uint8Array }[] } } } }).ghmPlayer.source.timeline.packets()
      .map((entry) => Array.from(entry.bytes, (byte) => byte.toString(16).padStart(2, '0')).join('')));
    const folder = process.env.GHM_PACKET_FOLDER;
    if (folder) {
      const pushed = readdirSync(folder).filter((name) => name.endsWith('.bin')).sort()
        .flatMap((name) => packetRecords(readFileSync(resolve(folder, name))));
      result.packetsPushed = pushed.length;
      let at = 0;
      for (const packet of received) {
        let found = pushed.indexOf(packet, at);
        // A packet handed twice (the refresh) may match one already passed.
        if (found < 0) found = pushed.indexOf(packet);
        if (found < 0) result.failures.push(`a packet the player got was never pushed: ${packet.slice(0, 80)}...`);
        else at = Math.max(at, found);
      }
    }
    result.packetsReceived = received.length;
    result.failures.push(...errors.map((error) => `page error: ${error}`));
    await page.close();
  } finally {
    await browser.close();
    await server.stop();
  }
  if (result.cues === 0) result.failures.push('no cue');
  else if (result.cuesExact < 0.99 * result.cues) result.failures.push(`${result.cuesExact} of ${result.cues} cues exact, below 99 %`);
  writeFileSync(resolve(options.out, `${options.name}.json`), JSON.stringify(result, null, 1));
  console.log(`check-hls-live: ${options.name} (${options.latency} s behind the live edge): ${result.cuesExact} of ${result.cues} cues exact (${result.cuesUndecided} the picture cannot tell from the one before), ` +
    `${result.framesJudged} frames (${result.framesFailed} failed) and ${result.pointsJudged} points judged (${result.framesJoining} frames in the 2.5 s after a break, before the refresh, not), ${result.packetsReceived} packets received of ${result.packetsPushed} pushed: ${result.failures.length === 0 ? 'pass' : 'FAIL'}`);
  for (const line of result.events) console.log(`  ${line}`);
  for (const line of [...result.failures, ...result.misses].slice(0, 12)) console.log(`  ${line}`);
  return result.failures.length === 0 ? 0 : 1;
}

main().then((status) => process.exit(status), (error: unknown) => {
  console.error(`check-hls-live: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
});
