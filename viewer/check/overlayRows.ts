// The rows of the package check that a player team meets in its first week, each judged from what
// the browser itself reports (the element a point hits, the focused element, fullscreen, axe-core's
// rules) against the positions the packets name: a 640x360 box at the page's top left shows a
// 1920x1080 canvas, so a card at fractions (x, y) lies at (640 x, 360 y) on the page.
import { readFileSync } from 'node:fs';
import { Browser, Page, WebSocketRoute } from 'playwright-core';

/** The page's side (scratch-player/rows.ts, bundled against the installed package). */
interface RowZone { id: string; left: number; top: number; width: number; height: number }
declare const rows: {
  build(html: string, css?: string): void;
  addCanvas(id: string, replace: boolean): void;
  removeById(id: string): void;
  insertBefore(id: string, height: number): void;
  frames(count?: number): Promise<void>;
  apply(bytes: number[]): string;
  applyAndTake(bytes: number[]): string[];
  assignBoard(bytes: number[]): string[];
  applyGiven(given: 'null' | 'undefined' | 'string'): string;
  seen(): { zones: RowZone[]; held: number; state: string; attribute: string | null; video: string | null; boundToCurrent: boolean };
  takeEvents(): string[];
  hitAt(x: number, y: number): string;
  focused(): { role: string | null; label: string | null; id: string | null } | null;
  hovered(): string[];
  labelOverflow(): number[];
  fullscreenElement(): string | null;
  exitFullscreen(): Promise<void>;
  nativeFullscreenButton(videoId: string): void;
  startLive(url: string, throwing: boolean): void;
  live(): { opens: number; refused: string[]; state: string; packets: number; connectingWithCloseCode: number };
  stopLive(): void;
};
declare const axe: { run(context: unknown, options: unknown): Promise<{ violations: { id: string; help: string; nodes: unknown[] }[]; passes: { id: string; nodes: unknown[] }[] }> };

export type Step = (name: string, body: () => void | Promise<void>) => Promise<void>;

const W = 640;
const H = 360;
const equal = (what: string, got: unknown, want: unknown): void => {
  if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${what}: ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
};
const centre = (rect: { x: number; y: number; w: number; h: number }): [number, number] => [(rect.x + rect.w / 2) * W, (rect.y + rect.h / 2) * H];

const HandRect = { x: 0.25, y: 0.5, w: 0.125, h: 0.25 };
const MinionRect = { x: 0.7, y: 0.1, w: 0.2, h: 0.2 };
// The canvas in the document before the overlay binds to it: rows about other things than the binding.
const pictureCanvas = '<canvas id="picture" width="1920" height="1080" style="display: block; width: 100%; height: 100%"></canvas>';
const canvasStage = `${pictureCanvas}<ghm-zone-overlay for="picture"></ghm-zone-overlay>`;

async function bytesOf(page: Page, make: string, args: unknown[]): Promise<number[]> {
  return page.evaluate(({ make, args }) => [...(rows as unknown as Record<string, (...a: unknown[]) => Uint8Array>)[make](...args)], { make, args });
}

async function showCards(page: Page, html = canvasStage): Promise<void> {
  await page.evaluate((html) => rows.build(html), html);
  for (const bytes of [await bytesOf(page, 'minions', [[['EX1_559', MinionRect]]]), await bytesOf(page, 'hand', [[['CS2_029', HandRect]]])]) {
    await page.evaluate((bytes) => rows.apply(bytes), bytes);
  }
  await page.evaluate(() => rows.frames());
  await page.evaluate(() => rows.takeEvents());
}

/** The far end of the live rows' sockets, by path; Playwright routes a page's sockets from its load on. */
const socketRoutes = new Map<string, (socket: WebSocketRoute) => void>();

