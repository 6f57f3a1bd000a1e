// The overlay proven on rendered frames in a real browser: for every card zone of every frame of
// every run given, the page (preview/index.html, the decoder package drawing the zones) is shown
// in headless Chromium, and the pixels of the page under the zone's centre and just inside its
// corners must be that card's colour in the frame; hovering the centre must show the card's id.
//
//   node dist/check/checkZones.js --out DIR [--root DIR] [--chromium PATH] [--stage WxH] [--pages N] NAME=RUN_DIR...
//
// RUN_DIR is a folder the simulated host wrote with --frames (index.json, frame-*.png) and
// --packets. Writes DIR/NAME.png (a screenshot of the page), DIR/results.json and
// DIR/report.html; exits 1 when any check failed.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { relative, resolve } from 'node:path';
import { Page, chromium } from 'playwright-core';

import { readPacketRecords } from '../src/index.js';
import { colourDistance, hexOf, rgbOf, screenshotPixels } from './ScreenshotPixels.js';
import { StaticServer } from './StaticServer.js';
import { parseCheckArgs } from './checkArgs.js';
import { chromiumArgs, findChromium } from './chromium.js';
import type { DrawnZone, PictureCard, PreviewApi } from '../preview/PreviewApi.js';

declare const ghmPreview: PreviewApi;

export interface RunResult {
  name: string;
  frames: number;
  zones: number;
  points: number;
  failures: string[];
  /** Largest distance, in canvas pixels, between a failing zone's corner and its card's. */
  worstDistance: number;
  screenshot: string;
  /** The busiest frame and the zones drawn over it, for the live check. */
  busiest?: { packets: number; zones: DrawnZone[] };
}

const Tolerance = 36; // sum of the three channels' differences: scaling blurs only the edges
const Inset = 3; // CSS pixels inside each corner

function parseArgs(argv: string[]): { out: string; root: string; chromiumPath?: string; stage: string; pages: number; runs: [string, string][] } {
  let pages = 3;
  let stage = '1000x700';
  const args = parseCheckArgs(argv, 'checkZones.js --out DIR [--root DIR] [--chromium PATH] [--stage WxH] [--pages N] NAME=RUN_DIR...', {
    '--stage': (value) => (stage = value),
    '--pages': (value) => (pages = Math.max(1, Number(value) || 1)),
  });
  return { out: resolve(args.out), root: resolve(args.root || resolve(process.cwd(), '..')), chromiumPath: args.chromiumPath, stage, pages, runs: args.inputs };
}

const differs = (a: number[], b: number[]): boolean => colourDistance(a, b) > Tolerance;

/** The colours of the stage's pixels at `points` (CSS pixels from its corner), zones hidden. */
async function stagePixels(page: Page, points: [number, number][]): Promise<number[][]> {
  const stage = await page.locator('#stage').boundingBox();
  if (!stage) throw new Error('the page has no stage');
  await page.evaluate(() => ((document.getElementById('zones') as HTMLElement).style.visibility = 'hidden'));
  const shot = await page.screenshot({ clip: stage, type: 'png' });
  await page.evaluate(() => ((document.getElementById('zones') as HTMLElement).style.visibility = 'visible'));
  return (await screenshotPixels(page, shot, points)).colours;
}

