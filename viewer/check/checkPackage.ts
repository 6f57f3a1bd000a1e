// The package as a player team gets it: packs the files a fresh clone holds (no dist/: the
// prepack build makes it), installs the tarball into a scratch npm project, type-checks a small
// player against it with module resolution "bundler" and "nodenext", runs the main entry in Node,
// bundles the player for the browser with esbuild and runs the bundle in headless Chromium.
//
//   node build/check/checkPackage.js [--keep] [--chromium PATH]
//
// Prints the tarball's files and the bundle's size; exits 1 when any step failed.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

import { StaticServer } from './StaticServer.js';
import { chromiumArgs, findChromium } from './chromium.js';

const viewerDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = (name: string): string => join(viewerDir, 'node_modules', '.bin', name);
const failures: string[] = [];

function run(command: string, args: string[], cwd: string): string {
  try {
    return execFileSync(command, args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    const e = error as { stdout?: string; stderr?: string; message: string };
    throw new Error(`${command} ${args.join(' ')} (in ${cwd}) failed:\n${e.stdout ?? ''}${e.stderr ?? e.message}`);
  }
}

function step(name: string, body: () => void): void {
  try {
    body();
    console.log(`check-package: ${name}: ok`);
  } catch (error) {
    failures.push(`${name}: ${error instanceof Error ? error.message : String(error)}`);
    console.log(`check-package: ${name}: FAIL\n  ${failures[failures.length - 1]}`);
  }
}

// A player of the package's own: decodes a packet, follows a recording's track, and, in the
// browser, lays the overlay over a canvas shown smaller than its own size.
const playerSource = `
import { LiveClient, PacketError, PacketTimeline, decodePacket, parsePacketTrack, type LiveStatus, type StreamPacket } from 'ghm-viewer';
// The overlay's entry defines <ghm-zone-overlay> when imported; a bundler drops an import used for types only.
import 'ghm-viewer/overlay';
import type { ZoneOverlayElement, ZoneEventDetail } from 'ghm-viewer/overlay';

// A hand of one card at x 0.25, y 0.5, 0.125 x 0.25 of the canvas.
const payload = JSON.stringify({ friendlyHand: [{ id: 'CS2_029', card: 'CS2_029', rect: { x: 0.25, y: 0.5, w: 0.125, h: 0.25 } }] });
const text = new TextEncoder().encode(payload);
const bytes = new Uint8Array(6 + text.length);
bytes.set([23, 0x25]);
new DataView(bytes.buffer).setUint32(2, text.length, true);
bytes.set(text, 6);

export function decodeAll(): string[] {
  const names: string[] = [];
  for (const input of [bytes, bytes.buffer, new DataView(bytes.buffer)]) {
    const packet: StreamPacket = decodePacket(input);
    if (packet.name === 'hand') names.push(packet.payload.friendlyHand[0].id);
  }
  try {
    decodePacket('17250000' as unknown as Uint8Array);
  } catch (error) {
    if (error instanceof PacketError) names.push(error.kind);
  }
  const track = parsePacketTrack('{"format":"gamehandler-packet-track","version":1,"recording":"a.mkv","frameRate":[30,1]}\\n' +
    JSON.stringify({ t: 1.5, packet: btoa(String.fromCharCode(...bytes)) }) + '\\n');
  names.push(String(new PacketTimeline(track).boardAt(2).zones().length));
  return names;
}

export function place(): { box: { left: number; top: number; width: number; height: number } | null; hit: string | null; status: LiveStatus['state'] } {
  const stage = document.createElement('div');
  stage.style.cssText = 'position: relative; width: 640px; height: 480px;';
  const canvas = document.createElement('canvas');
  canvas.width = 1920;
  canvas.height = 1080;
  canvas.style.cssText = 'width: 100%; height: 100%; object-fit: contain;';
  const overlay: ZoneOverlayElement = document.createElement('ghm-zone-overlay');
  stage.append(canvas, overlay);
  document.body.append(stage);
  overlay.video = canvas;
  overlay.addEventListener('zoneclick', (event: CustomEvent<ZoneEventDetail>) => console.log(event.detail.id));
  overlay.apply(decodePacket(bytes));
  const zone = overlay.zones()[0];
  const host = overlay.getBoundingClientRect();
  const hit = zone ? overlay.zoneAt(host.left + zone.left + 1, host.top + zone.top + 1)?.id ?? null : null;
  const client = new LiveClient('ws://127.0.0.1:9/', { onPacket: (packet) => overlay.apply(packet) });
  return { box: zone ? { left: zone.left, top: zone.top, width: zone.width, height: zone.height } : null, hit, status: client.status.state };
}
`;

const browserEntry = `
import { decodeAll, place } from './player.js';
(window as unknown as { result: unknown }).result = { names: decodeAll(), placed: place() };
`;

const nodeEntry = `
import { decodePacket, ZoneBoard } from 'ghm-viewer';
const board = new ZoneBoard();
board.apply(decodePacket(Uint8Array.from([23, 0x10, 0, 0, 0, 0])));
console.log(JSON.stringify({ zones: board.zones().length, ok: typeof decodePacket }));
`;

function tsconfig(module: string, resolution: string): string {
  return JSON.stringify({
    compilerOptions: {
      target: 'ES2020', module, moduleResolution: resolution, lib: ['ES2020', 'DOM', 'DOM.Iterable'], strict: true,
      noEmit: true, types: [], skipLibCheck: false, verbatimModuleSyntax: true,
    },
    include: ['src'],
  }, null, 2);
}

async function main(): Promise<number> {
  const argv = process.argv.slice(2);
  const keep = argv.includes('--keep');
  const chromiumAt = argv.indexOf('--chromium');
  const scratch = mkdtempSync(join(tmpdir(), 'ghm-viewer-package-'));
  const clone = join(scratch, 'viewer');
  const app = join(scratch, 'app');
  let tarball = '';
  let bundleBytes = 0;
  try {
    // The files of a fresh clone: what git tracks (or would track) under viewer/, no dist/.
    step('pack a fresh clone (prepack builds dist/)', () => {
      const listed = run('git', ['ls-files', '--cached', '--others', '--exclude-standard', '.'], viewerDir).split('\n').filter(Boolean);
      for (const file of listed) {
        try {
          statSync(join(viewerDir, file));
        } catch {
          continue; // deleted in the working tree
        }
        mkdirSync(dirname(join(clone, file)), { recursive: true });
        cpSync(join(viewerDir, file), join(clone, file));
      }
      symlinkSync(join(viewerDir, 'node_modules'), join(clone, 'node_modules'));
      const name = run('npm', ['pack', '--silent', '--pack-destination', scratch], clone).trim().split('\n').pop() ?? '';
      tarball = join(scratch, name);
      const files = run('tar', ['-tzf', tarball], scratch).split('\n').filter(Boolean).map((file) => file.replace(/^package\//, '')).sort();
      console.log(`check-package: ${name}: ${files.join(' ')}`);
      const stray = files.filter((file) => !/^(dist\/[\w.-]+\.(js|d\.ts)|README\.md|LICENSE|CHANGELOG\.md|package\.json)$/.test(file));
      if (stray.length > 0) throw new Error(`the tarball ships more than the library: ${stray.join(', ')}`);
      for (const want of ['dist/index.js', 'dist/index.d.ts', 'dist/overlay.js', 'dist/overlay.d.ts', 'README.md', 'LICENSE', 'CHANGELOG.md']) {
        if (!files.includes(want)) throw new Error(`the tarball lacks ${want}`);
      }
    });
    if (!tarball) return 1;

    step('install the tarball into a scratch project', () => {
      mkdirSync(join(app, 'src'), { recursive: true });
      writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'scratch-player', private: true, type: 'module' }, null, 2));
      run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], app);
      writeFileSync(join(app, 'src', 'player.ts'), playerSource);
      writeFileSync(join(app, 'src', 'browser.ts'), browserEntry);
      writeFileSync(join(app, 'node.mjs'), nodeEntry);
    });

    for (const [module, resolution] of [['ESNext', 'bundler'], ['NodeNext', 'NodeNext']]) {
      step(`type-check a player (moduleResolution ${resolution})`, () => {
        writeFileSync(join(app, `tsconfig.${resolution}.json`), tsconfig(module, resolution));
        // A file outside the exports map must not resolve: players import the entries only.
        writeFileSync(join(app, 'src', 'deep.ts'), "// @ts-expect-error not exported\nimport type {} from 'ghm-viewer/dist/decoder.js';\nexport {};\n");
        run(bin('tsc'), ['-p', `tsconfig.${resolution}.json`], app);
      });
    }

    step('the main entry runs in Node', () => {
      const out = JSON.parse(run(process.execPath, ['node.mjs'], app)) as { zones: number; ok: string };
      if (out.zones !== 0 || out.ok !== 'function') throw new Error(`unexpected ${JSON.stringify(out)}`);
    });

    step('bundle for the browser with esbuild', () => {
      run(bin('esbuild'), ['src/browser.ts', '--bundle', '--minify', '--format=esm', '--target=es2020', '--outfile=out/bundle.js'], app);
      const bundle = readFileSync(join(app, 'out', 'bundle.js'));
      bundleBytes = bundle.length;
      console.log(`check-package: bundle of the whole package (decoder, live client, timeline, overlay): ${bundle.length} bytes minified, ${gzipSync(bundle).length} gzipped`);
      writeFileSync(join(app, 'out', 'index.html'), '<!doctype html><meta charset="utf-8"><body><script type="module" src="bundle.js"></script></body>');
    });

    if (bundleBytes > 0) {
      const server = new StaticServer(join(app, 'out'));
      const port = await server.start();
      const browser = await chromium.launch({ executablePath: findChromium(chromiumAt >= 0 ? argv[chromiumAt + 1] : undefined), args: chromiumArgs() });
      try {
        const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
        const errors: string[] = [];
        page.on('pageerror', (error) => errors.push(error.message));
        await page.goto(`http://127.0.0.1:${port}/index.html`);
        await page.waitForFunction(() => 'result' in window || document.readyState === 'complete', null, { timeout: 30000 });
        const result = await page.evaluate(() => (window as unknown as { result?: unknown }).result) as
          { names: string[]; placed: { box: { left: number; top: number; width: number; height: number } | null; hit: string | null; status: string } } | undefined;
        step('run the bundle in Chromium', () => {
          if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);
          if (!result) throw new Error('the bundle did not run');
          const want = ['CS2_029', 'CS2_029', 'CS2_029', 'input', '1'];
          if (result.names.join(',') !== want.join(',')) throw new Error(`decoded ${result.names.join(',')}, expected ${want.join(',')}`);
          // 1920x1080 shown contain in 640x480: 640x360 from y 60; the card at 160,240 160x90.
          const box = result.placed.box;
          const expected = { left: 160, top: 240, width: 80, height: 90 };
          if (!box || Object.entries(expected).some(([side, value]) => Math.abs(box[side as keyof typeof expected] - value) > 0.01)) {
            throw new Error(`the zone lies at ${JSON.stringify(box)}, expected ${JSON.stringify(expected)}`);
          }
          if (result.placed.hit !== 'CS2_029') throw new Error(`zoneAt found ${result.placed.hit}`);
          if (result.placed.status !== 'stopped') throw new Error(`a new client is ${result.placed.status}`);
        });
      } finally {
        await browser.close();
        await server.stop();
      }
    }
  } finally {
    if (keep) console.log(`check-package: scratch project kept in ${scratch}`);
    else rmSync(scratch, { recursive: true, force: true });
  }
  if (failures.length > 0) console.log(`check-package: ${failures.length} failed`);
  return failures.length === 0 ? 0 : 1;
}

main().then((status) => process.exit(status), (error: unknown) => {
  console.error(`check-package: ${error instanceof Error ? error.message : String(error)}`);
  process.exit(2);
});
