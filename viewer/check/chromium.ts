// Debian's Chromium, found where the system keeps it; no browser is ever downloaded.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

export function findChromium(given?: string): string {
  const candidates = given ? [given] : process.env.GHM_CHROMIUM ? [process.env.GHM_CHROMIUM] : [];
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) candidates.push(join(dir, name));
  }
  for (const path of candidates) {
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // not this one
    }
  }
  throw new Error('no Chromium found: install Debian\'s chromium package (scripts/setup.sh) or give --chromium PATH');
}

/** Chromium's sandbox cannot start as root; only then is it switched off. */
export function chromiumArgs(): string[] {
  return typeof process.getuid === 'function' && process.getuid() === 0 ? ['--no-sandbox'] : [];
}
