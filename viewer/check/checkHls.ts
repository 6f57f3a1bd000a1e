// The example player over a live HLS stream whose video carries the packets as SEI, in headless
// Chromium with hls.js: every video frame the browser presents is drawn to a canvas and judged as
// the recording check judges a frame, the pixels under every drawn zone's centre and 5 px inside its
// corners must be that card's colour, and the frame clock in the picture says which frame it is.
// A cue (a frame where the cards change) is exact when every presented frame of it shows its
// zones; the goal is 99 % of cues. Each scenario plays the stream (check/SyntheticStream.ts: x264
// with or without B-frames, a burst of 10 packets a second, a game's end and start, a reconnect
// with its discontinuity) from a live HLS server on loopback, started a given latency behind the
// live edge, and goes through a seek back, a jump to the live edge, and a serving delay long
// enough to stall.
//
//   node build/check/checkHls.js --out DIR [--root DIR] [--chromium PATH] [--short] [NAME=BFRAMES:LATENCY ...]
//
// Without scenarios: x264-bf0-6s, x264-bf3-6s, x264-bf0-20s, x264-bf3-20s (--short: x264-bf3-6s
// alone). Writes DIR/NAME.png (the player during the burst) and DIR/hls.json; exits 1 when a
// scenario misses its goal. A miss names the cue, its frame and how many frames it was off.
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { Page, chromium } from 'playwright-core';

import { LiveHlsServer } from './LiveHlsServer.js';
import { StaticServer } from './StaticServer.js';
import { Background, ClockBits, ClockBlock, FrameRate, Height, SyntheticStream, Width, colourFor, makeStream } from './SyntheticStream.js';
import { parseCheckArgs } from './checkArgs.js';
import { chromiumArgs, findChromium } from './chromium.js';

/** One presented frame as the page saw it: its frame clock and the drawn zones with the frame's
 * colours under each one's centre and corners. */
interface PageRecord {
  mediaTime: number;
  presented: number;
  clock: number;
  zones: { id: string; list: string; index: number; colours: number[][] }[];
}
/** The same, judged. */
interface FrameRecord extends PageRecord {
  /** The drawn zones' ids, lowest first. */
  ids: string;
  /** The first point that is not its card's colour, or null. */
  failure: string | null;
  points: number;
}

const Corners = ['centre', 'top-left corner', 'top-right corner', 'bottom-left corner', 'bottom-right corner'];
const distance = (a: number[], b: number[]): number => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);
const hex = (rgb: number[]): string => `#${rgb.map((v) => v.toString(16).padStart(2, '0')).join('')}`;

/** The pixels of one frame against the stream's own state at its frame clock: each drawn zone's
 * points must be the colour the picture gives that card (its place in the frame's board); as in
 * the recording check, within 48 that colour, up to 96 when no other colour of the frame is nearer. */
function judgeFrame(stream: SyntheticStream, record: PageRecord): FrameRecord {
  const truth = stream.cues[stream.cueOfFrame[record.clock]]?.zones ?? [];
  const positions = record.zones.map((zone) => truth.indexOf(zone.id));
  let failure: string | null = null;
  let points = 0;
  record.zones.forEach((zone, z) => {
    if (positions[z] < 0) {
      failure ??= `card ${zone.id} (${zone.list} #${zone.index}) is not in the frame`;
      return;
    }
    const want = colourFor(positions[z]);
    const others = [Background, ...positions.filter((p) => p >= 0).map(colourFor)].filter((colour) => distance(colour, want) > 0);
    zone.colours.forEach((got, i) => {
      points += 1;
      const d = distance(got, want);
      if (d > 48 && (d > 96 || others.some((other) => distance(got, other) < d))) failure ??= `card ${zone.id} (${zone.list} #${zone.index}) ${Corners[i]} shows ${hex(got)}, expected ${hex(want)}`;
    });
  });
  return { ...record, ids: record.zones.map((zone) => zone.id).join(' '), failure, points };
}

