import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

// Compiled to viewer/build/test/; the repository's samples are three levels up.
const here = dirname(fileURLToPath(import.meta.url));
export const repositoryDir = resolve(here, '../../..');
export const samplesDir = resolve(repositoryDir, 'samples');
