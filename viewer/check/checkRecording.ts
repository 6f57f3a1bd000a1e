// The overlay proven on a real recording: the example player (examples/player/) plays an encoded
// recording of the sample game with its packet track in headless Chromium, at a size other than
// the canvas; at every packet's time and the frame after it (forwards), again after seeks
// backwards (resized, object-fit cover) and after jumps either way (fullscreen), the pixels of the decoded frame under each
// zone's centre and just inside its corners must be that card's colour, and hovering the centre
// must show the card's id. The stand-in capture draws every card as a box of its own colour: the
// n-th card of the picture (board first, hand last, as the game layers them) has the n-th colour
// of its palette.
//
//   node build/check/checkRecording.js --out DIR [--root DIR] [--chromium PATH] [--size WxH] NAME=RECORDING...
//
// RECORDING is a video file with its track beside it (same base name, .packets.jsonl). Writes
// DIR/NAME.png (the player over the recording, the mouse on a card) and DIR/recordings.json;
// exits 1 when any check failed. A failure names the media time, the card and how far its zone
// is from the card's box in the frame.
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { basename, dirname, resolve } from 'node:path';
import { Page, chromium } from 'playwright-core';

import { PacketTimeline, ZoneBoard, decodePacket, parsePacketTrack } from '../src/index.js';
import { colourDistance, hexOf, screenshotPixels } from './ScreenshotPixels.js';
import { StaticServer } from './StaticServer.js';
import { parseCheckArgs } from './checkArgs.js';
import { chromiumArgs, findChromium } from './chromium.js';

// The stand-in capture's palette (tools/gamepicture, GamePicture::colourFor): beyond the table the
// same hues come again, darker.
const Palette = [
  0xe6194b, 0x3cb44b, 0xffe119, 0x4363d8, 0xf58231, 0x42d4f4, 0x911eb4, 0xbfef45,
  0xfabed4, 0x469990, 0xdcbeff, 0x9a6324, 0xfffac8, 0x800000, 0xaaffc3, 0x000075,
];
function colourFor(position: number): number[] {
  let colour = Palette[position % Palette.length];
  if (Math.floor(position / Palette.length) % 2 === 1) colour = ((colour >> 1) & 0x7f7f7f) + 0x202020;
  return [(colour >> 16) & 255, (colour >> 8) & 255, colour & 255];
}

