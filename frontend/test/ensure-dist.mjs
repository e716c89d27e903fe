// The browser suite runs on the built page: build it when it is missing or
// older than its sources.
import { execFileSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const mtime = (path) => { try { return statSync(path).mtimeMs; } catch { return -1; } };
const newest = (dir) => readdirSync(dir, { withFileTypes: true }).reduce((t, e) => {
  const path = join(dir, e.name);
  return Math.max(t, e.isDirectory() ? newest(path) : mtime(path));
}, 0);

const built = mtime(join(root, 'dist', 'index.html'));
const sources = Math.max(newest(join(root, 'src')), mtime(join(root, 'index.html')),
  mtime(join(root, 'vite.config.js')), mtime(join(root, 'build.mjs')));
if (built < sources) {
  console.log('Building the page for the browser tests');
  execFileSync('npm', ['run', '--silent', 'build'], { cwd: root, stdio: 'inherit' });
}
