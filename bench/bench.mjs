// Benchmarks of the real program against the floor of this design (bench/floor.cpp: one GTK
// window with one WebKit view showing the same embedded page through the same custom scheme),
// in one run on the test desktop, the two interleaved in a random order each round, each run
// with a fresh HOME and the same environment:
//   start-up to the page painted (compositing off and on), memory after 30 s idle, CPU time over
//   60 s idle, and "show-problem" to both problem windows full screen.
// Run: dbus-run-session -- node bench/bench.mjs   (root for the Xorg dummy desktop; not a test)
// TALLOWICK_BENCH_ROUNDS (default 20) start-up rounds per compositing mode,
// TALLOWICK_BENCH_IDLE_ROUNDS (default 12; 0 for start-up only) idle and show-problem rounds.
import fs from 'node:fs';
import { execFile } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { SITE_ROOT } from '../tests/e2e/lib/service.mjs';
import { delay, sh, startProcess, waitFor } from '../tests/e2e/lib/run.mjs';
import { cpuTicks, environments, median, memoryKiB, shuffled, startBench, TICK, tree } from './lib.mjs';

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tallowick-bench-'));
const rounds = (name, fallback) => (process.env[name] ? Number(process.env[name]) : fallback);
const ROUNDS = rounds('TALLOWICK_BENCH_ROUNDS', 20);
const IDLE_ROUNDS = rounds('TALLOWICK_BENCH_IDLE_ROUNDS', 12);
const IDLE_MEMORY_MS = 30000;
const IDLE_CPU_MS = 60000;
const PROBLEM_URL = `${SITE_ROOT}/problems/two-sum/`;
const environment = environments(work);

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

