// Real pages in Chromium against the plug-in's packet WebSocket (ghm-packet-serve): a page from
// a local origin (127.0.0.1, localhost) gets the packets, a page from a web site is refused
// unless the server lists its origin, and so is the origin "null" (a page from a file, and a
// sandboxed frame that any web site may hold) unless "null" is listed; the preview page and the
// example player still follow a live session. Web sites are host names that Chromium resolves to 127.0.0.1
// (--host-resolver-rules), served by the same static server, so that each page's Origin is what
// a browser sends for it.
//
// The packets are the valid ones of the shared test vectors (samples/stream-packets.json).
//
//   node build/check/checkOrigins.js --server PATH/ghm-packet-serve [--chromium PATH]
import { ChildProcess, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { Browser, chromium } from 'playwright-core';

import type { PreviewApi } from '../preview/PreviewApi.js';
import { StaticServer } from './StaticServer.js';
import { chromiumArgs, findChromium } from './chromium.js';

declare const ghmPreview: PreviewApi;

interface Probe { opened: boolean; packets: number; closed: boolean; code: number; error: boolean }

function parseArgs(argv: string[]): { server: string; chromiumPath?: string } {
  let server = '';
  let chromiumPath: string | undefined;
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--server') server = argv[++i];
    else if (argv[i] === '--chromium') chromiumPath = argv[++i];
  }
  if (!server) throw new Error('usage: checkOrigins.js --server PATH [--chromium PATH]');
  return { server: resolve(server), chromiumPath };
}

/** The test vectors' valid packets as a packet file ([u32 LE length][packet] records). */
function writePacketFile(vectorsPath: string, path: string): void {
  const vectors = (JSON.parse(readFileSync(vectorsPath, 'utf8')) as { vectors: { hex: string; error?: unknown }[] }).vectors;
  const records = vectors.filter((v) => v.error === undefined).map((v) => {
    const packet = Buffer.from(v.hex, 'hex');
    const length = Buffer.alloc(4);
    length.writeUInt32LE(packet.length);
    return Buffer.concat([length, packet]);
  });
  writeFileSync(path, Buffer.concat(records));
}

/** Starts the packet server; resolves with its ws:// address once it listens. */
function startServer(path: string, packets: string, allowed: string[], log: string[]): Promise<{ child: ChildProcess; url: string }> {
  const args = ['--packets', packets, '--interval', '50', ...allowed.flatMap((origin) => ['--allow-origin', origin])];
  const child = spawn(path, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((done, fail) => {
    let text = '';
    child.stdout?.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      log.push(...chunk.toString().split('\n').filter((line) => line));
      const match = /listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(text);
      if (match) done({ child, url: match[1] });
    });
    child.on('exit', (code) => fail(new Error(`ghm-packet-serve exited with ${code}`)));
  });
}

async function probe(browser: Browser, pageUrl: string): Promise<Probe> {
  const page = await browser.newPage();
  try {
    await page.goto(pageUrl);
    // Either packets arrive or the socket is closed: a refused handshake ends in a close.
    await page.waitForFunction(() => {
      const p = (window as unknown as { probe: Probe }).probe;
      return p.packets >= 5 || p.closed;
    }, undefined, { timeout: 20000 });
    return await page.evaluate(() => (window as unknown as { probe: Probe }).probe);
  } finally {
    await page.close();
  }
}