// The window's own colours in the stand-in capture (client area, screen frame, the add-on's marked
// box and its border) and the player's black bars.
const Backgrounds = [[0x20, 0x20, 0x20], [0x2c, 0x3e, 0x50], [0xff, 0x00, 0xff], [0xff, 0xff, 0xff], [0, 0, 0]];
// Sum of the three channels' differences. Within Tolerance a pixel is the colour; up to Loose it
// is when no other colour of the picture lies nearer (the encoder shifts some hues further).
const Tolerance = 48;
const Loose = 96;
// CSS pixels inside each corner: the encoder keeps colour at half the resolution (4:2:0), so the
// two pixels along a card's edge blend with what lies beside it.
const Inset = 5;
// A point this close (CSS pixels) to the edge of another zone is not judged: it may show either.
const Ambiguous = 3;
function differs(got: number[], want: number[], others: number[][]): boolean {
  const d = colourDistance(got, want);
  if (d <= Tolerance) return false;
  return d > Loose || others.some((other) => colourDistance(got, other) < d);
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
interface ShownZone extends Box {
  id: string;
  list: string;
  index: number;
  /** Its place among all the board's cards, which is its place in the picture. */
  position: number;
}
interface Shown {
  mediaTime: number;
  /** The stand-in's frame clock in the decoded frame: which frame libobs drew (-1: none). */
  clock: number;
  player: Box;
  zones: ShownZone[];
}
interface PassResult {
  pass: string;
  times: number;
  zones: number;
  points: number;
}
export interface RecordingResult {
  name: string;
  recording: string;
  packets: number;
  passes: PassResult[];
  failures: string[];
  worstDistance: number;
  screenshot: string;
  /** The packet time with the most zones. */
  busiest?: number;
  /** Frames after a push that repeat the push's frame (libobs lagged): not judged. */
  repeatedFrames: number;
  /** Pushes whose own frame already shows the packet (the push came as libobs began it). */
  pushFramesShowingPacket: number;
}

interface GhmPlayerWindow {
  ghmPlayer: {
    video: HTMLVideoElement;
    overlay: HTMLElement & {
      zones(): (Box & { id: string; list: string; index: number })[];
      board: { zones(): { id: string; list: string; index: number }[] };
    };
    ready: Promise<void>;
  };
}

function parseArgs(argv: string[]): { out: string; root: string; chromiumPath?: string; size: [number, number]; recordings: [string, string][] } {
  let size: [number, number] = [1000, 700];
  const args = parseCheckArgs(argv, 'checkRecording.js --out DIR [--root DIR] [--chromium PATH] [--size WxH] NAME=RECORDING...', {
    '--size': (value) => {
      const match = /^(\d+)x(\d+)$/.exec(value);
      if (!match) throw new Error('--size WxH');
      size = [Number(match[1]), Number(match[2])];
    },
  });
  return { out: resolve(args.out), root: resolve(args.root || resolve(process.cwd(), '..')), chromiumPath: args.chromiumPath, size, recordings: args.inputs };
}

function trackOf(recording: string): string {
  return resolve(dirname(recording), `${basename(recording).replace(/\.[^.]+$/, '')}.packets.jsonl`);
}

/** Seeks the player to `time` and waits until the frame there is shown and the overlay follows it. */
async function seek(page: Page, time: number, canvasWidth: number): Promise<Shown> {
  return page.evaluate(async ({ time, canvasWidth }) => {
    const { video, overlay } = (window as unknown as GhmPlayerWindow).ghmPlayer;
    const presented = new Promise<number>((done) => {
      video.requestVideoFrameCallback((_now, metadata) => done(metadata.mediaTime));
      // A seek to the frame already shown presents nothing new.
      setTimeout(() => done(-1), 1500);
    });
    const seeked = new Promise((done) => video.addEventListener('seeked', done, { once: true }));
    video.currentTime = time;
    await seeked;
    let mediaTime = await presented;
    if (mediaTime < 0) mediaTime = video.currentTime;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const board = overlay.board.zones();
    const box = overlay.getBoundingClientRect();
    const zones = overlay.zones().map((zone) => ({
      ...zone, left: zone.left + box.left, top: zone.top + box.top,
      position: board.findIndex((entry) => entry.list === zone.list && entry.index === zone.index && entry.id === zone.id),
    }));
    const player = (document.getElementById('player') as HTMLElement).getBoundingClientRect();
    // The frame clock: 16 blocks of 40 canvas pixels at the canvas's top left, white for 1, the
    // highest bit first, read from the decoded frame at its own size.
    const frame = document.createElement('canvas');
    frame.width = video.videoWidth;
    frame.height = video.videoHeight;
    const context = frame.getContext('2d', { willReadFrequently: true }) as CanvasRenderingContext2D;
    context.drawImage(video, 0, 0);
    const scale = video.videoWidth / canvasWidth;
    let clock = 0;
    for (let bit = 0; bit < 16; ++bit) {
      const [r, g, b] = context.getImageData(Math.floor((bit * 40 + 20) * scale), Math.floor(20 * scale), 1, 1).data;
      const level = (r + g + b) / 3;
      if (level > 64 && level < 192) clock = -1; // not a clock: a picture without one
      if (clock >= 0) clock = (clock << 1) | (level >= 128 ? 1 : 0);
    }
    return { mediaTime, clock, player: { left: player.left, top: player.top, width: player.width, height: player.height }, zones };
  }, { time, canvasWidth });
}

/** The colours of the page's pixels at `points` (page CSS pixels), the overlay hidden; and where
 * in the player each colour of `find` lies (its bounding box), for the failures' distances. */
async function pixels(page: Page, player: Box, points: [number, number][], find: number[][], shot?: Buffer): Promise<{ colours: number[][]; found: (Box | null)[]; shot: Buffer }> {
  if (!shot) {
    await page.evaluate(() => ((window as unknown as GhmPlayerWindow).ghmPlayer.overlay.style.visibility = 'hidden'));
    shot = await page.screenshot({ clip: { x: player.left, y: player.top, width: player.width, height: player.height }, type: 'png' });
    await page.evaluate(() => ((window as unknown as GhmPlayerWindow).ghmPlayer.overlay.style.visibility = 'visible'));
  }
  const read = await screenshotPixels(page, shot, points.map(([x, y]) => [x - player.left, y - player.top]), find, Tolerance);
  const found = read.boxes.map((box) => (box ? { left: player.left + box.x, top: player.top + box.y, width: box.w, height: box.h } : null));
  return { colours: read.colours, found, shot };
}

const Labels = ['centre', 'top-left corner', 'top-right corner', 'bottom-left corner', 'bottom-right corner'];

/** The centre and the points just inside the corners of the part of a zone the player shows. */
function pointsOf(zone: Box, player: Box): [number, number][] {
  const left = Math.max(zone.left, player.left);
  const top = Math.max(zone.top, player.top);
  const right = Math.min(zone.left + zone.width, player.left + player.width);
  const bottom = Math.min(zone.top + zone.height, player.top + player.height);
  if (right - left < 2 || bottom - top < 2) return [];
  const ix = Math.min(Inset, (right - left) / 4);
  const iy = Math.min(Inset, (bottom - top) / 4);
  return [
    [(left + right) / 2, (top + bottom) / 2],
    [left + ix, top + iy], [right - ix, top + iy], [left + ix, bottom - iy], [right - ix, bottom - iy],
  ];
}

/** The pixel judgement of one shown frame: a failure line for each zone whose points are not its
 * card's colour, naming the media time, the card and how far its zone lies from the card's box. */
async function judgePixels(page: Page, where: string, shown: Shown, stats: PassResult, result: RecordingResult): Promise<string[]> {
  const failures: string[] = [];
  const topmost = (x: number, y: number): ShownZone | undefined =>
    [...shown.zones].reverse().find((zone) => x >= zone.left && x < zone.left + zone.width && y >= zone.top && y < zone.top + zone.height);
  const points: [number, number][] = [];
  const owners: ShownZone[] = [];
  const perZone = shown.zones.map((zone) => {
    const zonePoints = pointsOf(zone, shown.player);
    points.push(...zonePoints);
    return zonePoints;
  });
  for (const [x, y] of points) owners.push(topmost(x, y) as ShownZone);
  const nearAnotherEdge = (x: number, y: number, zone: ShownZone): boolean => shown.zones.some((other) => other !== zone &&
    x > other.left - Ambiguous && x < other.left + other.width + Ambiguous && y > other.top - Ambiguous && y < other.top + other.height + Ambiguous &&
    (Math.abs(x - other.left) < Ambiguous || Math.abs(x - other.left - other.width) < Ambiguous ||
     Math.abs(y - other.top) < Ambiguous || Math.abs(y - other.top - other.height) < Ambiguous));
  const { colours, shot } = await pixels(page, shown.player, points, []);
  let next = 0;
  for (let z = 0; z < shown.zones.length; ++z) {
    const zone = shown.zones[z];
    const zonePoints = perZone[z];
    stats.zones += 1;
    const misses: string[] = [];
    zonePoints.forEach(([x, y], i) => {
      if (nearAnotherEdge(x, y, zone)) return;
      stats.points += 1;
      const owner = owners[next + i] ?? zone;
      const want = colourFor(owner.position);
      const got = colours[next + i];
      const others = [...Backgrounds, ...shown.zones.map((entry) => colourFor(entry.position))].filter((colour) => colourDistance(colour, want) > 0);
      if (differs(got, want, others)) misses.push(`${Labels[i]} shows ${hexOf(got)}, expected ${hexOf(want)}${owner === zone ? '' : ` (${owner.id} lies on top there)`}`);
    });
    next += zonePoints.length;
    if (misses.length > 0) {
      const blob = (await pixels(page, shown.player, [], [colourFor(zone.position)], shot)).found[0];
      let distance = 'its colour is not in the frame';
      if (blob) {
        const d = Math.max(
          Math.hypot(blob.left - zone.left, blob.top - zone.top),
          Math.hypot(blob.left + blob.width - zone.left - zone.width, blob.top + blob.height - zone.top - zone.height),
        );
        result.worstDistance = Math.max(result.worstDistance, d);
        distance = `${d.toFixed(1)} px off (the card's box ${blob.left.toFixed(0)},${blob.top.toFixed(0)} ${blob.width}x${blob.height} on the page, the zone ` +
          `${zone.left.toFixed(1)},${zone.top.toFixed(1)} ${zone.width.toFixed(1)}x${zone.height.toFixed(1)})`;
      }
      failures.push(`${where}: card ${zone.id} (${zone.list} #${zone.index}) ${distance}: ${misses.join('; ')}`);
    }
  }
  return failures;
}

function whereOf(name: string, pass: string, time: number, shown: Shown): string {
  return `${name}, ${pass}, media time ${shown.mediaTime.toFixed(3)} s (seek to ${time.toFixed(3)})`;
}

/** One frame judged: the overlay draws as many zones as the track's board has, each on its
 * card's colour; hovering a zone's centre shows the id of the card on top there (every zone, or
 * the top one). */
async function checkAt(page: Page, name: string, pass: string, time: number, shown: Shown, expected: number, result: RecordingResult, stats: PassResult, hoverAll: boolean): Promise<void> {
  stats.times += 1;
  const where = whereOf(name, pass, time, shown);
  if (shown.zones.length !== expected) {
    result.failures.push(`${where}: the overlay draws ${shown.zones.length} zones, the track's board at that time has ${expected}`);
  }
  result.failures.push(...(await judgePixels(page, where, shown, stats, result)));
  const topmost = (x: number, y: number): ShownZone | undefined =>
    [...shown.zones].reverse().find((zone) => x >= zone.left && x < zone.left + zone.width && y >= zone.top && y < zone.top + zone.height);
  for (let z = hoverAll ? 0 : shown.zones.length - 1; z >= 0 && z < shown.zones.length; ++z) {
    const [centre] = pointsOf(shown.zones[z], shown.player);
    if (!centre) continue;
    const owner = topmost(centre[0], centre[1]) ?? shown.zones[z];
    await page.mouse.move(centre[0], centre[1]);
    const text = await page.evaluate(() => document.getElementById('card')?.textContent ?? '');
    if (!text.includes(owner.id)) result.failures.push(`${where}: hovering the centre of card ${shown.zones[z].id} shows "${text}", not the id ${owner.id}`);
  }
  await page.mouse.move(1, 1);
}

async function checkRecording(page: Page, name: string, recording: string, url: string, out: string): Promise<RecordingResult> {
  const track = parsePacketTrack(readFileSync(trackOf(recording), 'utf8'));
  const timeline = new PacketTimeline(track);
  const result: RecordingResult = {
    name, recording: basename(recording), packets: track.packets.length, passes: [], worstDistance: 0, screenshot: `${name}.png`, repeatedFrames: 0, pushFramesShowingPacket: 0,
    failures: track.notes.map((note) => `track: ${note}`),
  };
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.evaluate(() => (window as unknown as GhmPlayerWindow).ghmPlayer.ready);
  const duration = await page.evaluate(() => (window as unknown as GhmPlayerWindow).ghmPlayer.video.duration);
  // Each packet's time, within the recording (a packet pushed after the last frame has no picture).
  const times = [...new Set(track.packets.map((entry) => entry.t))].filter((t) => t < duration);
  if (times.length === 0) result.failures.push('no packet lies within the recording');
  // A packet's time is the frame OBS had last drawn when it was pushed; the canvas shows it from
  // the next frame. Each frame is sought a quarter of a frame after its start, inside it whatever
  // the container rounded.
  const frame = track.header.frameRate[1] / track.header.frameRate[0];
  const quarter = frame / 4;
  const expectedAt = (t: number): number => timeline.boardAt(t).zones().length;
  const passes: [string, number[], () => Promise<void>][] = [
    ['forwards, the frame of each packet\'s push and the next, the first to show it', times, async () => undefined],
    ['backwards, resized to 720x720, object-fit cover', [...times].reverse(), async () => {
      await page.evaluate(() => {
        const player = document.getElementById('player') as HTMLElement;
        player.style.setProperty('--player-width', '720px');
        player.style.setProperty('--player-height', '720px');
        player.style.setProperty('--player-fit', 'cover');
      });
    }],
    ['jumps either way, fullscreen, object-fit contain', times.map((_, i) => times[(i * 7) % times.length]), async () => {
      await page.evaluate(() => (document.getElementById('player') as HTMLElement).style.setProperty('--player-fit', 'contain'));
      await page.click('#fullscreen');
      await page.waitForFunction(() => document.fullscreenElement !== null, null, { timeout: 10000 });
    }],
  ];
  let busiest = { time: times[0] ?? 0, zones: -1 };
  /** For each packet time, the frame judged as the first to show it (found forwards). */
  const judged = new Map<number, number>();
  // The canvas's width, which the packets name; the frame clock is drawn in its pixels.
  const stream = track.packets.map((entry) => entry.packet.payload).find((payload) => payload !== null && 'stream' in payload && payload.stream);
  const canvasWidth = stream && 'stream' in stream && stream.stream ? stream.stream.width : 1920;
  const firstSize = await page.evaluate(() => {
    const box = (document.getElementById('player') as HTMLElement).getBoundingClientRect();
    return { width: box.width, height: box.height };
  });
  for (const [pass, order, prepare] of passes) {
    try {
      await prepare();
    } catch (error) {
      result.failures.push(`${name}, ${pass}: cannot set up (${error instanceof Error ? error.message : String(error)})`);
      continue;
    }
    const stats: PassResult = { pass, times: 0, zones: 0, points: 0 };
    for (const t of order) {
      if (pass === passes[0][0]) {
        // Forwards, the frame of the push too, where the overlay still shows the state before
        // the packet: a timeline a frame early or late fails there or at the next frame drawn.
        const pushAt = t + quarter;
        const push = await seek(page, pushAt, canvasWidth);
        stats.times += 1;
        const pushFailures = await judgePixels(page, whereOf(name, pass, pushAt, push), push, stats, result);
        if (push.zones.length !== expectedAt(pushAt)) {
          pushFailures.push(`${whereOf(name, pass, pushAt, push)}: the overlay draws ${push.zones.length} zones, the track's board at that time has ${expectedAt(pushAt)}`);
        }
        // The next frame libobs drew: where it lagged, the recording repeats the frame of the
        // push (its clock stands still) and the packet's cards come with the next one drawn.
        let next = t + frame + quarter;
        let shown = await seek(page, next, canvasWidth);
        for (let repeats = 0; push.clock >= 0 && shown.clock === push.clock && repeats < 30 && next + frame < duration; ++repeats) {
          result.repeatedFrames += 1;
          next += frame;
          shown = await seek(page, next, canvasWidth);
        }
        judged.set(t, next);
        if (next < duration) {
          await checkAt(page, name, pass, next, shown, expectedAt(next), result, stats, true);
          if (expectedAt(next) > busiest.zones) busiest = { time: next, zones: expectedAt(next) };
        }
        if (pushFailures.length > 0 && next < duration) {
          // A push that came as libobs began the frame bears that frame's time, and the frame
          // already shows it: the picture of the push's frame holds the packet's zones then.
          const again = await seek(page, pushAt, canvasWidth);
          const asPacket = await judgePixels(page, 'the frame of the push', { ...again, zones: shown.zones }, { pass, times: 0, zones: 0, points: 0 }, result);
          if (asPacket.length === 0) result.pushFramesShowingPacket += 1;
          else result.failures.push(...pushFailures);
        } else result.failures.push(...pushFailures);
        continue;
      }
      const at = judged.get(t);
      if (at === undefined || at >= duration) continue;
      await checkAt(page, name, pass, at, await seek(page, at, canvasWidth), expectedAt(at), result, stats, false);
    }
    result.passes.push(stats);
  }
  if (result.passes.every((pass) => pass.zones === 0)) result.failures.push('no zone was drawn at any packet time');
  // A push's own frame shows its packet only when the push came as libobs began that frame: now
  // and then. When it is the rule, the timeline shows packets a frame late.
  const pushes = result.passes[0]?.times ? judged.size : 0;
  if (pushes > 0 && result.pushFramesShowingPacket > pushes / 4) {
    result.failures.push(`${name}: the frames of ${result.pushFramesShowingPacket} of ${pushes} pushes already show their packet, which the overlay ` +
      'shows from the next frame: the timeline is a frame late');
  }
  result.failures.push(...errors.map((error) => `page error: ${error}`));

  // The picture for the README: the player at its first size over the busiest moment, the mouse on a card.
  await page.evaluate(async (size) => {
    if (document.fullscreenElement) await document.exitFullscreen();
    const player = document.getElementById('player') as HTMLElement;
    player.style.setProperty('--player-width', `${size.width}px`);
    player.style.setProperty('--player-height', `${size.height}px`);
    player.style.removeProperty('--player-fit');
  }, firstSize);
  result.busiest = busiest.time;
  const shown = await seek(page, busiest.time, canvasWidth);
  const zone = shown.zones[shown.zones.length - 1];
  if (zone) await page.mouse.move(zone.left + zone.width / 2, zone.top + zone.height / 2);
  await page.screenshot({ path: resolve(out, result.screenshot) });
  return result;
}

/** What the far end sends on the second connection, and the zones the player must draw then:
 * what a viewer joining then sees (the module sends a new viewer the latest card packets of the
 * game on air, with no start or end packet, and nothing when no game is on air). */
interface Reconnect {
  name: string;
  second: string[];
  want: string[];
}

/** The reconnect rows, from the track's own packets: the same game going on, the game ended in
 * the gap, a 2xx (Battlegrounds) game started in the gap. */
function reconnectRows(recording: string, until: number): { first: string[]; rows: Reconnect[] } {
  const track = parsePacketTrack(readFileSync(trackOf(recording), 'utf8'));
  const raw = readFileSync(trackOf(recording), 'utf8').split('\n').slice(1).filter((line) => line.trim() !== '')
    .map((line) => { try { return JSON.parse(line) as { t: number; packet: string }; } catch { return null; } })
    .filter((entry): entry is { t: number; packet: string } => entry !== null);
  const first = raw.filter((entry) => entry.t <= until).map((entry) => entry.packet);
  const idsOf = (packets: string[]): string[] => {
    const board = new ZoneBoard();
    for (const packet of packets) board.apply(decodePacket(Buffer.from(packet, 'base64')));
    return board.zones().map((zone) => zone.id);
  };
  const rows: Reconnect[] = [
    { name: 'the same game goes on', second: first, want: new PacketTimeline(track).boardAt(until).zones().map((zone) => zone.id) },
    { name: 'the game ended in the gap', second: [], want: [] },
  ];
  const board200 = raw.find((entry) => decodePacket(Buffer.from(entry.packet, 'base64')).name === 'family200Board' && idsOf([entry.packet]).length > 0);
  if (board200) rows.push({ name: 'a Battlegrounds game started in the gap', second: [board200.packet], want: idsOf([board200.packet]) });
  return { first, rows };
}

/** The example player live: the track's packets up to `until`, one binary WebSocket message each,
 * must draw the zones the timeline shows at that time; the socket closed from the far end, the
 * player reconnects and must draw what a viewer joining then would see. The far end is played by
 * the browser driver. */
async function checkLive(page: Page, first: string[], row: Reconnect, until: number, url: string): Promise<string[]> {
  const failures: string[] = [];
  const want = first.length > 0 ? (() => {
    const board = new ZoneBoard();
    for (const packet of first) board.apply(decodePacket(Buffer.from(packet, 'base64')));
    return board.zones().map((zone) => zone.id);
  })() : [];
  let connections = 0;
  await page.routeWebSocket(/ws:\/\/127\.0\.0\.1:9\//, (socket) => {
    connections += 1;
    for (const packet of connections === 1 ? first : row.second) socket.send(Buffer.from(packet, 'base64'));
    if (connections === 1) setTimeout(() => void socket.close({ code: 1001, reason: 'going away' }), 300);
  });
  await page.goto(`${url}&ws=${encodeURIComponent('ws://127.0.0.1:9/')}`);
  const drawn = async (): Promise<string[]> => page.evaluate(() => (window as unknown as GhmPlayerWindow).ghmPlayer.overlay.zones().map((zone) => zone.id));
  const waitFor = async (what: string, test: () => Promise<boolean>): Promise<boolean> => {
    for (let i = 0; i < 100; ++i) {
      if (await test()) return true;
      await page.waitForTimeout(100);
    }
    failures.push(`live, ${row.name}: ${what}`);
    return false;
  };
  const same = async (ids: string[]): Promise<boolean> => (await drawn()).join(' ') === ids.join(' ');
  if (!(await waitFor(`after ${first.length} packets the player draws [${(await drawn()).join(' ')}], the track at ${until.toFixed(3)} s [${want.join(' ')}]`, () => same(want)))) return failures;
  const status = async (): Promise<string> => page.evaluate(() => document.getElementById('status')?.textContent ?? '');
  await waitFor(`the player does not say it waits to reconnect after the socket closed (it says "${await status()}")`, async () => (await status()).startsWith('waiting'));
  await waitFor(`no second connection after the first closed (${connections})`, async () => connections >= 2 && (await status()).startsWith('open'));
  // Both connections' packets are counted, as they come, not only at a change of state.
  const total = first.length + row.second.length;
  await waitFor(`the player's status does not count ${total} packets (it says "${await status()}")`, async () => (await status()).includes(`(${total} packets)`));
  if (!(await same(row.want))) failures.push(`live, ${row.name}: after the reconnect the player draws [${(await drawn()).join(' ')}], a viewer joining then [${row.want.join(' ')}]`);
  const zones = await page.evaluate(() => {
    const { overlay } = (window as unknown as GhmPlayerWindow).ghmPlayer;
    const box = overlay.getBoundingClientRect();
    return overlay.zones().map((zone) => ({ id: zone.id, x: box.left + zone.left + zone.width / 2, y: box.top + zone.top + zone.height / 2 }));
  });
  const top = zones[zones.length - 1];
  if (top) {
    await page.mouse.move(top.x, top.y);
    const text = await page.evaluate(() => document.getElementById('card')?.textContent ?? '');
    if (!text.includes(top.id)) failures.push(`live, ${row.name}: hovering card ${top.id} shows "${text}"`);
  }
  return failures;
}