export async function checkRows(browser: Browser, url: string, step: Step, axeSource: string): Promise<void> {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const errors: string[] = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.routeWebSocket(/ws:\/\/127\.0\.0\.1:9\//, (socket) => socketRoutes.get(new URL(socket.url()).pathname)?.(socket));
  await page.goto(url);
  await page.waitForFunction(() => 'rows' in window, null, { timeout: 30000 });
  try {
    await videoRows(page, step);
    await controlsRows(page, step);
    await keyboardRows(page, step, axeSource);
    await smallThings(page, step);
    await badData(page, step);
    await liveRows(page, step);
    await step('no page errors in the rows', () => {
      if (errors.length > 0) throw new Error(errors.join('; '));
    });
  } finally {
    await page.close();
  }
  await touchRows(browser, url, step);
}

/** The overlay follows the document: a video that comes after it, one replaced, one taken away. */
async function videoRows(page: Page, step: Step): Promise<void> {
  const hand = await bytesOf(page, 'hand', [[['CS2_029', HandRect]]]);
  const states: [string, string, (page: Page) => Promise<void>, { zones: number; video: string | null; state: string }][] = [
    ['before its video is in the document', '', async () => undefined, { zones: 0, video: null, state: 'no-video' }],
    ['its video inserted after it', '', (p) => p.evaluate(() => rows.addCanvas('late', false)), { zones: 1, video: 'late', state: 'drawn' }],
    ['its video replaced (a framework\'s key change)', '', (p) => p.evaluate(() => rows.addCanvas('late', true)), { zones: 1, video: 'late', state: 'drawn' }],
    ['its video taken away', '', (p) => p.evaluate(() => rows.removeById('late')), { zones: 0, video: null, state: 'no-video' }],
    ['its video back', '', (p) => p.evaluate(() => rows.addCanvas('late', false)), { zones: 1, video: 'late', state: 'drawn' }],
    ['its video moved down 40 px by a bar put above it (no resize)', 'moved', (p) => p.evaluate(() => rows.insertBefore('late', 40)), { zones: 1, video: 'late', state: 'drawn' }],
  ];
  await page.evaluate(() => rows.build('<ghm-zone-overlay for="late"></ghm-zone-overlay>'));
  await page.evaluate((bytes) => rows.apply(bytes), hand);
  for (const [what, moved, change, want] of states) {
    await step(`overlay follows the document: ${what}`, async () => {
      await change(page);
      await page.evaluate(() => rows.frames());
      const seen = await page.evaluate(() => rows.seen());
      equal('zones drawn, the element it lies over, its state', [seen.zones.length, seen.video, seen.state, seen.attribute], [want.zones, want.video, want.state, want.state]);
      if (want.video && !seen.boundToCurrent) throw new Error('bound to an element that is not the one in the document');
      const [x, y] = centre(HandRect);
      const down = moved ? 40 : 0;
      if (want.zones > 0) {
        equal(`the zone at the card's centre (${x}, ${y + down})`, await page.evaluate(([x, y]) => rows.hitAt(x, y), [x, y + down]), 'zone CS2_029');
        equal('the zone\'s top', Math.round(seen.zones[0].top), HandRect.y * H + down);
      }
    });
  }
}

/** A video's own controls: the bottom band stays the video's; its own fullscreen keeps the zones. */
async function controlsRows(page: Page, step: Step): Promise<void> {
  // A card across the bottom of the picture, 252 to 360 px of 360, where Chromium draws its
  // controls: the buttons' row about 296 to 328 px, the timeline about 338 px.
  const low = { x: 0.4, y: 0.7, w: 0.1, h: 0.3 };
  const [x] = centre(low);
  const rowsOfControls: [string, string, number, string, string[]][] = [
    ['a click on the controls\' buttons row goes to the video', 'controls', 312, 'video', []],
    ['a click on the timeline goes to the video', 'controls', 338, 'video', []],
    ['a click above the controls bar is the zone\'s', 'controls', 270, 'zone LOW', ['zoneclick LOW']],
    ['without controls the whole zone is the zone\'s', '', 338, 'zone LOW', ['zoneclick LOW']],
  ];
  for (const [what, controls, y, hit, events] of rowsOfControls) {
    await step(`controls: ${what}`, async () => {
      await page.evaluate((controls) => rows.build(`<video id="v" muted ${controls} style="display: block; width: 100%; height: 100%"></video><ghm-zone-overlay for="v"></ghm-zone-overlay>`), controls);
      await page.evaluate((bytes) => rows.apply(bytes), await bytesOf(page, 'hand', [[['LOW', low]]]));
      await page.evaluate(() => rows.frames());
      await page.evaluate(() => rows.takeEvents());
      equal(`what a point at (${x}, ${y}) hits`, await page.evaluate(([x, y]) => rows.hitAt(x, y), [x, y]), hit);
      await page.mouse.click(x, y);
      const got = (await page.evaluate(() => rows.takeEvents())).filter((event) => event.startsWith('zoneclick'));
      equal('zoneclick events', got, events);
      const zoneAt = await page.evaluate(([x, y]) => (document.querySelector('ghm-zone-overlay') as unknown as { zoneAt(x: number, y: number): { id: string } | null }).zoneAt(x, y)?.id ?? null, [x, y]);
      equal('zoneAt there', zoneAt, hit.startsWith('zone ') ? 'LOW' : null);
    });
  }
  const fullscreen: [string, string][] = [
    ['the video\'s own fullscreen makes the box fullscreen, zones and all', '#native-fullscreen'],
    ['the overlay\'s toggleFullscreen() makes the box fullscreen', '#overlay-fullscreen'],
  ];
  for (const [what, button] of fullscreen) {
    await step(`fullscreen: ${what}`, async () => {
      await page.evaluate(() => {
        document.getElementById('native-fullscreen')?.remove();
        document.getElementById('overlay-fullscreen')?.remove();
        rows.build('<video id="v" muted controls style="display: block; width: 100%; height: 100%"></video><ghm-zone-overlay for="v"></ghm-zone-overlay>');
        rows.nativeFullscreenButton('v');
      });
      await page.evaluate((bytes) => rows.apply(bytes), await bytesOf(page, 'hand', [[['CS2_029', HandRect]]]));
      await page.click(button);
      let element: string | null = null;
      for (let i = 0; i < 50 && element !== 'rows'; ++i) {
        await page.waitForTimeout(100);
        element = await page.evaluate(() => rows.fullscreenElement());
      }
      equal('the fullscreen element', element, 'rows');
      // The picture fills the screen's width or height: the card keeps its fractions of it. The
      // window takes the screen's size a moment after the change; the zones follow.
      let zone: RowZone | undefined;
      let size = [0, 0];
      let left = 0;
      let scale = 0;
      for (let i = 0; i < 50; ++i) {
        await page.evaluate(() => rows.frames(2));
        zone = (await page.evaluate(() => rows.seen())).zones[0];
        size = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
        scale = Math.min(size[0] / 1920, size[1] / 1080);
        left = (size[0] - 1920 * scale) / 2 + HandRect.x * 1920 * scale;
        if (zone && Math.abs(zone.left - left) <= 1 && Math.abs(zone.width - HandRect.w * 1920 * scale) <= 1) break;
        await page.waitForTimeout(100);
      }
      if (!zone || Math.abs(zone.left - left) > 1 || Math.abs(zone.width - HandRect.w * 1920 * scale) > 1) {
        throw new Error(`the zone in fullscreen ${JSON.stringify(zone)}, expected left ${left.toFixed(1)} width ${(HandRect.w * 1920 * scale).toFixed(1)} on a ${size.join('x')} screen`);
      }
      const [cx, cy] = [zone.left + zone.width / 2, zone.top + zone.height / 2];
      equal('what the zone\'s centre hits in fullscreen', await page.evaluate(([x, y]) => rows.hitAt(x, y), [cx, cy]), 'zone CS2_029');
      await page.evaluate(() => rows.exitFullscreen());
      await page.waitForFunction(() => document.fullscreenElement === null);
    });
  }
}

/** Tab reaches each zone, which names its card; Enter and Space click it; axe-core finds no fault. */
async function keyboardRows(page: Page, step: Step, axeSource: string): Promise<void> {
  // Tab starts from a button before the box, as from a page's own controls.
  await showCards(page, '<button id="before" style="position: absolute; right: 0; bottom: -30px">before</button>' + canvasStage);
  await page.focus('#before');
  const presses: [string, string, { role: string; id: string } | null, string[]][] = [
    ['Tab to the first zone (the board, lowest)', 'Tab', { role: 'button', id: 'EX1_559' }, ['zoneenter EX1_559']],
    ['Enter clicks it', 'Enter', { role: 'button', id: 'EX1_559' }, ['zoneclick EX1_559']],
    ['Tab to the hand\'s card', 'Tab', { role: 'button', id: 'CS2_029' }, ['zoneleave EX1_559', 'zoneenter CS2_029']],
    ['Space clicks it', ' ', { role: 'button', id: 'CS2_029' }, ['zoneclick CS2_029']],
    ['Shift+Tab back to the board', 'Shift+Tab', { role: 'button', id: 'EX1_559' }, ['zoneleave CS2_029', 'zoneenter EX1_559']],
  ];
  for (const [what, key, want, events] of presses) {
    await step(`keyboard: ${what}`, async () => {
      await page.keyboard.press(key === ' ' ? 'Space' : key);
      const focused = await page.evaluate(() => rows.focused());
      equal('the focused zone', focused ? { role: focused.role, id: focused.id } : null, want);
      if (!focused?.label || !focused.label.includes(want?.id ?? '')) throw new Error(`its label ${JSON.stringify(focused?.label)} does not name the card ${want?.id}`);
      equal('events', await page.evaluate(() => rows.takeEvents()), events);
    });
  }
  await step('keyboard: axe-core finds no violation, and the zones are named buttons', async () => {
    await page.addScriptTag({ content: axeSource });
    const result = await page.evaluate(() => axe.run(document.getElementById('rows'), { resultTypes: ['violations', 'passes'] }));
    if (result.violations.length > 0) throw new Error(result.violations.map((rule) => `${rule.id} (${rule.help}): ${rule.nodes.length} nodes`).join('; '));
    const named = result.passes.filter((rule) => rule.id === 'aria-command-name' || rule.id === 'button-name').reduce((sum, rule) => sum + rule.nodes.length, 0);
    equal('elements that pass axe-core\'s rules for a named button (the two zones and the page\'s button)', named, 3);
  });
}

/** A card appearing under a still mouse; the state without a picture size; labels in small zones. */
async function smallThings(page: Page, step: Step): Promise<void> {
  await step('a card that appears under a still mouse on a paused video is entered at once (before the next frame), and left when it goes', async () => {
    await showCards(page, '<video id="v" muted style="display: block; width: 100%; height: 100%"></video><ghm-zone-overlay for="v"></ghm-zone-overlay>');
    const rect = { x: 0.05, y: 0.05, w: 0.1, h: 0.15 };
    const [x, y] = centre(rect);
    await page.mouse.move(x, y);
    await page.mouse.move(x + 1, y + 1);
    await page.evaluate(() => rows.frames());
    await page.evaluate(() => rows.takeEvents());
    // Judged before the browser draws the next frame: the packet's own task gives the event.
    const entered = await page.evaluate((bytes) => rows.applyAndTake(bytes), await bytesOf(page, 'hand', [[['CS2_029', HandRect], ['NEW', rect]]]));
    await page.evaluate(() => rows.frames(2));
    equal('events before the next frame, and after it', [entered, await page.evaluate(() => rows.takeEvents())], [['zoneenter NEW'], []]);
    equal('hovered', await page.evaluate(() => rows.hovered()), ['NEW']);
    const left = await page.evaluate((bytes) => rows.applyAndTake(bytes), await bytesOf(page, 'hand', [[['CS2_029', HandRect]]]));
    await page.evaluate(() => rows.frames(2));
    equal('events when the card went, and after', [left, await page.evaluate(() => rows.takeEvents())], [['zoneleave NEW'], []]);
    await page.mouse.move(790, 590);
  });
  await step('live before any "stream" packet: the state says the zones are held and none is drawn', async () => {
    await page.evaluate(() => rows.build('<video id="v" muted style="display: block; width: 100%; height: 100%"></video><ghm-zone-overlay for="v"></ghm-zone-overlay>'));
    await page.evaluate(() => rows.frames());
    await page.evaluate((bytes) => rows.apply(bytes), await bytesOf(page, 'hand', [[['CS2_029', HandRect]], false]));
    const before = await page.evaluate(() => rows.seen());
    equal('zones drawn, held, state', [before.zones.length, before.held, before.state, before.attribute], [0, 1, 'no-size', 'no-size']);
    await page.evaluate((bytes) => rows.apply(bytes), await bytesOf(page, 'hand', [[['CS2_029', HandRect]]]));
    const after = await page.evaluate(() => rows.seen());
    equal('with the stream\'s size', [after.zones.length, after.state], [1, 'drawn']);
    equal('state events', (await page.evaluate(() => rows.takeEvents())).filter((event) => event.startsWith('overlaystate')), ['overlaystate drawn 1']);
  });
  await step('a board assigned to the overlay is drawn at once', async () => {
    await showCards(page);
    const drawn = await page.evaluate((bytes) => rows.assignBoard(bytes), await bytesOf(page, 'hand', [[['ONLY', HandRect]]]));
    equal('zones drawn right after the assignment', drawn, ['ONLY']);
  });
  await step('labels stay inside small zones', async () => {
    await page.evaluate((html) => rows.build(html), `${pictureCanvas}<ghm-zone-overlay for="picture" labels></ghm-zone-overlay>`);
    await page.evaluate((bytes) => rows.apply(bytes), await bytesOf(page, 'hand', [[['A_VERY_LONG_CARD_ID_01', { x: 0.1, y: 0.1, w: 0.02, h: 0.01 }], ['CS2_029', HandRect]]]));
    const overflow = await page.evaluate(() => rows.labelOverflow());
    equal('how far each label shows beyond its zone (px)', overflow.map((value) => Math.round(value)), [0, 0]);
  });
}

/** Nonsense rectangles dropped or clipped to the picture, each reported once; what is not a packet refused. */
async function badData(page: Page, step: Step): Promise<void> {
  await step('bad rectangles: left out or clipped to the picture, one packeterror each', async () => {
    // The box 640x480 letterboxes the 16:9 canvas: the picture is 640x360 from 60 px down.
    await page.evaluate((html) => rows.build(html, 'width: 640px; height: 480px'), `${pictureCanvas.replace('height: 100%', 'height: 100%; object-fit: contain')}<ghm-zone-overlay for="picture"></ghm-zone-overlay>`);
    const packetBytes = await bytesOf(page, 'hand', [[
      ['HUGE', { x: 0.1, y: 0.2, w: 5, h: 5 }], ['NEGATIVE', { x: 0.5, y: 0.5, w: -1, h: 1e308 }], ['TEXT', { x: 'a', y: 0.5, w: 0.1, h: 0.1 }], ['GOOD', HandRect],
    ]]);
    await page.evaluate((bytes) => rows.apply(bytes), packetBytes);
    await page.evaluate(() => rows.frames());
    const seen = await page.evaluate(() => rows.seen());
    equal('zones drawn', seen.zones.map((zone) => zone.id), ['HUGE', 'GOOD']);
    const huge = seen.zones[0];
    const want = { left: 0.1 * 640, top: 60 + 0.2 * 360, width: 0.9 * 640, height: 0.8 * 360 };
    if (Math.abs(huge.left - want.left) > 0.5 || Math.abs(huge.top - want.top) > 0.5 || Math.abs(huge.width - want.width) > 0.5 || Math.abs(huge.height - want.height) > 0.5) {
      throw new Error(`the zone of w 5, h 5 is ${JSON.stringify(huge)}, expected the picture's part ${JSON.stringify(want)}`);
    }
    equal('a click below the picture (on the letterbox)', await page.evaluate(() => rows.hitAt(320, 450)), 'canvas');
    const reports = async (): Promise<string[]> => (await page.evaluate(() => rows.takeEvents())).filter((event) => event.startsWith('packeterror'));
    equal('reports', await reports(), ['packeterror rect', 'packeterror rect', 'packeterror rect']);
    // Placing them again (a resize) reports nothing more.
    await page.setViewportSize({ width: 780, height: 600 });
    await page.evaluate(() => rows.frames());
    equal('reports after a resize', await reports(), []);
    await page.setViewportSize({ width: 800, height: 600 });
  });
  await step('overlay.apply of what is not a packet is a PacketError of kind input', async () => {
    const got = [];
    for (const given of ['null', 'undefined', 'string'] as const) got.push(await page.evaluate((given) => rows.applyGiven(given), given));
    equal('overlay.apply(null), (undefined), (\'hand\')', got, ['PacketError input', 'PacketError input', 'PacketError input']);
  });
}

/** The live client as the README starts it, over a socket the check plays: each row's first
 * connection sends a game and closes; the second sends what the module sends a viewer joining then. */
async function liveRows(page: Page, step: Step): Promise<void> {
  await showCards(page);
  const game = [
    await bytesOf(page, 'minions', [[['M1', { x: 0.1, y: 0.1, w: 0.1, h: 0.1 }], ['M2', { x: 0.3, y: 0.1, w: 0.1, h: 0.1 }]]]),
    await bytesOf(page, 'hand', [[['H1', { x: 0.1, y: 0.7, w: 0.1, h: 0.2 }], ['H2', { x: 0.3, y: 0.7, w: 0.1, h: 0.2 }]]]),
  ];
  const battlegrounds = [await bytesOf(page, 'packet', [0x11, { friendlyMinion: [{ id: 'BG1', cardId: 1, golden: false, rect: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 } }], opponentMinion: [], stream: { width: 1920, height: 1080, version: '1.0' } }])];
  const gaps: [string, number[][], string[]][] = [
    ['the game ended in the gap', [], []],
    ['a Battlegrounds game started in the gap', battlegrounds, ['BG1']],
  ];
  for (const [what, second, want] of gaps) {
    await step(`live reconnect: ${what}`, async () => {
      let connections = 0;
      const path = what.replace(/\W+/g, '-');
      socketRoutes.set(`/${path}`, (socket: WebSocketRoute) => {
        connections += 1;
        const packets = connections === 1 ? game : second;
        for (const bytes of packets) socket.send(Buffer.from(bytes));
        if (connections === 1) setTimeout(() => void socket.close({ code: 1001, reason: 'going away' }), 300);
      });
      await page.evaluate((url) => rows.startLive(url, false), `ws://127.0.0.1:9/${path}`);
      for (let i = 0; i < 200 && (await page.evaluate(() => rows.live())).opens < 2; ++i) await page.waitForTimeout(50);
      // The second connection's packets, when it has any: until they are drawn (or 10 s).
      let seen = await page.evaluate(() => rows.seen());
      for (let i = 0; i < 200 && second.length > 0 && seen.zones.length === 0; ++i) {
        await page.waitForTimeout(50);
        seen = await page.evaluate(() => rows.seen());
      }
      await page.waitForTimeout(200);
      seen = await page.evaluate(() => rows.seen());
      const live = await page.evaluate(() => rows.live());
      page.evaluate(() => rows.stopLive());
      equal('connections opened', live.opens, 2);
      equal('zones after the reconnect', seen.zones.map((zone) => zone.id), want);
      equal('connecting statuses that carry the last close code', live.connectingWithCloseCode, 0);
    });
  }
  await step('live: a text message, a packet over 1 MiB and one of 10,001 cards are refused as PacketErrors; an onPacket that throws breaks nothing', async () => {
    const many = Array.from({ length: 10001 }, (_, i) => [`C${i}`, { x: 0.1, y: 0.1, w: 0.001, h: 0.001 }]);
    const caps = [await bytesOf(page, 'hand', [many]), await bytesOf(page, 'hand', [[['BIG', { x: 0.1, y: 0.1, w: 0.1, h: 0.1 }]]]), await bytesOf(page, 'hand', [[['OK', HandRect]]])];
    socketRoutes.set('/caps', (socket: WebSocketRoute) => {
      socket.send('{"a":"text message"}');
      socket.send(Buffer.from(caps[0]));
      // The hand's card with a payload member that takes it past 1 MiB.
      const big = Buffer.from(caps[1]);
      const text = big.subarray(6).toString().replace('"deckCode":{}', `"deckCode":{},"pad":"${'x'.repeat(1048576)}"`);
      const header = Buffer.from([23, 0x25, 0, 0, 0, 0]);
      header.writeUInt32LE(Buffer.byteLength(text), 2);
      socket.send(Buffer.concat([header, Buffer.from(text)]));
      socket.send(Buffer.from(caps[2]));
    });
    await page.evaluate(() => rows.startLive('ws://127.0.0.1:9/caps', true));
    let live = await page.evaluate(() => rows.live());
    for (let i = 0; i < 200 && live.refused.length < 4; ++i) {
      await page.waitForTimeout(50);
      live = await page.evaluate(() => rows.live());
    }
    const seen = await page.evaluate(() => rows.seen());
    await page.evaluate(() => rows.stopLive());
    equal('refusals', live.refused, ['text', 'zones', 'size', 'callback']);
    equal('the zones of the good packet', seen.zones.map((zone) => zone.id), ['OK']);
    equal('the client', [live.state === 'open' || live.state === 'stopped', live.packets], [true, 1]);
  });
}

