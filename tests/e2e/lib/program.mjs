// The program under test: built once with its site root at the fake service, started with a
// HOME of its own each time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { failWaits, sh, startProcess, waitFor } from './run.mjs';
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

const pad = (n) => String(n).padStart(2, '0');

// A time zone (a POSIX rule, which needs no zone files) whose local time at `atMs` is `localTime`
// ("HH:MM" or "HH:MM:SS"). The program takes its local time from TZ, so this sets its clock.
export function timeZoneAt(localTime, atMs = Date.now()) {
  const [h, m = 0, s = 0] = localTime.split(':').map(Number);
  let east = (((h * 3600 + m * 60 + s) - Math.floor(atMs / 1000)) % 86400 + 86400) % 86400;
  if (east > 43200) east -= 86400;
  const west = Math.abs(east);  // POSIX counts hours west of UTC, so the sign is turned round
  return `<E2E>${east > 0 ? '-' : '+'}${Math.floor(west / 3600)}:${pad(Math.floor(west / 60) % 60)}:${pad(west % 60)}`;
}

// The local time the suite's programs live in unless a test sets its own: 03:30 when the file
// starts, the middle of the night the default practice window (09:00-22:00) leaves, so that no
// slot falls due by chance in the hours a file runs. Read once, so that a program started again
// in the same file finds its clock where a user's would be.
export const NIGHT_TIME_ZONE = timeZoneAt('03:30');

// What the program prints when its schedule, not the test, starts a session or a catch-up.
export const SCHEDULED_SESSION = /^(Triggering popup at |\[Startup\] Triggering single missed problem|\[Startup\] \d+ missed problems - showing summary|\[Scheduler\] Triggering rescheduled problem)/;

// `localTime`: the program's local time as it starts (see timeZoneAt). `scheduled`: the test
// wants its schedule to start a session; otherwise one that it starts fails the test at once.
export function startProgram(exe, { home, desktopEnv, logDir, name, args = [], env: extra = {}, localTime, scheduled = false }) {
  const env = { ...desktopEnv, HOME: home, WEBKIT_DISABLE_COMPOSITING_MODE: '1', NO_AT_BRIDGE: '1',
    TZ: localTime ? timeZoneAt(localTime) : NIGHT_TIME_ZONE, ...extra };
  for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
  env.XDG_RUNTIME_DIR = path.join(home, '.runtime');
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  const logFile = fs.createWriteStream(path.join(logDir, `${name}.log`));
  const onLine = (line) => {
    if (scheduled || !SCHEDULED_SESSION.test(line)) return;
    failWaits(new Error(`the program "${name}" started a session the test did not ask for: "${line}" (local time from `
      + `TZ=${env.TZ}; a test that wants a slot to fall due starts the program with { scheduled: true })`));
  };
  const proc = startProcess(exe, args, { env, logFile, onLine });
  proc.home = home;
  proc.waitForLine = (re, timeoutMs = 30000) =>
    waitFor(`a console line ${re}`, () => proc.lines.find((l) => re.test(l)), { timeoutMs });
  return proc;
}
