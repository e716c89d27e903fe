// Benchmarks of the real program against the floor of this design (one GTK window with one
// WebKit view showing the same page), side by side in one run on the test desktop:
//   start-up to the page painted, resident memory after 30 s idle, CPU time over 60 s idle,
//   and "show-problem" to both problem windows mapped full screen.
// Run: node bench/bench.mjs [BUILD_DIR]   (needs root for the Xorg dummy desktop; not a test)
import fs from 'node:fs';
import http from 'node:http';
import { execFile } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../tests/e2e/lib/desktop.mjs';
import { Screen } from '../tests/e2e/lib/x11.mjs';
import { startService, SITE_ROOT } from '../tests/e2e/lib/service.mjs';
import { buildProgram, startProgram, statePath } from '../tests/e2e/lib/program.mjs';
import { delay, sh, startProcess, waitFor } from '../tests/e2e/lib/run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tallowick-bench-'));
const IDLE_MEMORY_MS = 30000;
const IDLE_CPU_MS = 60000;
const TICK = 100;  // USER_HZ on Linux

function tree(rootPid) {
  const parents = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(d), ppid);
    } catch { /* gone */ }
  }
  const out = [rootPid];
  for (let i = 0; i < out.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  }
  return out;
}

function memoryKiB(pids) {
  let rss = 0, pss = 0;
  for (const pid of pids) {
    try {
      const roll = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number((roll.match(/^Rss:\s+(\d+)/m) || [0, 0])[1]);
      pss += Number((roll.match(/^Pss:\s+(\d+)/m) || [0, 0])[1]);
    } catch { /* gone */ }
  }
  return { rss, pss };
}

function cpuTicks(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);  // utime, stime
    } catch { /* gone */ }
  }
  return ticks;
}

// Mean brightness (0..1) of a window's pixels, read with xwd (much faster than a PNG screenshot).
async function windowBrightness(env, id) {
  const out = await new Promise((resolve) => {
    execFile('xwd', ['-silent', '-id', id], { env, encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout) =>
      resolve(error ? null : stdout));
  });
  if (!out || out.length < 100) return null;
  const header = out.readUInt32BE(0);
  const colours = out.readUInt32BE(19 * 4);
  const data = out.subarray(header + colours * 12);
  let sum = 0, n = 0;
  for (let i = 0; i + 3 < data.length; i += 4 * 37) {  // a sample of the pixels, 32-bit BGRX
    sum += data[i] + data[i + 1] + data[i + 2];
    n += 3;
  }
  return n ? sum / n / 255 : null;
}

// The page's own first paint: its dark background, neither the black of a window not yet
// drawn nor the white of a web view without a page.
async function painted(screen, role, startedAt) {
  const win = await waitFor(`${role} window`, async () => (await screen.byRole(role))[0], { timeoutMs: 60000, everyMs: 20 });
  await waitFor('the page painted', async () => {
    const b = await windowBrightness(screen.env, win.id);
    return b !== null && b > 0.02 && b < 0.5;
  }, { timeoutMs: 60000, everyMs: 10 });
  return Date.now() - startedAt;
}

async function problemWindowsUp(screen) {
  await waitFor('two full-screen windows', async () => {
    const wins = (await screen.clients()).filter((w) => w.role !== 'main');
    return wins.length >= 2 && wins.every((w) => /FULLSCREEN/.test(w.state) && w.width === 1920);
  }, { timeoutMs: 60000, everyMs: 20 });
  return Date.now();
}

async function idle(pid) {
  await delay(IDLE_MEMORY_MS);
  const memory = memoryKiB(tree(pid));
  const before = cpuTicks(tree(pid));
  await delay(IDLE_CPU_MS);
  const cpuPercent = ((cpuTicks(tree(pid)) - before) / TICK) / (IDLE_CPU_MS / 1000) * 100;
  return { memory, cpuPercent };
}