/** Touch: a tap selects a zone and keeps it until the next tap. */
async function touchRows(browser: Browser, url: string, step: Step): Promise<void> {
  const context = await browser.newContext({ hasTouch: true, viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  try {
    await page.goto(url);
    await page.waitForFunction(() => 'rows' in window, null, { timeout: 30000 });
    await showCards(page);
    const taps: [string, [number, number], string[], string[]][] = [
      ['a tap on the hand\'s card selects it', centre(HandRect), ['zoneenter CS2_029', 'zoneclick CS2_029'], ['CS2_029']],
      ['a second tap on it clicks it again and keeps it', centre(HandRect), ['zoneclick CS2_029'], ['CS2_029']],
      ['a tap on the board\'s card moves the selection', centre(MinionRect), ['zoneleave CS2_029', 'zoneenter EX1_559', 'zoneclick EX1_559'], ['EX1_559']],
      ['a tap beside the cards ends it', [20, 20], ['zoneleave EX1_559'], []],
    ];
    for (const [what, [x, y], events, hovered] of taps) {
      await step(`touch: ${what}`, async () => {
        await page.touchscreen.tap(x, y);
        await page.waitForTimeout(150);
        await page.evaluate(() => rows.frames());
        equal('events', await page.evaluate(() => rows.takeEvents()), events);
        equal('selected (::part(hovered))', await page.evaluate(() => rows.hovered()), hovered);
      });
    }
  } finally {
    await context.close();
  }
}

export function axeScript(viewerDir: string): string {
  return readFileSync(`${viewerDir}/node_modules/axe-core/axe.min.js`, 'utf8');
}

/** The React and Vue examples (examples/react, examples/vue, bundled against the installed
 * package), live over a socket the check plays: the zones drawn, a hover named, and the video
 * replaced by the framework (React's key change, Vue's v-if off and on) still under the zones. */
export async function checkExamples(browser: Browser, origin: string, step: Step): Promise<void> {
  const hand = { friendlyHand: [{ id: 'CS2_029', card: 'CS2_029', rect: HandRect }], deckCode: {}, stream: { width: 1920, height: 1080, version: '1.0' } };
  const board = { friendlyMinion: [{ id: 'EX1_559', card: 'EX1_559', rect: MinionRect }], opponentMinion: [], deckCode: {}, stream: hand.stream };
  const bytes = (type: number, payload: object): Buffer => {
    const body = Buffer.from(JSON.stringify(payload));
    const header = Buffer.from([23, type, 0, 0, 0, 0]);
    header.writeUInt32LE(body.length, 2);
    return Buffer.concat([header, body]);
  };
  // The player's box is the first thing on the page: 640x360 at its top left.
  const examples: [string, [string, string][]][] = [
    ['React', [['#switch', 'a key change replaced the video']]],
    ['Vue', [['#toggle', 'v-if took the video away'], ['#toggle', 'v-if put a new video back']]],
  ];
  for (const [framework, changes] of examples) {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'warning' || message.type() === 'error') errors.push(`console ${message.type()}: ${message.text()}`);
    });
    await page.routeWebSocket(/ws:\/\/127\.0\.0\.1:9\//, (socket) => {
      socket.send(bytes(0x22, board));
      socket.send(bytes(0x25, hand));
    });
    try {
      await page.goto(`${origin}/${framework.toLowerCase()}/index.html?ws=${encodeURIComponent('ws://127.0.0.1:9/')}`);
      const seen = async (): Promise<{ zones: string[]; bound: boolean; state: string | null }> => page.evaluate(() => {
        const overlay = document.querySelector('ghm-zone-overlay') as (HTMLElement & { zones(): { id: string }[]; video: Element | null }) | null;
        return {
          zones: overlay ? overlay.zones().map((zone) => zone.id) : [],
          bound: overlay !== null && overlay.video !== null && overlay.video === document.getElementById('stream'),
          state: overlay?.getAttribute('state') ?? null,
        };
      });
      const waitFor = async (test: (got: Awaited<ReturnType<typeof seen>>) => boolean): Promise<Awaited<ReturnType<typeof seen>>> => {
        let got = await seen();
        for (let i = 0; i < 100 && !test(got); ++i) {
          await page.waitForTimeout(50);
          got = await seen();
        }
        return got;
      };
      const hover = async (): Promise<void> => {
        const [x, y] = centre(HandRect);
        await page.mouse.move(x, y);
        const text = await page.evaluate(() => document.getElementById('card')?.textContent ?? '');
        await page.mouse.move(790, 590);
        if (text !== 'CS2_029') throw new Error(`hovering the hand's card shows "${text}"`);
      };
      await step(`${framework} example: live zones drawn, a hover named`, async () => {
        const got = await waitFor((value) => value.zones.length === 2);
        equal('zones, bound to the video in the document', [got.zones, got.bound], [['EX1_559', 'CS2_029'], true]);
        await hover();
      });
      for (const [button, what] of changes) {
        await step(`${framework} example: ${what}`, async () => {
          await page.evaluate(() => document.getElementById('stream')?.setAttribute('data-before', ''));
          await page.click(button);
          const gone = what.includes('away');
          const got = await waitFor((value) => (gone ? value.state === 'no-video' : value.bound && value.zones.length === 2));
          if (gone) equal('zones and state with no video', [got.zones, got.state], [[], 'no-video']);
          else {
            equal('zones, bound to the video in the document', [got.zones, got.bound], [['EX1_559', 'CS2_029'], true]);
            const replaced = await page.evaluate(() => !document.getElementById('stream')?.hasAttribute('data-before'));
            if (!replaced && !what.includes('back')) throw new Error('the framework kept the old video: the row proves nothing');
            await hover();
          }
        });
      }
      await step(`${framework} example: no page errors or warnings`, () => {
        if (errors.length > 0) throw new Error(errors.join('; '));
      });
    } finally {
      await page.close();
    }
  }
}
