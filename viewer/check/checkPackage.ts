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
import { Page, chromium } from 'playwright-core';
import ts from 'typescript';

import { axeScript, checkExamples, checkRows } from './overlayRows.js';
import { colourDistance, screenshotPixels } from './ScreenshotPixels.js';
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

async function asyncStep(name: string, body: () => void | Promise<void>): Promise<void> {
  try {
    await body();
    console.log(`check-package: ${name}: ok`);
  } catch (error) {
    failures.push(`${name}: ${error instanceof Error ? error.message.split('\n')[0] : String(error)}`);
    console.log(`check-package: ${name}: FAIL\n  ${failures[failures.length - 1]}`);
  }
}

const nodeEntry = `
import { decodePacket, ZoneBoard } from 'ghm-viewer';
const board = new ZoneBoard();
board.apply(decodePacket(Uint8Array.from([23, 0x10, 0, 0, 0, 0])));
console.log(JSON.stringify({ zones: board.zones().length, ok: typeof decodePacket }));
`;

// Server-side rendering imports the overlay's entry where there is no DOM.
const ssrEntry = `
const overlay = await import('ghm-viewer/overlay');
console.log(JSON.stringify({ tag: overlay.ZoneOverlayTag, defined: overlay.defineZoneOverlay() !== undefined, element: typeof overlay.ZoneOverlayElement }));
`;

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
interface Placed {
  zones: (Box & { id: string; colour: number[] })[];
  deck: boolean;
  frame: Box;
}
/** What the scratch player (scratch-player/player.ts, bundled) offers the page. */
declare const player: {
  decodeAll(): string[];
  liveState(): string;
  show(stageCss: string, canvasCss: string, width: number, height: number): void;
  zones(): Placed;
  hit(x: number, y: number): string | null;
  resize(css: string): Promise<void>;
  redraw(): void;
  hide(hidden: boolean): void;
  clearWith(type: number): { zones: number; deck: boolean };
  takeEvents(): string[];
};

// The overlay over a canvas the browser shows by each CSS layout: [what, the stage's CSS, the
// canvas's CSS, the canvas's size]. The browser's own drawing of the canvas is the oracle: the
// pixels under each zone's centre and 5 px inside its corners are its card's colour.
const Layouts: [string, string, string, number, number][] = [
  ['contain, letterboxed', 'width: 640px; height: 480px', 'object-fit: contain', 1920, 1080],
  ['fill', 'width: 640px; height: 480px', 'object-fit: fill', 1920, 1080],
  ['cover', 'width: 640px; height: 480px', 'object-fit: cover', 1920, 1080],
  ['none, a canvas larger than its box', 'width: 640px; height: 480px', 'object-fit: none', 1920, 1080],
  ['scale-down, a canvas smaller than its box', 'width: 640px; height: 480px', 'object-fit: scale-down', 480, 270],
  ['contain, object-position left bottom, pillarboxed', 'width: 480px; height: 560px', 'object-fit: contain; object-position: left bottom', 1920, 1080],
  ['cover, object-position 10px 30%', 'width: 500px; height: 500px', 'object-fit: cover; object-position: 10px 30%', 1920, 1080],
  ['contain, calc() position, border and padding', 'width: 700px; height: 400px', 'object-fit: contain; object-position: calc(100% - 10px) 50%; border: 7px solid #000; padding: 5px 9px; background: #000', 1920, 1080],
];