async function checkRun(page: Page, name: string, url: string, out: string): Promise<RunResult> {
  await page.goto(url);
  await page.evaluate(() => ghmPreview.ready);
  const notes = await page.evaluate(() => ghmPreview.packetNotes());
  const frames = await page.evaluate(() => ghmPreview.frames());
  const result: RunResult = { name, frames: frames.length, zones: 0, points: 0, failures: notes.map((note) => `packet refused: ${note}`), worstDistance: 0, screenshot: `${name}.png` };
  if (frames.length === 0) result.failures.push('the run has no frames');
  const stage = await page.locator('#stage').boundingBox();
  if (!stage) throw new Error('the page has no stage');
  let busiest = 0;
  let busiestZones = -1;

  for (let f = 0; f < frames.length; ++f) {
    const frame = frames[f];
    await page.evaluate((index) => ghmPreview.showFrame(index), f);
    const zones = await page.evaluate(() => ghmPreview.zones());
    const deck = await page.evaluate(() => ghmPreview.deckZone());
    const canvas = await page.evaluate(() => {
      const element = document.getElementById('picture') as HTMLCanvasElement;
      return { width: element.width, height: element.height };
    });
    if (zones.length > busiestZones) {
      busiest = f;
      busiestZones = zones.length;
    }
    const where = `${frame.file} (after packet ${frame.packets}, ${frame.type})`;
    const cards = frame.picture.cards ?? [];
    // Canvas pixels of a stage point, by the browser's own "contain" placement of the canvas.
    const scale = Math.min(stage.width / canvas.width, stage.height / canvas.height);
    const offsetX = (stage.width - canvas.width * scale) / 2;
    const offsetY = (stage.height - canvas.height * scale) / 2;
    const toCanvas = (x: number, y: number): [number, number] => [(x - offsetX) / scale, (y - offsetY) / scale];

    const pointsOf = (zone: DrawnZone, inset: number): [number, number][] => {
      const ix = Math.min(inset, zone.width / 4);
      const iy = Math.min(inset, zone.height / 4);
      return [
        [zone.left + zone.width / 2, zone.top + zone.height / 2],
        [zone.left + ix, zone.top + iy],
        [zone.left + zone.width - ix, zone.top + iy],
        [zone.left + ix, zone.top + zone.height - iy],
        [zone.left + zone.width - ix, zone.top + zone.height - iy],
      ];
    };
    const labels = ['centre', 'top-left corner', 'top-right corner', 'bottom-left corner', 'bottom-right corner'];
    const topmost = (x: number, y: number): DrawnZone | undefined =>
      [...zones].reverse().find((zone) => x >= zone.left && x < zone.left + zone.width && y >= zone.top && y < zone.top + zone.height);
    const pictureCard = (zone: DrawnZone): PictureCard | undefined => cards.find((card) => card.key === zone.key && card.index === zone.index);

    const points: [number, number][] = [];
    for (const zone of zones) points.push(...pointsOf(zone, Inset));
    if (deck) points.push(...pointsOf(deck, 10)); // inside the marked box's border
    const colours = await stagePixels(page, points);

    let next = 0;
    for (const zone of zones) {
      result.zones += 1;
      const card = pictureCard(zone);
      const zonePoints = pointsOf(zone, Inset);
      const found = colours.slice(next, next + zonePoints.length);
      next += zonePoints.length;
      if (!card || card.id !== zone.id) {
        result.failures.push(`${where}: card ${zone.id} (${zone.key} #${zone.index}): the picture shows ${card ? `card ${card.id}` : 'no such card'} there`);
        continue;
      }
      const misses: string[] = [];
      zonePoints.forEach(([x, y], i) => {
        result.points += 1;
        const owner = topmost(x, y) ?? zone;
        const expected = pictureCard(owner)?.colour ?? card.colour;
        if (differs(found[i], rgbOf(expected))) misses.push(`${labels[i]} shows ${hexOf(found[i])}, expected ${expected}${owner === zone ? '' : ` (${owner.id} lies on top there)`}`);
      });
      if (misses.length > 0) {
        // How far the zone is from the card: the largest distance between a corner of the zone
        // and the same corner of the card's box in the frame, in canvas pixels.
        const [x0, y0] = toCanvas(zone.left, zone.top);
        const [x1, y1] = toCanvas(zone.left + zone.width, zone.top + zone.height);
        const blob = await page.evaluate(({ colour, tolerance }) => ghmPreview.findColour(colour, tolerance), { colour: card.colour, tolerance: Tolerance });
        let distance = 'not visible in the frame';
        if (blob) {
          const d = Math.max(Math.hypot(blob.x - x0, blob.y - y0), Math.hypot(blob.x + blob.w - x1, blob.y - y0),
            Math.hypot(blob.x - x0, blob.y + blob.h - y1), Math.hypot(blob.x + blob.w - x1, blob.y + blob.h - y1));
          result.worstDistance = Math.max(result.worstDistance, d);
          distance = `${d.toFixed(1)} px off (the card's box ${blob.x},${blob.y} ${blob.w}x${blob.h} on the canvas, the zone ` +
            `${x0.toFixed(1)},${y0.toFixed(1)} ${(x1 - x0).toFixed(1)}x${(y1 - y0).toFixed(1)})`;
        }
        result.failures.push(`${where}: card ${zone.id} (${zone.key} #${zone.index}) ${distance}: ${misses.join('; ')}`);
      }
      // Hovering the centre names the card on top there.
      const [hx, hy] = zonePoints[0];
      await page.mouse.move(stage.x + hx, stage.y + hy);
      const owner = topmost(hx, hy) ?? zone;
      const text = await page.evaluate(() => ghmPreview.hoverText());
      if (!text.includes(owner.id)) result.failures.push(`${where}: hovering the centre of card ${zone.id} shows "${text}", not the id ${owner.id}`);
    }
    if (deck) {
      const deckPoints = colours.slice(next, next + 5);
      const marked = rgbOf(frame.markedColour);
      const misses = deckPoints.map((rgb, i) => (differs(rgb, marked) ? `${labels[i]} shows ${hexOf(rgb)}` : '')).filter(Boolean);
      result.points += deckPoints.length;
      if (misses.length > 0) result.failures.push(`${where}: deck-code zone is not on the add-on's marked window (${frame.markedColour}): ${misses.join('; ')}`);
    }
  }

  if (frames.length > 0 && result.zones === 0) result.failures.push('no card zone in any frame: the packets placed no card');

  // The page as a viewer sees it: the busiest frame, the mouse on its first zone.
  await page.evaluate((index) => ghmPreview.showFrame(index), busiest);
  const zones = await page.evaluate(() => ghmPreview.zones());
  if (zones.length > 0) await page.mouse.move(stage.x + zones[0].left + zones[0].width / 2, stage.y + zones[0].top + zones[0].height / 2);
  await page.screenshot({ path: resolve(out, result.screenshot), fullPage: true });
  if (frames.length > 0) result.busiest = { packets: frames[busiest].packets, zones };
  return result;
}