async function main(): Promise<number> {
  const options = parseArgs(process.argv.slice(2));
  mkdirSync(options.out, { recursive: true });
  const mounts: Record<string, string> = {};
  options.recordings.forEach(([name, file]) => (mounts[`/recordings/${encodeURIComponent(name)}/`] = dirname(resolve(file))));
  const server = new StaticServer(options.root, mounts);
  const port = await server.start();
  const browser = await chromium.launch({ executablePath: findChromium(options.chromiumPath), args: chromiumArgs() });
  const results: RecordingResult[] = [];
  try {
    for (const [name, file] of options.recordings) {
      const page = await browser.newPage({ viewport: { width: options.size[0] + 40, height: options.size[1] + 80 }, deviceScaleFactor: 1 });
      const video = `/recordings/${encodeURIComponent(name)}/${encodeURIComponent(basename(file))}`;
      const url = `http://127.0.0.1:${port}/viewer/examples/player/index.html?video=${encodeURIComponent(video)}&size=${options.size.join('x')}`;
      const result = await checkRecording(page, name, resolve(file), url, options.out);
      await page.close();
      if (name === options.recordings[0][0] && result.busiest !== undefined) {
        const playerUrl = `http://127.0.0.1:${port}/viewer/examples/player/index.html?size=${options.size.join('x')}`;
        const { first, rows } = reconnectRows(resolve(file), result.busiest);
        for (const row of rows) {
          const livePage = await browser.newPage({ viewport: { width: options.size[0] + 40, height: options.size[1] + 80 }, deviceScaleFactor: 1 });
          const live = await checkLive(livePage, first, row, result.busiest, playerUrl);
          await livePage.close();
          result.failures.push(...live);
          console.log(`check-recording: ${name}: live, the packets up to ${result.busiest.toFixed(3)} s over a WebSocket, closed and reconnected, ${row.name} ` +
            `(${row.want.length} zones then): ${live.length === 0 ? 'what a viewer joining then sees' : 'FAIL'}`);
        }
        if (rows.length < 3) result.failures.push(`${name}: the track has no 2xx board with cards for the row of a game started in the gap`);
      }
      results.push(result);
      const verdict = result.failures.length === 0 ? 'pass' : `FAIL (${result.failures.length} failures, worst ${result.worstDistance.toFixed(1)} px)`;
      const passes = result.passes.map((pass) => `${pass.pass}: ${pass.times} times, ${pass.zones} zones, ${pass.points} points`).join('; ');
      console.log(`check-recording: ${name} (${result.recording}, ${result.packets} packets, ${result.repeatedFrames} repeated frames after pushes skipped, ${result.pushFramesShowingPacket} pushes whose own frame shows the packet): ${passes}: ${verdict}`);
      for (const failure of result.failures.slice(0, 10)) console.log(`  ${failure}`);
      if (result.failures.length > 10) console.log(`  ... ${result.failures.length - 10} more in recordings.json`);
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  writeFileSync(resolve(options.out, 'recordings.json'), JSON.stringify(results, null, 1));
  return results.every((result) => result.failures.length === 0) ? 0 : 1;
}

main().then((status) => process.exit(status), (error: unknown) => {
  console.error(`check-recording: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
});