async function checkPlaced(page: Page, what: string, placed: Placed): Promise<void> {
  await page.evaluate(() => player.hide(true));
  const shot = await page.screenshot({ type: 'png' });
  await page.evaluate(() => player.hide(false));
  const { frame } = placed;
  const points: { x: number; y: number; label: string; zone: Placed['zones'][number] }[] = [];
  for (const zone of placed.zones) {
    const left = Math.max(zone.left, frame.left);
    const top = Math.max(zone.top, frame.top);
    const right = Math.min(zone.left + zone.width, frame.left + frame.width);
    const bottom = Math.min(zone.top + zone.height, frame.top + frame.height);
    if (right - left < 12 || bottom - top < 12) continue; // outside the picture: cropped away
    points.push({ x: (left + right) / 2, y: (top + bottom) / 2, label: 'centre', zone },
      { x: left + 5, y: top + 5, label: 'top-left', zone }, { x: right - 5, y: top + 5, label: 'top-right', zone },
      { x: left + 5, y: bottom - 5, label: 'bottom-left', zone }, { x: right - 5, y: bottom - 5, label: 'bottom-right', zone });
  }
  const { colours } = await screenshotPixels(page, shot, points.map((point) => [point.x, point.y]));
  const misses = points.map((point, i) => {
    const got = colours[i];
    return colourDistance(got, point.zone.colour) > 24 ? `${point.zone.id} ${point.label} (${point.x.toFixed(1)},${point.y.toFixed(1)}) shows rgb(${got.join(',')}), expected rgb(${point.zone.colour.join(',')})` : '';
  }).filter(Boolean);
  if (points.length === 0) throw new Error(`${what}: no zone lies on the picture`);
  if (misses.length > 0) throw new Error(`${what}: ${misses.join('; ')} (zones ${JSON.stringify(placed.zones.map(({ id, left, top, width, height }) => ({ id, left, top, width, height })))})`);
}

async function checkOverlay(page: Page): Promise<void> {
  for (const [what, stageCss, canvasCss, width, height] of Layouts) {
    await page.evaluate(({ stageCss, canvasCss, width, height }) => player.show(stageCss, canvasCss, width, height), { stageCss, canvasCss, width, height });
    const placed = await page.evaluate(() => player.zones());
    try {
      await checkPlaced(page, what, placed);
      console.log(`check-package: overlay, ${what}: ok`);
    } catch (error) {
      failures.push(`overlay: ${error instanceof Error ? error.message : String(error)}`);
      console.log(`check-package: overlay, ${what}: FAIL\n  ${failures[failures.length - 1]}`);
    }
  }
  // A resize: the zones follow on the next frame.
  await page.evaluate(() => player.show('width: 640px; height: 480px', 'object-fit: contain', 1920, 1080));
  await page.evaluate(() => player.resize('width: 800px; height: 300px'));
  const resized = await page.evaluate(() => player.zones());
  try {
    await checkPlaced(page, 'contain, the stage resized to 800x300', resized);
    console.log('check-package: overlay, resized: ok');
  } catch (error) {
    failures.push(`overlay: ${error instanceof Error ? error.message : String(error)}`);
    console.log(`check-package: overlay, resized: FAIL\n  ${failures[failures.length - 1]}`);
  }
  const zone = resized.zones.find((entry) => entry.id === 'CS2_029');
  const hits = zone ? await page.evaluate(({ x, y }) => [player.hit(x, y), player.hit(x, 2)], { x: zone.left + zone.width / 2, y: zone.top + zone.height / 2 }) : [];
  if (zone) {
    await page.evaluate(() => player.takeEvents());
    await page.mouse.move(zone.left + zone.width / 2, zone.top + zone.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.move(2, 2);
    // A packet draws the zones again under the still mouse; the mouse then leaves at once.
    await page.mouse.move(zone.left + zone.width / 2, zone.top + zone.height / 2);
    await page.evaluate(() => player.redraw());
    await page.mouse.move(2, 2);
  }
  const events = await page.evaluate(() => player.takeEvents());
  const afterDeckGone = await page.evaluate(() => player.clearWith(0x31));
  const afterCaptureClosed = await page.evaluate(() => player.clearWith(0x30));
  step('overlay: zoneAt, hover and click events, cleared by 0x31 and 0x30', () => {
    if (!zone) throw new Error('no zone for the hand\'s card');
    if (hits[0] !== 'CS2_029' || hits[1] !== null) throw new Error(`zoneAt gave ${JSON.stringify(hits)}, expected ["CS2_029", null]`);
    const want = ['zoneenter CS2_029 300 friendlyHand', 'zoneclick CS2_029 300 friendlyHand', 'zoneleave CS2_029 300 friendlyHand',
      'zoneenter CS2_029 300 friendlyHand', 'zoneleave CS2_029 300 friendlyHand'];
    if (events.join('|') !== want.join('|')) throw new Error(`events ${JSON.stringify(events)}, expected ${JSON.stringify(want)}`);
    if (afterDeckGone.zones !== 2 || afterDeckGone.deck) throw new Error(`after 0x31: ${JSON.stringify(afterDeckGone)}, expected the cards without the deck code`);
    if (afterCaptureClosed.zones !== 0) throw new Error(`after 0x30: ${afterCaptureClosed.zones} zones`);
  });
}

/** The names each entry exports (values and types), as TypeScript sees them from the installed package. */
function exportsOf(app: string, entries: string[]): Record<string, string[]> {
  const probe = join(app, 'src', 'exports-probe.ts');
  writeFileSync(probe, entries.map((entry, i) => `import * as entry${i} from '${entry}';\nexport { entry${i} };\n`).join(''));
  const program = ts.createProgram([probe], {
    module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler, target: ts.ScriptTarget.ES2020,
    lib: ['lib.es2020.d.ts', 'lib.dom.d.ts'], types: [], noEmit: true, strict: true,
  });
  const checker = program.getTypeChecker();
  const source = program.getSourceFile(probe);
  const result: Record<string, string[]> = {};
  source?.statements.forEach((statement) => {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier)) return;
    const symbol = checker.getSymbolAtLocation(statement.moduleSpecifier);
    if (symbol) result[statement.moduleSpecifier.text] = checker.getExportsOfModule(symbol).map((entry) => entry.getName()).sort();
  });
  rmSync(probe);
  return result;
}

