// Builds the page into a fresh folder and only then puts it in place of dist,
// so that a reader of dist (the embedder, the browser tests) never sees it
// half written, even when two build folders rebuild the page at once.
import { rename, rm } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const root = fileURLToPath(new URL('.', import.meta.url));
const dist = `${root}dist`;
// Scratch folders live in node_modules, which git ignores.
const fresh = `${root}node_modules/.page-build-${process.pid}`;
const old = `${root}node_modules/.page-old-${process.pid}`;

async function moveAside() {
  await rm(old, { recursive: true, force: true });
  await rename(dist, old).catch((error) => { if (error.code !== 'ENOENT') throw error; });
}

try {
  await build({ root, logLevel: 'warn', build: { outDir: fresh, emptyOutDir: true } });
  for (let attempt = 0; ; attempt++) {
    await moveAside();
    try {
      await rename(fresh, dist);
      break;
    } catch (error) {
      // Another build put its dist in place between our two renames.
      if (!['ENOTEMPTY', 'EEXIST'].includes(error.code) || attempt === 5) throw error;
    }
  }
} finally {
  await rm(fresh, { recursive: true, force: true });
  await rm(old, { recursive: true, force: true });
}
