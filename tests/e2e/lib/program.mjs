// The program under test: built once with its site root at the fake service, started with a
// HOME of its own each time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sh, startProcess, waitFor } from './run.mjs';
import { SITE_ROOT } from './service.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
const mainBuild = path.resolve(process.env.TALLOWICK_BUILD_DIR || path.join(repoRoot, 'build'));
export const buildDir = path.join(mainBuild, 'e2e');

const pageDist = path.join(buildDir, 'page-dist');

// A page build of its own, outside the source tree's frontend/dist (which the other builds
// write with the real site root).
async function buildPage() {
  const frontend = path.join(repoRoot, 'frontend');
  await sh(path.join(frontend, 'node_modules', '.bin', 'vite'), ['build', '--outDir', pageDist, '--emptyOutDir', '--logLevel', 'warn'],
    { cwd: frontend, env: { ...process.env, TALLOWICK_SITE_ROOT: SITE_ROOT }, timeout: 300000 });
}

// The program embedding the page files of `dist`.
async function buildWithPage(dist) {
  const jobs = String(Math.max(1, Math.min(4, os.cpus().length)));
  await sh('cmake', ['-S', repoRoot, '-B', buildDir, '-G', 'Ninja', `-DTALLOWICK_SITE_ROOT=${SITE_ROOT}`,
    `-DTALLOWICK_PAGE_DIST=${dist}`], { timeout: 300000 });
  await sh('cmake', ['--build', buildDir, '-j', jobs, '--target', 'tallowick'], { timeout: 1200000 });
  return path.join(buildDir, 'tallowick');
}

export async function buildProgram() {
  await buildPage();
  return buildWithPage(pageDist);
}

// The program with a page of the test's own: the usual page build, then `change(dir)` on a
// copy of it. Same build folder (only the embedded pages are rebuilt), its own executable name.
export async function buildProgramWithPage(name, change) {
  await buildPage();
  const dist = path.join(buildDir, `page-dist-${name}`);
  fs.rmSync(dist, { recursive: true, force: true });
  fs.cpSync(pageDist, dist, { recursive: true });
  await change(dist);
  const exe = path.join(buildDir, `tallowick-${name}`);
  fs.copyFileSync(await buildWithPage(dist), exe);
  fs.chmodSync(exe, 0o755);
  return exe;
}

export function freshHome(root, name) {
  const home = path.join(root, name);
  fs.rmSync(home, { recursive: true, force: true });
  fs.mkdirSync(home, { recursive: true });
  return home;
}

export const configDir = (home) => path.join(home, '.config', 'tallowick');
export const statePath = (home) => path.join(configDir(home), 'state.json');
export const settingsPath = (home) => path.join(configDir(home), 'settings.json');
export const autostartPath = (home) => path.join(home, '.config', 'autostart', 'tallowick.desktop');

export function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

export function startProgram(exe, { home, desktopEnv, logDir, name, args = [], env: extra = {} }) {
  const env = { ...desktopEnv, HOME: home, WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1', ...extra };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
  env.XDG_RUNTIME_DIR = path.join(home, '.runtime');
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const logFile = fs.createWriteStream(path.join(logDir, `${name}.log`));
  const proc = startProcess(exe, args, { env, logFile });
  proc.home = home;
  proc.waitForLine = (re, timeoutMs = 30000) =>
    waitFor(`a console line ${re}`, () => proc.lines.find((l) => re.test(l)), { timeoutMs });
  return proc;
}