/** The names in backticks at the start of each row's first cell, per table, keyed by the entry
 * named in backticks on the line before the table ("`ghm-viewer`:"). */
function readmeTables(readme: string): Record<string, Set<string>> {
  const tables: Record<string, Set<string>> = {};
  let entry = '';
  let current: Set<string> | null = null;
  for (const line of readme.split('\n')) {
    const heading = /^`([\w/-]+)`[^|]*:\s*$/.exec(line) ?? /^`([\w/-]+)` \(.*\):\s*$/.exec(line);
    if (heading) {
      entry = heading[1];
      current = null;
      continue;
    }
    if (!line.startsWith('|') || !entry) {
      if (current && !line.startsWith('|')) entry = '';
      current = line.startsWith('|') ? current : null;
      continue;
    }
    if (/^\|\s*(Export|---)/.test(line)) {
      current = tables[entry] ?? (tables[entry] = new Set<string>());
      continue;
    }
    const first = line.split('|')[1] ?? '';
    const names = [...first.matchAll(/`([A-Za-z_$][\w$]*)(?:\([^`]*\))?`/g)].map((match) => match[1]);
    // The payload types' row names its types in the second cell.
    const cells = first.trim() === 'payload types' ? line.split('|')[2] ?? '' : '';
    for (const match of cells.matchAll(/`([A-Z][\w$]*)`/g)) names.push(match[1]);
    names.forEach((name) => current?.add(name));
  }
  return tables;
}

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
  const bare = join(scratch, 'checkout', 'viewer');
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
      // A second copy, as the clone stands, for the folder install below; each beside the
      // repository's protocol document, which the package ships.
      cpSync(clone, bare, { recursive: true });
      for (const root of [scratch, join(scratch, 'checkout')]) {
        mkdirSync(join(root, 'docs'), { recursive: true });
        cpSync(join(viewerDir, '..', 'docs', 'protocol.md'), join(root, 'docs', 'protocol.md'));
      }
      symlinkSync(join(viewerDir, 'node_modules'), join(clone, 'node_modules'));
      const name = run('npm', ['pack', '--silent', '--pack-destination', scratch], clone).trim().split('\n').pop() ?? '';
      tarball = join(scratch, name);
      const files = run('tar', ['-tzf', tarball], scratch).split('\n').filter(Boolean).map((file) => file.replace(/^package\//, '')).sort();
      console.log(`check-package: ${name}: ${files.join(' ')}`);
      const stray = files.filter((file) => !/^(dist\/[\w.-]+\.(js|js\.map|d\.ts)|docs\/(protocol\.md|example-player\.png|hls-player\.png)|README\.md|LICENSE|CHANGELOG\.md|package\.json)$/.test(file));
      if (stray.length > 0) throw new Error(`the tarball ships more than the library: ${stray.join(', ')}`);
      for (const want of ['dist/index.js', 'dist/index.d.ts', 'dist/index.js.map', 'dist/overlay.js', 'dist/overlay.d.ts', 'dist/react.d.ts', 'README.md', 'LICENSE', 'CHANGELOG.md']) {
        if (!files.includes(want)) throw new Error(`the tarball lacks ${want}`);
      }
      // Every relative link and picture of the README resolves inside the tarball.
      const readme = readFileSync(join(clone, 'README.md'), 'utf8');
      const links = [...readme.matchAll(/\]\(([^)#\s]+)(?:#[^)]*)?\)/g)].map((match) => match[1]).filter((link) => !/^[a-z]+:/.test(link));
      const dangling = links.filter((link) => !files.some((file) => file === link || file.startsWith(link.endsWith('/') ? link : `${link}/`)));
      if (dangling.length > 0) throw new Error(`the README links files the tarball lacks: ${dangling.join(', ')}`);
      if (links.length === 0) throw new Error('no link of the README found');
      // The source maps hold the sources (src/ is not shipped).
      const map = JSON.parse(run('tar', ['-xzOf', tarball, 'package/dist/index.js.map'], scratch)) as { sourcesContent?: string[] };
      if (!map.sourcesContent?.[0]?.includes('export')) throw new Error('dist/index.js.map holds no sources');
    });
    if (!tarball) return 1;

    step('install the tarball into a scratch project', () => {
      mkdirSync(join(app, 'src'), { recursive: true });
      writeFileSync(join(app, 'package.json'), JSON.stringify({ name: 'scratch-player', private: true, type: 'module' }, null, 2));
      run('npm', ['install', '--offline', '--no-audit', '--no-fund', tarball], app);
      for (const file of ['player.ts', 'rows.ts', 'browser.ts']) cpSync(join(viewerDir, 'check', 'scratch-player', file), join(app, 'src', file));
      writeFileSync(join(app, 'node.mjs'), nodeEntry);
      writeFileSync(join(app, 'ssr.mjs'), ssrEntry);
    });

    // `npm install <checkout>/viewer` links the folder and runs its prepare script, which must
    // build dist/ in a checkout that has none of its own packages yet.
    step('install a fresh clone\'s folder (npm install <checkout>/viewer)', () => {
      const linked = join(scratch, 'linked');
      mkdirSync(linked);
      writeFileSync(join(linked, 'package.json'), JSON.stringify({ name: 'scratch-linked', private: true, type: 'module' }, null, 2));
      run('npm', ['install', '--prefer-offline', '--no-audit', '--no-fund', bare], linked);
      writeFileSync(join(linked, 'probe.mjs'), nodeEntry);
      const out = JSON.parse(run(process.execPath, ['probe.mjs'], linked)) as { zones: number; ok: string };
      if (out.ok !== 'function') throw new Error(`the linked package does not load: ${JSON.stringify(out)}`);
    });

    // The README's way from a checkout: `npm install --install-links <checkout>/viewer` installs a
    // copy as from a registry, named ghm-viewer everywhere, npm's review of install scripts too.
    step('install a fresh clone\'s folder as a copy (--install-links): named ghm-viewer, with dist/ and docs/', () => {
      const copied = join(scratch, 'copied');
      mkdirSync(copied);
      writeFileSync(join(copied, 'package.json'), JSON.stringify({ name: 'scratch-copied', private: true, type: 'module' }, null, 2));
      const installed = run('npm', ['install', '--install-links', '--prefer-offline', '--no-audit', '--no-fund', bare], copied);
      for (const file of ['dist/index.js', 'dist/overlay.js', 'docs/protocol.md', 'package.json']) {
        statSync(join(copied, 'node_modules', 'ghm-viewer', file));
      }
      let review = '';
      try {
        review = run('npm', ['install-scripts', 'ls'], copied);
      } catch (error) {
        if (!/Unknown command|not a recognized/i.test(String(error))) throw error;
      }
      const stray = `${installed}\n${review}`.split('\n').filter((line) => /(^|\s)viewer@/.test(line) || /esbuild@/.test(line));
      if (stray.length > 0) throw new Error(`npm names the package otherwise, or lists the checkout's own build tools: ${stray.join(' | ')}`);
    });

    for (const [module, resolution] of [['ESNext', 'bundler'], ['NodeNext', 'NodeNext']]) {
      step(`type-check a player (moduleResolution ${resolution})`, () => {
        writeFileSync(join(app, `tsconfig.${resolution}.json`), tsconfig(module, resolution));
        // A file outside the exports map must not resolve: players import the entries only.
        writeFileSync(join(app, 'src', 'deep.ts'), "// @ts-expect-error not exported\nimport type {} from 'ghm-viewer/dist/decoder.js';\nexport {};\n");
        run(bin('tsc'), ['-p', `tsconfig.${resolution}.json`], app);
      });
    }

    // The README's export tables name what each entry exports, types included, and nothing else.
    step('the README\'s export tables match the exports', () => {
      const exported = exportsOf(app, ['ghm-viewer', 'ghm-viewer/overlay']);
      const readme = readFileSync(join(app, 'node_modules', 'ghm-viewer', 'README.md'), 'utf8');
      const tables = readmeTables(readme);
      const problems: string[] = [];
      for (const [entry, names] of Object.entries(exported)) {
        const listed = tables[entry];
        if (!listed) {
          problems.push(`no export table for ${entry}`);
          continue;
        }
        const missing = names.filter((name) => !listed.has(name));
        const extra = [...listed].filter((name) => !names.includes(name));
        if (missing.length > 0) problems.push(`${entry} exports ${missing.join(', ')}, which its table does not name`);
        if (extra.length > 0) problems.push(`the table of ${entry} names ${extra.join(', ')}, which it does not export`);
      }
      if (problems.length > 0) throw new Error(problems.join('; '));
    });

    step('the main entry runs in Node', () => {
      const out = JSON.parse(run(process.execPath, ['node.mjs'], app)) as { zones: number; ok: string };
      if (out.zones !== 0 || out.ok !== 'function') throw new Error(`unexpected ${JSON.stringify(out)}`);
    });

    // The React and Vue examples, as a team with those frameworks builds them: the frameworks
    // from this package's own dev dependencies, ghm-viewer from the tarball installed above.
    step('type-check and bundle the React and Vue examples', () => {
      for (const name of ['react', 'react-dom', '@types/react', '@types/react-dom', 'vue']) {
        mkdirSync(dirname(join(app, 'node_modules', name)), { recursive: true });
        symlinkSync(join(viewerDir, 'node_modules', name), join(app, 'node_modules', name));
      }
      for (const example of ['react', 'vue']) cpSync(join(viewerDir, 'examples', example), join(app, 'examples', example), { recursive: true });
      writeFileSync(join(app, 'tsconfig.react.json'), JSON.stringify({
        compilerOptions: {
          target: 'ES2020', module: 'ESNext', moduleResolution: 'bundler', lib: ['ES2020', 'DOM', 'DOM.Iterable'], jsx: 'react-jsx', strict: true,
          noEmit: true, types: [], skipLibCheck: false, verbatimModuleSyntax: true,
        },
        include: ['examples/react'],
      }, null, 2));
      run(bin('tsc'), ['-p', 'tsconfig.react.json'], app);
      const common = ['--bundle', '--minify', '--format=esm', '--target=es2020', '--define:process.env.NODE_ENV="production"'];
      run(bin('esbuild'), ['examples/react/main.tsx', ...common, '--jsx=automatic', '--outfile=out/react/bundle.js'], app);
      run(bin('esbuild'), ['examples/vue/main.ts', ...common, '--alias:vue=vue/dist/vue.esm-bundler.js', '--define:__VUE_OPTIONS_API__=true',
        '--define:__VUE_PROD_DEVTOOLS__=false', '--define:__VUE_PROD_HYDRATION_MISMATCH_DETAILS__=false', '--outfile=out/vue/bundle.js'], app);
      for (const example of ['react', 'vue']) cpSync(join(app, 'examples', example, 'index.html'), join(app, 'out', example, 'index.html'));
    });

    // The README's HLS player, as a team that installs hls.js beside the package builds it: the
    // source must take hls.js's own Hls instance under hls.js's own types.
    step('type-check the README\'s HLS player against hls.js\'s types', () => {
      mkdirSync(join(app, 'node_modules'), { recursive: true });
      symlinkSync(join(viewerDir, 'node_modules', 'hls.js'), join(app, 'node_modules', 'hls.js'));
      const readme = readFileSync(join(app, 'node_modules', 'ghm-viewer', 'README.md'), 'utf8');
      const example = /## HLS[^\n]*\n[\s\S]*?```js\n([\s\S]*?)```/.exec(readme)?.[1];
      if (!example?.includes('new HlsPacketSource(hls')) throw new Error('no HLS example found in the README');
      mkdirSync(join(app, 'examples', 'hls'), { recursive: true });
      // The README's lines as they stand; the two element lookups typed as a TypeScript page types them.
      writeFileSync(join(app, 'examples', 'hls', 'main.ts'), example
        .replace("document.getElementById('video')", "document.getElementById('video') as HTMLVideoElement")
        .replace("document.querySelector('ghm-zone-overlay')", "document.querySelector('ghm-zone-overlay')!"));
      writeFileSync(join(app, 'tsconfig.hls.json'), JSON.stringify({
        compilerOptions: {
          target: 'ES2020', module: 'ESNext', moduleResolution: 'bundler', lib: ['ES2020', 'DOM', 'DOM.Iterable'], strict: true,
          noEmit: true, types: [], skipLibCheck: false, verbatimModuleSyntax: true,
        },
        include: ['examples/hls'],
      }, null, 2));
      run(bin('tsc'), ['-p', 'tsconfig.hls.json'], app);
    });

    step('the overlay\'s entry loads in Node (server-side rendering) and defines nothing', () => {
      const out = JSON.parse(run(process.execPath, ['ssr.mjs'], app)) as { tag: string; defined: boolean; element: string };
      if (out.tag !== 'ghm-zone-overlay' || out.defined || out.element !== 'function') throw new Error(`unexpected ${JSON.stringify(out)}`);
    });

    step('bundle for the browser with esbuild', () => {
      run(bin('esbuild'), ['src/browser.ts', '--bundle', '--minify', '--format=esm', '--target=es2020', '--outfile=out/bundle.js'], app);
      bundleBytes = readFileSync(join(app, 'out', 'bundle.js')).length;
      // What the package adds to a player's bundle: everything it exports, and the decoder alone.
      writeFileSync(join(app, 'src', 'all.ts'), "export * from 'ghm-viewer';\nexport * from 'ghm-viewer/overlay';\n");
      writeFileSync(join(app, 'src', 'decoder.ts'), "export { decodePacket } from 'ghm-viewer';\n");
      for (const [entry, what] of [['all', 'everything it exports'], ['decoder', 'decodePacket alone']]) {
        run(bin('esbuild'), [`src/${entry}.ts`, '--bundle', '--minify', '--format=esm', '--target=es2020', `--outfile=sizes/${entry}.js`], app);
        const bundle = readFileSync(join(app, 'sizes', `${entry}.js`));
        console.log(`check-package: bundle size, ${what}: ${bundle.length} bytes minified, ${gzipSync(bundle, { level: 9 }).length} gzipped`);
      }
      writeFileSync(join(app, 'out', 'index.html'), '<!doctype html><meta charset="utf-8"><body style="margin: 0; background: #000"><script type="module" src="bundle.js"></script></body>');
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
        await page.waitForFunction(() => 'player' in window, null, { timeout: 30000 });
        step('run the bundle in Chromium: decoder, track, live client', () => undefined);
        const names = await page.evaluate(() => player.decodeAll());
        const state = await page.evaluate(() => player.liveState());
        step('the bundle decodes and reads a track in Chromium', () => {
          if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);
          const want = ['CS2_029', 'CS2_029', 'CS2_029', 'input', '1'];
          if (names.join(',') !== want.join(',')) throw new Error(`decoded ${names.join(',')}, expected ${want.join(',')}`);
          if (state !== 'stopped') throw new Error(`a new live client is ${state}`);
        });
        await checkOverlay(page);
        if (errors.length > 0) failures.push(`page errors: ${errors.join('; ')}`);
        await checkRows(browser, `http://127.0.0.1:${port}/index.html`, asyncStep, axeScript(viewerDir));
        await checkExamples(browser, `http://127.0.0.1:${port}`, asyncStep);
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