// The live mode: the same packets, one binary WebSocket message each, must draw the same zones
// as the recorded run showed at its busiest frame. The socket's far end is played by the browser
// driver, so no server is needed.
async function checkLive(page: Page, recorded: RunResult, runDir: string, url: string, out: string): Promise<RunResult> {
  const result: RunResult = { name: `live (${recorded.name})`, frames: 0, zones: 0, points: 0, failures: [], worstDistance: 0, screenshot: 'live.png' };
  const busiest = recorded.busiest;
  if (!busiest) {
    result.failures.push('the recorded run has no frame to compare with');
    return result;
  }
  const packets = readPacketRecords(new Uint8Array(readFileSync(resolve(runDir, 'packets.bin')))).slice(0, busiest.packets);
  const socketUrl = 'ws://127.0.0.1:9/packets';
  const far: { send?: (packet: Uint8Array) => void } = {};
  await page.routeWebSocket(socketUrl, (socket) => {
    far.send = (packet) => socket.send(Buffer.from(packet));
    for (const packet of packets) far.send(packet);
  });
  await page.goto(`${url}&ws=${encodeURIComponent(socketUrl)}`);
  await page.waitForFunction((count) => ghmPreview.packetCount() + ghmPreview.packetNotes().length >= count, packets.length, { timeout: 30000 });
  const zones = await page.evaluate(() => ghmPreview.zones());
  result.zones = zones.length;
  const describe = (zone: DrawnZone): string => `${zone.key}#${zone.index} ${zone.id} ${zone.left.toFixed(2)},${zone.top.toFixed(2)} ${zone.width.toFixed(2)}x${zone.height.toFixed(2)}`;
  const live = zones.map(describe);
  const want = busiest.zones.map(describe);
  if (live.join('\n') !== want.join('\n')) {
    result.failures.push(`after ${packets.length} packets over the WebSocket the page draws [${live.join('; ')}], the recorded run [${want.join('; ')}]`);
  }
  if (zones.length > 0) {
    const stage = await page.locator('#stage').boundingBox();
    if (stage) {
      const zone = zones[zones.length - 1];
      await page.mouse.move(stage.x + zone.left + zone.width / 2, stage.y + zone.top + zone.height / 2);
      const text = await page.evaluate(() => ghmPreview.hoverText());
      if (!text.includes(zone.id)) result.failures.push(`live: hovering card ${zone.id} shows "${text}"`);
      // A packet redraws the zones under the still mouse (as every live packet does); the mouse
      // then leaves: the zone is no longer hovered and the page names nothing.
      await page.evaluate(() => {
        document.body.dataset.hoverEvents = '';
        for (const type of ['zoneenter', 'zoneleave']) document.addEventListener(type, () => { document.body.dataset.hoverEvents = `${document.body.dataset.hoverEvents ?? ''} ${type}`.trim(); });
      });
      const last = packets[packets.length - 1];
      if (last) far.send?.(last);
      await page.waitForFunction((count) => ghmPreview.packetCount() + ghmPreview.packetNotes().length > count, packets.length, { timeout: 30000 });
      const [cx, cy] = [stage.x + zone.left + zone.width / 2, stage.y + zone.top + zone.height / 2];
      await page.mouse.move(cx + 1, cy + 1);
      await page.mouse.move(Math.max(0, stage.x - 5), Math.max(0, stage.y - 5));
      const after = await page.evaluate(() => ({
        hovered: document.querySelector('ghm-zone-overlay')?.shadowRoot?.querySelectorAll('[part~="hovered"]').length ?? -1,
        text: ghmPreview.hoverText(),
        events: document.body.dataset.hoverEvents ?? '',
      }));
      if (after.hovered !== 0 || after.text !== 'nothing' || after.events !== 'zoneleave') {
        result.failures.push(`live: after a redraw under the mouse and the mouse leaving card ${zone.id}, ${after.hovered} zones are hovered, the page shows "${after.text}", events [${after.events}] (expected one zoneleave)`);
      }
      await page.mouse.move(cx, cy);  // the screenshot shows the hover
    }
  }
  await page.screenshot({ path: resolve(out, result.screenshot), fullPage: true });
  return result;
}

