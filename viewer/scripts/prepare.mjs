// `npm install <checkout>/viewer` links the folder and runs its prepare script, but installs none
// of its devDependencies there; the library cannot be built without TypeScript. So a checkout
// without its own packages gets them from the lock file first (what one would run by hand), and
// then the library is built into dist/. The protocol document the README links is copied from the
// repository's docs/ beside it, so that the package ships it.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const viewer = join(dirname(fileURLToPath(import.meta.url)), '..');
const npm = process.env.npm_execpath ? [process.execPath, process.env.npm_execpath] : ['npm'];
const tsc = join(viewer, 'node_modules', 'typescript', 'bin', 'tsc');
if (!existsSync(tsc)) {
  console.log('ghm-viewer: installing the build tools from the lock file (npm ci) to build dist/');
  execFileSync(npm[0], [...npm.slice(1), 'ci', '--ignore-scripts', '--no-audit', '--no-fund'], { cwd: viewer, stdio: 'inherit' });
}
execFileSync(process.execPath, [tsc, '-p', 'tsconfig.lib.json'], { cwd: viewer, stdio: 'inherit' });
const protocol = join(viewer, '..', 'docs', 'protocol.md');
if (existsSync(protocol)) copyFileSync(protocol, join(viewer, 'docs', 'protocol.md'));
else if (!existsSync(join(viewer, 'docs', 'protocol.md'))) console.log('ghm-viewer: no ../docs/protocol.md beside the package: the README\'s link to it will not resolve');
