// The screenshot of OBS Studio hosting the module beside the viewer preview following the same
// session: opens the preview page (live mode) in headless Chromium, says "go" once it is
// connected, waits until the stream has reached the wanted packet, then takes the X display
// (import -window root) and the page at the same moment.
//   node scripts/obs-screenshot.mjs PAGE_URL GO_FILE PACKETS OBS_PNG PREVIEW_PNG
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { connect } from 'node:net';

const require = createRequire(new URL('../viewer/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [pageUrl, goFile, wantedText, obsPng, previewPng] = process.argv.slice(2);
const wanted = Number(wantedText);

// The plug-in serves packets only once OBS has finished loading: the page connects after that.
const wsPort = Number(new URL(new URL(pageUrl).searchParams.get('ws')).port);
const listening = () =>
  new Promise((done) => {
    const socket = connect(wsPort, '127.0.0.1');
    socket.on('connect', () => { socket.destroy(); done(true); });
    socket.on('error', () => done(false));
  });
for (let tries = 0; !(await listening()); ++tries) {
  if (tries > 1200) throw new Error(`nothing listens on port ${wsPort}`);
  await new Promise((done) => setTimeout(done, 100));
}
const browser = await chromium.launch({
  executablePath: process.env.GHM_CHROMIUM ?? '/usr/bin/chromium',
  args: process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [],
});
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(pageUrl);
  await page.waitForFunction(() => document.getElementById('position-text')?.textContent?.startsWith('connected'), null, { timeout: 60000 });
  writeFileSync(goFile, 'go\n');
  await page.waitForFunction(
    (count) => Number((document.getElementById('position-text')?.textContent ?? '').split(' ')[0]) >= count,
    wanted,
    { timeout: 180000, polling: 20 },
  );
  // The stand-in capture moves to the new packet's picture at its next poll and OBS draws it a
  // frame later; the next message is most of a second away.
  await new Promise((done) => setTimeout(done, 400));
  execFileSync('import', ['-window', 'root', obsPng]);
  await page.screenshot({ path: previewPng });
  console.log(`obs-screenshot: ${await page.textContent('#position-text')}`);
} finally {
  await browser.close();
}