// The page's own first paint, found by polling the window: its dark background, neither the
// black of a window not yet drawn nor the white of a web view without a page.
async function painted(screen, startedAt) {
  const win = await waitFor('the main window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000, everyMs: 20 });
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

const baseState = {
  pending_problem: false, is_signed_in: true, last_checked: 1, has_consented: true, consent_timestamp: 1,
  emergency_exit_count: 0, problem_history: [],
};

const min = (xs) => Math.min(...xs);
const max = (xs) => Math.max(...xs);

async function main() {
  const { exe, floorExe, desktop, screen, service } = await startBench(work);
  const running = new Set();
  const launch = (name, env) => {
    const proc = name === 'program'
      ? startProcess(exe, [], { env })
      : startProcess(floorExe, ['--problem', PROBLEM_URL], { env, stdin: 'pipe' });
    running.add(proc);
    return proc;
  };
  const end = async (proc) => {
    await proc.stop('SIGKILL');
    running.delete(proc);
  };
  const emptyDesktop = () =>
    waitFor('an empty desktop', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });
  // The program on a user who consented and signed in (the settings view).
  const stateOf = (name, extra = {}) => (name === 'program' ? { ...baseState, ...extra } : null);

  const startup = {};
  const idle = { program: [], floor: [] };
  const problem = { program: [], floor: [] };
  try {
    for (const compositing of [false, true]) {
      const runs = { program: [], floor: [] };
      for (let round = 0; round < ROUNDS; round++) {
        for (const name of shuffled(['program', 'floor'])) {
          const env = environment(desktop.env, { compositing, state: stateOf(name) });
          const t0 = Date.now();
          const proc = launch(name, env);
          runs[name].push(await painted(screen, t0));
          await end(proc);
          await emptyDesktop();
        }
        process.stderr.write(`start-up, compositing ${compositing ? 'on' : 'off'}, round ${round + 1}: ` +
          `program ${runs.program.at(-1)} ms, floor ${runs.floor.at(-1)} ms\n`);
      }
      startup[compositing ? 'on' : 'off'] = runs;
    }

    // Idle: both at once, started in a random order, measured over the same minute and a half.
    for (let round = 0; round < IDLE_ROUNDS; round++) {
      const procs = {};
      for (const name of shuffled(['program', 'floor'])) {
        procs[name] = launch(name, environment(desktop.env, { state: stateOf(name) }));
      }
      await waitFor('both main windows', async () => (await screen.byRole('main')).length === 2, { timeoutMs: 60000 });
      await delay(IDLE_MEMORY_MS);
      const before = {};
      for (const name in procs) {
        const pids = tree(procs[name].child.pid);
        idle[name].push({ memory: memoryKiB(pids) });
        before[name] = cpuTicks(pids);
      }
      await delay(IDLE_CPU_MS);
      for (const name in procs) {
        const ticks = cpuTicks(tree(procs[name].child.pid)) - before[name];
        idle[name].at(-1).cpuPercent = (ticks / TICK) / (IDLE_CPU_MS / 1000) * 100;
        await end(procs[name]);
      }
      await emptyDesktop();
      process.stderr.write(`idle round ${round + 1}: program ${(idle.program.at(-1).memory.rss / 1024).toFixed(0)} MiB, ` +
        `floor ${(idle.floor.at(-1).memory.rss / 1024).toFixed(0)} MiB\n`);
    }

    // show-problem: the program shows a pending problem 4 s after the set-up step, whose
    // autostart line marks its moment on a fresh HOME; the floor opens its windows on a line of
    // standard input once its page is painted.
    for (let round = 0; round < IDLE_ROUNDS; round++) {
      for (const name of shuffled(['program', 'floor'])) {
        const env = environment(desktop.env, { state: stateOf(name, { pending_problem: true }) });
        const t0 = Date.now();
        const proc = launch(name, env);
        let shown;
        if (name === 'program') {
          await waitFor('the set-up step', () => proc.lines.find((l) => /\[Autostart\]/.test(l)), { timeoutMs: 60000, everyMs: 5 });
          shown = Date.now() + 4000;
        } else {
          await painted(screen, t0);
          shown = Date.now();
          proc.child.stdin.write('\n');
        }
        problem[name].push((await problemWindowsUp(screen)) - shown);
        await end(proc);
        await emptyDesktop();
      }
      process.stderr.write(`show-problem round ${round + 1}: program ${problem.program.at(-1)} ms, ` +
        `floor ${problem.floor.at(-1)} ms\n`);
    }
  } finally {
    for (const proc of running) await proc.stop('SIGKILL');
    await service.stop();
    await desktop.stop();
  }

  const ms = (x) => `${Math.round(x)}`;
  const out = [];
  out.push(`Start-up to the page painted, ${ROUNDS} rounds per mode (ms; stalled: over twice the floor's median)`);
  out.push('');
  out.push('| compositing | Tallowick min / median / max | floor min / median / max | median of per-round ratios | stalled (Tallowick, floor) |');
  out.push('|---|---|---|---|---|');
  for (const mode of ['off', 'on']) {
    const { program: p, floor: f } = startup[mode];
    const limit = 2 * median(f);
    const ratios = p.map((x, i) => x / f[i]);
    out.push(`| ${mode} | ${ms(min(p))} / ${ms(median(p))} / ${ms(max(p))} | ${ms(min(f))} / ${ms(median(f))} / ${ms(max(f))} | ` +
      `${median(ratios).toFixed(2)} | ${p.filter((x) => x > limit).length}, ${f.filter((x) => x > limit).length} |`);
  }
  const mib = (k) => (k / 1024).toFixed(0);
  const row = (what, p, f, format, withRatio) => {
    const ratio = withRatio ? median(p.map((x, i) => x / f[i])).toFixed(2) : '';
    return `| ${what} | ${format(min(p))} / ${format(median(p))} / ${format(max(p))} | ` +
      `${format(min(f))} / ${format(median(f))} / ${format(max(f))} | ${ratio} |`;
  };
  if (IDLE_ROUNDS > 0) {
    out.push('');
    out.push(`Idle and show-problem, ${IDLE_ROUNDS} rounds (compositing off)`);
    out.push('');
    out.push('| measure | Tallowick min / median / max | floor min / median / max | median of per-round ratios |');
    out.push('|---|---|---|---|');
    out.push(row('memory after 30 s idle, all processes, RSS (MiB)', idle.program.map((r) => r.memory.rss),
      idle.floor.map((r) => r.memory.rss), mib, true));
    out.push(row('memory after 30 s idle, PSS (MiB)', idle.program.map((r) => r.memory.pss),
      idle.floor.map((r) => r.memory.pss), mib, true));
    out.push(row('CPU over 60 s idle (% of one core)', idle.program.map((r) => r.cpuPercent),
      idle.floor.map((r) => r.cpuPercent), (x) => x.toFixed(2), false));
    out.push(row('"show-problem" to both problem windows full screen (ms)', problem.program, problem.floor, ms, false));
  }
  console.log(out.join('\n'));
  console.log(`\nraw: ${JSON.stringify({ startup, idle, problem })}`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