function report(results: RunResult[]): string {
  const escape = (text: string): string => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  const rows = results.map((r) =>
    `<tr><td>${escape(r.name)}</td><td>${r.failures.length === 0 ? 'pass' : '<b>FAIL</b>'}</td><td>${r.frames}</td><td>${r.zones}</td><td>${r.points}</td>` +
    `<td>${r.failures.length}</td><td>${r.worstDistance.toFixed(1)}</td></tr>`).join('\n');
  const sections = results.map((r) =>
    `<h2>${escape(r.name)}</h2><img src="${escape(r.screenshot)}" alt="preview of ${escape(r.name)}">` +
    (r.failures.length ? `<ul>${r.failures.slice(0, 50).map((f) => `<li>${escape(f)}</li>`).join('')}${r.failures.length > 50 ? `<li>… ${r.failures.length - 50} more</li>` : ''}</ul>` : '<p>every zone on its card</p>')).join('\n');
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Overlay zones on rendered frames</title>
<style>body{font:14px system-ui,sans-serif;margin:20px}td,th{padding:2px 10px;text-align:right}td:first-child{text-align:left}img{max-width:100%;border:1px solid #ccc}</style></head>
<body><h1>Overlay zones on rendered frames</h1>
<p>For every card zone of every frame: the page's pixels under the zone's centre and ${Inset} px inside its corners are the card's colour, and hovering the centre shows its id. Distances in canvas pixels.</p>
<table><tr><th>run</th><th>result</th><th>frames</th><th>zones</th><th>points</th><th>failures</th><th>worst distance</th></tr>
${rows}</table>
${sections}</body></html>
`;
}

async function main(): Promise<number> {
  const options = parseArgs(process.argv.slice(2));
  mkdirSync(options.out, { recursive: true });
  const server = new StaticServer(options.root);
  const port = await server.start();
  const browser = await chromium.launch({ executablePath: findChromium(options.chromiumPath), args: chromiumArgs(), headless: true });
  const results: RunResult[] = [];
  try {
    // A few runs at a time, each in a page of its own; reported in the order given.
    const pending = options.runs.map((run, index) => ({ run, index }));
    const done: RunResult[] = [];
    const worker = async (): Promise<void> => {
      const page = await browser.newPage({ viewport: { width: 1400, height: 1000 }, deviceScaleFactor: 1 });
      page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
      for (let next = pending.shift(); next; next = pending.shift()) {
        const [name, dir] = next.run;
        const run = relative(options.root, resolve(dir)).split('\\').join('/');
        if (run.startsWith('..')) throw new Error(`${dir} is not under ${options.root}`);
        const url = `http://127.0.0.1:${port}/viewer/preview/index.html?run=/${run}/&stage=${options.stage}`;
        done[next.index] = await checkRun(page, name, url, options.out);
      }
      await page.close();
    };
    await Promise.all(Array.from({ length: Math.min(options.pages, options.runs.length) }, worker));
    for (const result of done) {
      results.push(result);
      const verdict = result.failures.length === 0 ? 'pass' : `FAIL (${result.failures.length} failures, worst ${result.worstDistance.toFixed(1)} px)`;
      console.log(`check-zones: ${result.name}: ${result.frames} frames, ${result.zones} zones, ${result.points} points: ${verdict}`);
      for (const failure of result.failures.slice(0, 8)) console.log(`  ${failure}`);
      if (result.failures.length > 8) console.log(`  ... ${result.failures.length - 8} more in results.json`);
    }
    const first = results.find((r) => r.busiest && r.busiest.zones.length > 0);
    if (first) {
      const dir = options.runs.find(([name]) => name === first.name)?.[1] ?? '';
      const livePage = await browser.newPage({ viewport: { width: 1400, height: 1000 }, deviceScaleFactor: 1 });
      const live = await checkLive(livePage, first, dir, `http://127.0.0.1:${port}/viewer/preview/index.html?stage=${options.stage}`, options.out);
      await livePage.close();
      results.push(live);
      console.log(`check-zones: ${live.name}: ${live.zones} zones: ${live.failures.length === 0 ? 'the same as recorded' : 'FAIL'}`);
      for (const failure of live.failures) console.log(`  ${failure}`);
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  writeFileSync(resolve(options.out, 'results.json'), JSON.stringify(results, null, 1));
  writeFileSync(resolve(options.out, 'report.html'), report(results));
  console.log(`check-zones: report ${resolve(options.out, 'report.html')}`);
  return results.every((r) => r.failures.length === 0) ? 0 : 1;
}

main().then((status) => process.exit(status), (error: unknown) => {
  console.error(`check-zones: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
});
