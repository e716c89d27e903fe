// CPU of a forced session on two monitors against the floor: the floor's page window plus two bare
// full-screen, always-on-top WebKit windows on the same problem page (bench/floor.cpp --problem).
// The two contenders alternate in a random order each round, each with a fresh HOME and the same
// environment; a run measures its whole process tree's CPU time over 60 s once both problem
// windows are full screen and have settled.
// Run: dbus-run-session -- node bench/session_cpu.mjs [ROUNDS]   (root, like the e2e suite; not a test)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SITE_ROOT } from '../tests/e2e/lib/service.mjs';
import { delay, startProcess, waitFor } from '../tests/e2e/lib/run.mjs';
import { cpuTicks, environments, median, shuffled, startBench, TICK, tree } from './lib.mjs';

const ROUNDS = Number(process.argv[2]) || 12;
const SETTLE_MS = 8000;
const MEASURE_MS = 60000;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tallowick-session-cpu-'));
const environment = environments(work);

// A user who consented and signed in, with a problem pending: the session resumes at start.
const sessionState = {
  pending_problem: true, is_signed_in: true, last_checked: 1, has_consented: true, consent_timestamp: 1,
  emergency_exit_count: 0, problem_history: [],
};

// Values beyond 1.5 interquartile ranges of the quartiles.
function outliers(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (f) => s[Math.floor(f * (s.length - 1))];
  const iqr = q(0.75) - q(0.25);
  return s.filter((x) => x < q(0.25) - 1.5 * iqr || x > q(0.75) + 1.5 * iqr);
}

async function main() {
  const { exe, floorExe, desktop, screen, service } = await startBench(work);
  const launch = async (name) => {
    if (name === 'program') return startProcess(exe, [], { env: environment(desktop.env, { state: sessionState }) });
    const floor = startProcess(floorExe, ['--problem', `${SITE_ROOT}/problems/two-sum/`],
      { env: environment(desktop.env), stdin: 'pipe' });
    await waitFor('the floor window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000 });
    floor.child.stdin.write('\n');
    return floor;
  };
  const results = { program: [], floor: [] };
  const running = new Set();
  try {
    for (let round = 0; round < ROUNDS; round++) {
      for (const name of shuffled(['program', 'floor'])) {
        const proc = await launch(name);
        running.add(proc);
        await waitFor('two full-screen problem windows', async () => {
          const wins = (await screen.clients()).filter((w) => w.role !== 'main');
          return wins.length === 2 && wins.every((w) => /FULLSCREEN/.test(w.state) && w.width === 1920);
        }, { timeoutMs: 60000 });
        await delay(SETTLE_MS);
        const before = cpuTicks(tree(proc.child.pid));
        await delay(MEASURE_MS);
        const ticks = cpuTicks(tree(proc.child.pid)) - before;
        results[name].push((ticks / TICK) / (MEASURE_MS / 1000) * 100);
        await proc.stop('SIGKILL');
        running.delete(proc);
        await waitFor('an empty desktop', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });
      }
      process.stderr.write(`round ${round + 1}/${ROUNDS}: program ${results.program.at(-1).toFixed(2)} %, ` +
        `floor ${results.floor.at(-1).toFixed(2)} %\n`);
    }
  } finally {
    for (const proc of running) await proc.stop('SIGKILL');
    await service.stop();
    await desktop.stop();
  }
  const f = (x) => x.toFixed(2);
  const row = (what, xs) => `| ${what} | ${f(Math.min(...xs))} | ${f(median(xs))} | ${outliers(xs).map(f).join(', ') || 'none'} |`;
  console.log(`${ROUNDS} rounds, each contender once a round in a random order; CPU over ${MEASURE_MS / 1000} s, % of one core`);
  console.log('');
  console.log('| run | min | median | outliers |');
  console.log('|---|---|---|---|');
  console.log(row('session, two problem windows', results.program));
  console.log(row('floor, two bare full-screen windows', results.floor));
  console.log('');
  console.log(`ratio of the medians: ${(median(results.program) / median(results.floor)).toFixed(2)} (target ≤ 1.2)`);
  console.log(`program: ${results.program.map(f).join(' ')}`);
  console.log(`floor: ${results.floor.map(f).join(' ')}`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