async function main(): Promise<number> {
  const options = parseArgs(process.argv.slice(2));
  const root = resolve(new URL('.', import.meta.url).pathname, '../..'); // the viewer folder
  const scratch = mkdtempSync(join(tmpdir(), 'ghm-origins-'));
  const packets = join(scratch, 'packets.bin');
  writePacketFile(resolve(root, '../samples/stream-packets.json'), packets);
  const web = new StaticServer(root);
  const port = await web.start();
  const listed = `http://listed.example.test:${port}`;
  const log: string[] = [];
  const { child, url: socketUrl } = await startServer(options.server, packets, [listed], log);
  // A streamer who opens the player from a file lists "null" as well.
  const nullLog: string[] = [];
  const { child: nullChild, url: nullSocketUrl } = await startServer(options.server, packets, [listed, 'null'], nullLog);
  const browser = await chromium.launch({
    executablePath: findChromium(options.chromiumPath),
    args: [...chromiumArgs(), '--host-resolver-rules=MAP listed.example.test 127.0.0.1, MAP other.example.test 127.0.0.1'],
    headless: true,
  });
  const failures: string[] = [];
  try {
    const probePath = `/check/originProbe.html?ws=${encodeURIComponent(socketUrl)}`;
    const fileProbe = pathToFileURL(resolve(root, 'check/originProbe.html')).href;
    // A web site's page whose sandboxed frame (an opaque origin: "null") opens the socket and
    // hands what it gets to the page.
    const framePath = `/check/originFrameProbe.html?ws=${encodeURIComponent(socketUrl)}`;
    const cases: { name: string; url: string; accepted: boolean; origin: string; nullListed?: boolean }[] = [
      { name: 'page on 127.0.0.1', url: `http://127.0.0.1:${port}${probePath}`, accepted: true, origin: `http://127.0.0.1:${port}` },
      { name: 'page on localhost', url: `http://localhost:${port}${probePath}`, accepted: true, origin: `http://localhost:${port}` },
      { name: 'page from a file, "null" not listed', url: `${fileProbe}?ws=${encodeURIComponent(socketUrl)}`, accepted: false, origin: 'null' },
      { name: 'page from a file, "null" listed', url: `${fileProbe}?ws=${encodeURIComponent(nullSocketUrl)}`, accepted: true, origin: 'null', nullListed: true },
      { name: 'sandboxed frame on a web site not listed', url: `http://other.example.test:${port}${framePath}`, accepted: false, origin: 'null' },
      { name: 'sandboxed frame on a listed web site', url: `${listed}${framePath}`, accepted: false, origin: 'null' },
      { name: 'web site not listed', url: `http://other.example.test:${port}${probePath}`, accepted: false, origin: `http://other.example.test:${port}` },
      { name: 'web site listed in allowedOrigins', url: `${listed}${probePath}`, accepted: true, origin: listed },
    ];
    for (const c of cases) {
      const serverLog = c.nullListed ? nullLog : log;
      const before = serverLog.filter((line) => line.includes(`refused a viewer from origin "${c.origin}"`)).length;
      const result = await probe(browser, c.url);
      const refusedLines = serverLog.filter((line) => line.includes(`refused a viewer from origin "${c.origin}"`)).length - before;
      const ok = c.accepted ? result.opened && result.packets >= 5 : !result.opened && result.packets === 0 && refusedLines === 1;
      console.log(`check-origins: ${c.name} (Origin ${c.origin}): ${result.opened ? 'opened' : 'refused'}, ${result.packets} packets, ` +
        `${refusedLines} refusal lines: ${ok ? 'pass' : 'FAIL'}`);
      if (!ok) failures.push(c.name);
    }

    // The package's own pages, served locally, follow the live session as before.
    const preview = await browser.newPage();
    await preview.goto(`http://127.0.0.1:${port}/preview/index.html?ws=${encodeURIComponent(socketUrl)}`);
    const previewOk = await preview.waitForFunction(() => ghmPreview.packetCount() >= 5, undefined, { timeout: 20000 }).then(() => true, () => false);
    console.log(`check-origins: preview page follows the live session: ${previewOk ? 'pass' : 'FAIL'}`);
    if (!previewOk) failures.push('preview page');
    await preview.close();

    // The player shows its connection's state; the messages it gets are counted by a wrapper
    // around the page's WebSocket, put in before the page's own scripts.
    const player = await browser.newPage();
    await player.addInitScript(() => {
      const counted = window as unknown as { ghmMessages: number };
      counted.ghmMessages = 0;
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(url: string | URL, protocols?: string | string[]) {
          super(url, protocols);
          this.addEventListener('message', () => (counted.ghmMessages += 1));
        }
      };
    });
    await player.goto(`http://127.0.0.1:${port}/examples/player/index.html?ws=${encodeURIComponent(socketUrl)}`);
    const playerOk = await player.waitForFunction(() => (window as unknown as { ghmMessages: number }).ghmMessages >= 5
      && (document.getElementById('status')?.textContent ?? '').startsWith('open'), undefined, { timeout: 20000 }).then(() => true, () => false);
    console.log(`check-origins: example player follows the live session: ${playerOk ? 'pass' : 'FAIL'} ` +
      `(status "${await player.evaluate(() => document.getElementById('status')?.textContent ?? '')}", ` +
      `${await player.evaluate(() => (window as unknown as { ghmMessages: number }).ghmMessages)} messages)`);
    await player.close();
    if (!playerOk) failures.push('example player');
    await player.close();
  } finally {
    await browser.close();
    child.kill('SIGTERM');
    nullChild.kill('SIGTERM');
    await web.stop();
    rmSync(scratch, { recursive: true, force: true });
  }
  if (failures.length > 0) console.log(`check-origins: FAILED: ${failures.join(', ')}`);
  return failures.length === 0 ? 0 : 1;
}

main().then((code) => process.exit(code), (error) => {
  console.error(error);
  process.exit(1);
});
