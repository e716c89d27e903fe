// CPU of a forced session on two monitors against the floor: two bare full-screen, always-on-top
// WebKit windows showing the same problem page beside a window with the program's page
// (bench/floor.c --problem). Rounds interleave the two in random order; each measures the whole
// process tree's CPU time over 60 s once both problem windows are up and settled.
// Run: dbus-run-session -- node bench/session_cpu.mjs [ROUNDS]   (root, like the e2e suite; not a test)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop } from '../tests/e2e/lib/desktop.mjs';
import { Screen } from '../tests/e2e/lib/x11.mjs';
import { startService, SITE_ROOT } from '../tests/e2e/lib/service.mjs';
import { buildProgram, startProgram } from '../tests/e2e/lib/program.mjs';
import { delay, sh, startProcess, waitFor } from '../tests/e2e/lib/run.mjs';
import { writeState } from '../tests/e2e/lib/session.mjs';
import { cpuTicks, servePage, TICK, tree } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 12;
const SETTLE_MS = 8000;
const MEASURE_MS = 60000;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tallowick-session-cpu-'));

// CPU of `pid` and its descendants over MEASURE_MS, in % of one core; processes that started or
// ended meanwhile count with the part they used inside the window.
async function cpuPercent(pid) {
  const before = cpuTicks(tree(pid));
  await delay(MEASURE_MS);
  const after = cpuTicks(tree(pid));
  let ticks = 0;
  for (const [p, t] of after) ticks += t - (before.get(p) ?? 0);
  return (ticks / TICK) / (MEASURE_MS / 1000) * 100;
}

const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Values outside 1.5 interquartile ranges of the quartiles.
function outliers(v) {
  const s = [...v].sort((a, b) => a - b);
  const q = (f) => s[Math.floor(f * (s.length - 1))];
  const iqr = q(0.75) - q(0.25);
  return s.filter((x) => x < q(0.25) - 1.5 * iqr || x > q(0.75) + 1.5 * iqr);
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
  const empty = () => waitFor('an empty desktop', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });

  const runs = {
    async floor(n) {
      const home = path.join(work, `floor-${n}`);
      fs.mkdirSync(home, { recursive: true });
      const proc = startProcess(floorExe, [`${page.url}/index.html`, '--problem', `${SITE_ROOT}/problems/two-sum/`],
        { env: { ...env, HOME: home }, stdin: 'pipe' });
      await waitFor('the floor window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000 });
      proc.child.stdin.write('\n');
      return proc;
    },
    async program(n) {
      const home = path.join(work, `program-${n}`);
      fs.mkdirSync(home, { recursive: true });
      writeState(home, { pending_problem: true });
      return startProgram(exe, { home, desktopEnv: env, logDir: work, name: `program-${n}` });
    },
  };
  const results = { floor: [], program: [] };
  try {
    for (let n = 0; n < ROUNDS; n++) {
      const order = Math.random() < 0.5 ? ['floor', 'program'] : ['program', 'floor'];
      for (const kind of order) {
        const proc = await runs[kind](n);
        await waitFor('two full-screen windows', async () => {
          const wins = (await screen.clients()).filter((w) => w.role !== 'main');
          return wins.length === 2 && wins.every((w) => /FULLSCREEN/.test(w.state) && w.width === 1920);
        }, { timeoutMs: 60000 });
        await delay(SETTLE_MS);
        results[kind].push(await cpuPercent(proc.child.pid));
        await proc.stop('SIGKILL');
        await empty();
      }
      console.error(`round ${n + 1}/${ROUNDS}: program ${results.program.at(-1).toFixed(2)} %, floor ${results.floor.at(-1).toFixed(2)} %`);
    }
  } finally {
    page.stop();
    await service.stop();
    await desktop.stop();
  }
  const f = (x) => x.toFixed(2);
  const row = (name, v) => `| ${name} | ${f(Math.min(...v))} | ${f(median(v))} | ${outliers(v).map(f).join(', ') || 'none'} |`;
  console.log(`${ROUNDS} interleaved rounds of ${MEASURE_MS / 1000} s, CPU in % of one core`);
  console.log('| run | min | median | outliers |\n|---|---|---|---|');
  console.log(row('session (two problem windows)', results.program));
  console.log(row('floor (two bare full-screen windows)', results.floor));
  console.log(`ratio of medians: ${(median(results.program) / median(results.floor)).toFixed(2)}x (target ≤ 1.2x)`);
  console.log(`all: program ${results.program.map(f).join(' ')}; floor ${results.floor.map(f).join(' ')}`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