function freshHome(name, state) {
  const home = path.join(work, name);
  fs.mkdirSync(home, { recursive: true });
  if (state) {
    fs.mkdirSync(path.dirname(statePath(home)), { recursive: true });
    fs.writeFileSync(statePath(home), JSON.stringify(state));
  }
  return home;
}

const baseState = {
  pending_problem: false, is_signed_in: true, last_checked: 1, has_consented: true, consent_timestamp: 1,
  emergency_exit_count: 0, problem_history: [],
};

// The floor reads the same page files over loopback HTTP (WebKit will not run the page's
// module script from file:).
async function servePage(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((req, res) => {
    const rel = path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => server.close() };
}

async function main() {
  const exe = await buildProgram();
  const buildDir = path.dirname(exe);
  await sh('cmake', ['--build', buildDir, '--target', 'tallowick-floor'], { timeout: 600000 });
  const floorExe = path.join(buildDir, 'bench', 'tallowick-floor');
  const desktop = await startDesktop(work);
  const screen = new Screen(desktop.env);
  const service = await startService();
  const page = await servePage(path.join(buildDir, 'page-dist'));
  const env = { ...desktop.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
  const results = {};
  try {
    // The floor.
    {
      const t0 = Date.now();
      const floor = startProcess(floorExe, [`${page.url}/index.html`, '--problem', `${SITE_ROOT}/problems/two-sum/`],
        { env: { ...env, HOME: freshHome('floor') }, stdin: 'pipe' });
      results.floorStart = await painted(screen, 'main', t0);
      Object.assign(results, { floorIdle: await idle(floor.child.pid) });
      const t1 = Date.now();
      floor.child.stdin.write('\n');
      results.floorProblem = (await problemWindowsUp(screen)) - t1;
      await floor.stop('SIGKILL');
    }
    await waitFor('an empty desktop', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });
    // The program, on a user who consented and signed in (the settings view).
    {
      const t0 = Date.now();
      const proc = startProgram(exe, { home: freshHome('program', baseState), desktopEnv: env, logDir: work, name: 'program' });
      results.start = await painted(screen, 'main', t0);
      results.idle = await idle(proc.child.pid);
      await proc.stop('SIGKILL');
    }
    await waitFor('an empty desktop', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });
    // show-problem: a pending problem is shown 4 s after the set-up step, whose autostart line
    // marks its moment on a fresh HOME.
    {
      const proc = startProgram(exe, { home: freshHome('session', { ...baseState, pending_problem: true }), desktopEnv: env,
        logDir: work, name: 'session' });
      await waitFor('the set-up step', () => proc.lines.find((l) => /\[Autostart\]/.test(l)), { timeoutMs: 60000, everyMs: 5 });
      const show = Date.now() + 4000;
      results.problem = (await problemWindowsUp(screen)) - show;
      await proc.stop('SIGKILL');
    }
  } finally {
    page.stop();
    await service.stop();
    await desktop.stop();
  }
  const mib = (k) => (k / 1024).toFixed(0);
  const ratio = (a, b) => (a / b).toFixed(2);
  const rows = [
    ['start-up to page painted (ms)', results.start, results.floorStart, ratio(results.start, results.floorStart), '≤ 1.3x'],
    ['idle memory after 30 s, RSS (MiB)', mib(results.idle.memory.rss), mib(results.floorIdle.memory.rss),
      ratio(results.idle.memory.rss, results.floorIdle.memory.rss), '≤ 1.3x'],
    ['idle memory after 30 s, PSS (MiB)', mib(results.idle.memory.pss), mib(results.floorIdle.memory.pss),
      ratio(results.idle.memory.pss, results.floorIdle.memory.pss), ''],
    ['idle CPU over 60 s (% of one core)', results.idle.cpuPercent.toFixed(2), results.floorIdle.cpuPercent.toFixed(2), '', '< 1 %'],
    ['show-problem to both windows full screen (ms)', results.problem, results.floorProblem, '', '≤ 1500 ms'],
  ];
  console.log('| measure | Tallowick | floor | ratio | target |\n|---|---|---|---|---|');
  for (const r of rows) console.log(`| ${r.join(' | ')} |`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