interface ScenarioResult {
  name: string;
  bframes: number;
  latency: number;
  packets: number;
  framesWithSeveral: number;
  cues: number;
  cuesPresented: number;
  cuesExact: number;
  framesJudged: number;
  pointsJudged: number;
  framesPartialAfterJump: number;
  /** The spread of mediaTime against the frame clock within each part (seconds): 0 when every frame's time is its own. */
  timeSpread: number;
  events: string[];
  /** Frames whose media time is not the one the part's other frames give theirs: how many, and the first few. */
  strayFrames: number;
  strays: string[];
  misses: string[];
  failures: string[];
  screenshot: string;
}

const PlayerSize = [960, 540];

/** Installs the judge in the page: each presented frame into records, after the overlay followed it. */
async function installJudge(page: Page): Promise<void> {
  await page.evaluate(({ width, height, clockBits, clockBlock, player }) => {
    type Ghm = { video: HTMLVideoElement; overlay: HTMLElement & { zones(): { id: string; list: string; index: number; left: number; top: number; width: number; height: number }[] } };
    const { video, overlay } = (window as unknown as { ghmPlayer: Ghm }).ghmPlayer;
    const records: unknown[] = [];
    (window as unknown as { hlsRecords: unknown[] }).hlsRecords = records;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
    const scale = width / player[0];
    const judge = (_now: number, metadata: VideoFrameCallbackMetadata): void => {
      context.drawImage(video, 0, 0, width, height);
      const data = context.getImageData(0, 0, width, height).data;
      const at = (x: number, y: number): number[] => {
        const i = (Math.min(height - 1, Math.max(0, Math.floor(y))) * width + Math.min(width - 1, Math.max(0, Math.floor(x)))) * 4;
        return [data[i], data[i + 1], data[i + 2]];
      };
      let clock = 0;
      for (let bit = 0; bit < clockBits; ++bit) {
        const [r, g, b] = at(bit * clockBlock + clockBlock / 2, clockBlock / 2);
        const level = (r + g + b) / 3;
        if (clock >= 0 && level > 64 && level < 192) clock = -1;
        if (clock >= 0) clock = clock * 2 + (level >= 128 ? 1 : 0);
      }
      // The colours under each drawn zone's centre and 5 px inside its corners, in the frame's pixels.
      const inset = 5;
      const zones = overlay.zones().map((zone) => ({
        id: zone.id, list: zone.list, index: zone.index,
        colours: [
          [zone.left + zone.width / 2, zone.top + zone.height / 2], [zone.left + inset, zone.top + inset], [zone.left + zone.width - inset, zone.top + inset],
          [zone.left + inset, zone.top + zone.height - inset], [zone.left + zone.width - inset, zone.top + zone.height - inset],
        ].map(([x, y]) => at(x * scale, y * scale)),
      }));
      records.push({ mediaTime: metadata.mediaTime, presented: metadata.presentedFrames, clock, zones });
      video.requestVideoFrameCallback(judge);
    };
    video.requestVideoFrameCallback(judge);
  }, { width: Width, height: Height, clockBits: ClockBits, clockBlock: ClockBlock, player: PlayerSize });
}

/** The cues' verdicts from the page's records. */
function judgeCues(stream: SyntheticStream, records: FrameRecord[], result: ScenarioResult): void {
  const cueIds = stream.cues.map((cue) => cue.zones.join(' '));
  const byCue = new Map<number, FrameRecord[]>();
  let lastClock = -10;
  let sinceJump = 0;
  const offsets = new Map<number, number[]>();
  for (const record of records) {
    result.framesJudged += 1;
    result.pointsJudged += record.points;
    // A jump in the frame clock (the start, a seek, a skip ahead) to where nothing was loaded: the
    // board holds only the packets since then until the stream's refresh (at most 2 s), some of the
    // cards or none.
    sinceJump = record.clock > lastClock && record.clock <= lastClock + 4 ? sinceJump + (record.clock - lastClock) : 0;
    lastClock = record.clock;
    const partIndex = stream.parts.findIndex((p) => record.clock >= p.firstFrame && record.clock < p.firstFrame + p.frames);
    const list = offsets.get(partIndex) ?? [];
    list.push(record.mediaTime - (record.clock - stream.parts[partIndex].firstFrame) / FrameRate);
    offsets.set(partIndex, list);
    const cue = stream.cueOfFrame[record.clock];
    if (cue < 0) continue;
    const truth = new Set(stream.cues[cue].zones);
    const part = record.ids === '' ? [] : record.ids.split(' ');
    if (record.ids !== cueIds[cue] && record.failure === null && part.every((id) => truth.has(id)) && sinceJump <= 2.2 * FrameRate) {
      result.framesPartialAfterJump += 1;
      continue;
    }
    const entries = byCue.get(cue) ?? [];
    entries.push(record);
    byCue.set(cue, entries);
  }
  result.timeSpread = Math.max(0, ...[...offsets.values()].map((list) => Math.max(...list) - Math.min(...list)));
  // Frames whose media time strays from the part's (the median offset) by more than a few ms:
  // the canvas drew another frame than the one presented.
  for (const [partIndex, list] of offsets) {
    const median = [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    const { firstFrame, frames } = stream.parts[partIndex];
    for (const record of records) {
      if (record.clock < firstFrame || record.clock >= firstFrame + frames) continue;
      const offset = record.mediaTime - (record.clock - firstFrame) / FrameRate;
      if (Math.abs(offset - median) <= 0.004) continue;
      result.strayFrames += 1;
      if (result.strays.length < 5) {
        result.strays.push(`part ${partIndex}: frame ${record.clock} presented at media time ${record.mediaTime.toFixed(4)} s (presented count ${record.presented}), ` +
          `${((offset - median) * 1000).toFixed(1)} ms from the part's other frames`);
      }
    }
  }
  result.cuesPresented = byCue.size;
  for (const [cue, entries] of [...byCue.entries()].sort((a, b) => a[0] - b[0])) {
    const wrong = entries.filter((record) => record.ids !== cueIds[cue] || record.failure !== null);
    if (wrong.length === 0) {
      result.cuesExact += 1;
      continue;
    }
    const first = wrong[0];
    // Which cue the overlay showed instead: the nearest with the same zones.
    let shown = -1;
    for (let d = 0; d < stream.cues.length && shown < 0; ++d) {
      if (cueIds[cue - d] === first.ids) shown = cue - d;
      else if (cueIds[cue + d] === first.ids) shown = cue + d;
    }
    const frame = stream.cues[cue].frame;
    const off = shown < 0 ? 'zones of no cue' : shown === cue ? 'its own zones' : shown < cue ? `cue ${shown}'s zones, ${first.clock - frame + 1}+ frames late` : `cue ${shown}'s zones, ${stream.cues[shown].frame - first.clock} frames early`;
    result.misses.push(`cue ${cue} (frame ${frame}, zones [${cueIds[cue]}]): ${wrong.length} of ${entries.length} presented frames wrong, the first frame ${first.clock} ` +
      `(media time ${first.mediaTime.toFixed(3)} s) draws ${off}${first.failure ? `; ${first.failure}` : ''}`);
  }
}

async function runScenario(page: Page, pageBase: string, name: string, bframes: number, latency: number, out: string): Promise<ScenarioResult> {
  const result: ScenarioResult = {
    name, bframes, latency, packets: 0, framesWithSeveral: 0, cues: 0, cuesPresented: 0, cuesExact: 0, framesJudged: 0, pointsJudged: 0,
    framesPartialAfterJump: 0, timeSpread: 0, events: [], strayFrames: 0, strays: [], misses: [], failures: [], screenshot: `${name}.png`,
  };
  const stream = await makeStream(resolve(out, name), { bframes, partSeconds: [40, 40] });
  Object.assign(result, { packets: stream.packets, framesWithSeveral: stream.framesWithSeveral, cues: stream.cues.length });
  // The player starts `latency` behind the live edge, two seconds into the stream.
  const live = new LiveHlsServer(stream.parts, latency + 2.5, Math.ceil((latency + 14) / 2));
  const port = await live.start();
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    const hlsUrl = `http://127.0.0.1:${port}/live/index.m3u8`;
    await page.goto(`${pageBase}?hls=${encodeURIComponent(hlsUrl)}&latency=${latency}&size=${PlayerSize.join('x')}`);
    // The overlay follows the frames from when the page gives it the source's timeline; the judge's
    // frame callback comes after the overlay's, so that it sees what the overlay drew for the frame.
    await page.waitForFunction(() => 'ghmPlayer' in window && 'source' in (window as unknown as { ghmPlayer: object }).ghmPlayer, null, { timeout: 10000 });
    await installJudge(page);
    const mediaTime = async (): Promise<number> => page.evaluate(() => (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer.video.currentTime);
    const waitUntil = async (what: string, test: () => Promise<boolean>, seconds: number): Promise<boolean> => {
      for (let waited = 0; waited < seconds * 10; ++waited) {
        if (await test()) return true;
        await page.waitForTimeout(100);
      }
      result.failures.push(`${what}: not within ${seconds} s`);
      return false;
    };
    if (!(await waitUntil('playing', async () => (await mediaTime()) > 1, 30))) return result;
    const event = async (text: string): Promise<void> => {
      result.events.push(`${text} at media time ${(await mediaTime()).toFixed(2)} s, stream clock ${live.clock().toFixed(1)} s`);
    };
    await event('playing');
    // Into the burst (16 s to 21 s of the stream), then back 5 s over it.
    await waitUntil('the burst', async () => (await mediaTime()) > 19, 60);
    // The picture for the README: the mouse on the topmost card, its id in the player's bar.
    const top = await page.evaluate(() => {
      const { overlay } = (window as unknown as { ghmPlayer: { overlay: HTMLElement & { zones(): { left: number; top: number; width: number; height: number }[] } } }).ghmPlayer;
      const box = overlay.getBoundingClientRect();
      const zone = overlay.zones().pop();
      return zone ? { x: box.left + zone.left + zone.width / 2, y: box.top + zone.top + zone.height / 2 } : null;
    });
    if (top) await page.mouse.move(top.x, top.y);
    await page.screenshot({ path: resolve(out, result.screenshot) });
    await page.evaluate(() => {
      const { video } = (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer;
      video.currentTime -= 5;
    });
    await event('seeked back 5 s');
    // A jump to the live edge: at 20 s behind it, some 20 s ahead, over the game's end, the next
    // start and the reconnect (28 s, 29 s, 40 s), into what hls.js has loaded ahead or not.
    await waitUntil('24 s into the stream', async () => (await mediaTime()) > 24, 60);
    const jumped = await page.evaluate(() => {
      const { video, hls } = (window as unknown as { ghmPlayer: { video: HTMLVideoElement; hls: { liveSyncPosition: number | null } } }).ghmPlayer;
      // Where a "go live" button goes: hls.js's live position, or near the end of what can be sought.
      const edge = video.seekable.length > 0 ? video.seekable.end(video.seekable.length - 1) - 4 : 0;
      const to = Math.max(hls.liveSyncPosition ?? 0, edge);
      const from = video.currentTime;
      if (to > from + 1) video.currentTime = to;
      return { from, to };
    });
    result.events.push(`jump to the live edge from media time ${jumped.from.toFixed(2)} s to ${jumped.to.toFixed(2)} s, stream clock ${live.clock().toFixed(1)} s`);
    // After the reconnect (40 s), a serving delay: no new segment for longer than the buffer lasts.
    await waitUntil('44 s into the stream', async () => (await mediaTime()) > 44, 60);
    live.hold(latency + 3);
    await event(`segments held back for ${latency + 3} s`);
    await page.waitForTimeout((latency + 3) * 1000);
    const end = live.duration - 0.5;
    await waitUntil('the end of the stream', async () => (await mediaTime()) > end - 1 || (await page.evaluate(() => (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer.video.ended)), 90);
    await event('the end');
    const records = await page.evaluate(() => (window as unknown as { hlsRecords: PageRecord[] }).hlsRecords);
    judgeCues(stream, records.filter((record) => record.clock >= 0 && record.clock < stream.cueOfFrame.length).map((record) => judgeFrame(stream, record)), result);
    for (const record of records.filter((entry) => entry.clock < 0 || entry.clock >= stream.cueOfFrame.length)) {
      result.failures.push(`a presented frame at ${record.mediaTime.toFixed(3)} s has no frame clock (${record.clock})`);
    }
    const stalls = await page.evaluate(() => (window as unknown as { ghmPlayer: { video: HTMLVideoElement } }).ghmPlayer.video.getVideoPlaybackQuality?.().droppedVideoFrames ?? -1);
    result.events.push(`dropped frames (the browser's count): ${stalls}`);
  } finally {
    await live.stop();
  }
  result.failures.push(...errors.map((error) => `page error: ${error}`));
  if (result.cuesPresented === 0) result.failures.push('no cue was presented');
  else if (result.cuesExact < 0.99 * result.cuesPresented) result.failures.push(`${result.cuesExact} of ${result.cuesPresented} cues exact, below 99 %`);
  // Now and then, at a seek, the canvas may draw the frame before the presented one: that frame's
  // judgement counts like any other, in its cue; more than 1 % of such frames would make the check blind.
  if (result.strayFrames > 0.01 * result.framesJudged) {
    result.failures.push(`${result.strayFrames} of ${result.framesJudged} presented frames' media times stray from the frame clock's: the canvas drew other frames than the presented ones`);
  }
  return result;
}

async function main(): Promise<number> {
  const argv = process.argv.slice(2);
  const short = argv.includes('--short');
  const rest = argv.filter((arg) => arg !== '--short');
  // NAME=BFRAMES:LATENCY inputs are optional here: without any, the default scenarios.
  const args = parseCheckArgs([...rest, 'default=default'], 'checkHls.js --out DIR [--root DIR] [--chromium PATH] [--short] [NAME=BFRAMES:LATENCY ...]');
  const given = args.inputs.filter(([name, value]) => !(name === 'default' && value === 'default'));
  const scenarios: [string, number, number][] = given.length > 0
    ? given.map(([name, value]) => {
      const match = /^(\d+):([\d.]+)$/.exec(value);
      if (!match) throw new Error(`${name}=${value}: give BFRAMES:LATENCY, e.g. 3:20`);
      return [name, Number(match[1]), Number(match[2])];
    })
    : short ? [['x264-bf3-6s', 3, 6]] : [['x264-bf0-6s', 0, 6], ['x264-bf3-6s', 3, 6], ['x264-bf0-20s', 0, 20], ['x264-bf3-20s', 3, 20]];
  const out = resolve(args.out);
  mkdirSync(out, { recursive: true });
  const root = resolve(args.root || resolve(process.cwd(), '..'));
  const server = new StaticServer(root);
  const port = await server.start();
  const browser = await chromium.launch({ executablePath: findChromium(args.chromiumPath), args: [...chromiumArgs(), '--autoplay-policy=no-user-gesture-required'] });
  const results: ScenarioResult[] = [];
  try {
    for (const [name, bframes, latency] of scenarios) {
      const page = await browser.newPage({ viewport: { width: PlayerSize[0] + 40, height: PlayerSize[1] + 80 }, deviceScaleFactor: 1 });
      const result = await runScenario(page, `http://127.0.0.1:${port}/viewer/examples/player/index.html`, name, bframes, latency, out);
      await page.close();
      results.push(result);
      const verdict = result.failures.length === 0 ? 'pass' : 'FAIL';
      console.log(`check-hls: ${name} (x264 with ${bframes} B-frames, ${latency} s behind the live edge; ${result.packets} packets, ${result.framesWithSeveral} frames with several): ` +
        `${result.cuesExact} of ${result.cuesPresented} presented cues exact (${result.cues} in the stream), ${result.framesJudged} frames and ${result.pointsJudged} points judged, ` +
        `${result.framesPartialAfterJump} frames with part of the cards after a jump until the refresh, media times within ${(result.timeSpread * 1000).toFixed(2)} ms of the frame clock (${result.strayFrames} frames off): ${verdict}`);
      for (const line of result.events) console.log(`  ${line}`);
      for (const line of [...result.failures, ...result.strays, ...result.misses].slice(0, 12)) console.log(`  ${line}`);
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  writeFileSync(resolve(out, 'hls.json'), JSON.stringify(results, null, 1));
  return results.every((result) => result.failures.length === 0) ? 0 : 1;
}

main().then((status) => process.exit(status), (error: unknown) => {
  console.error(`check-hls: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
});
