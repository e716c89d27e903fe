// What the benchmarks share: a process and its descendants as /proc shows them, their memory and
// CPU time, the contenders' environments, and small statistics.
import fs from 'node:fs';
import path from 'node:path';
import { startDesktop } from '../tests/e2e/lib/desktop.mjs';
import { Screen } from '../tests/e2e/lib/x11.mjs';
import { startService } from '../tests/e2e/lib/service.mjs';
import { buildProgram, NIGHT_TIME_ZONE, statePath } from '../tests/e2e/lib/program.mjs';
import { sh } from '../tests/e2e/lib/run.mjs';

export const TICK = 100;  // USER_HZ on Linux

// The program built for the fake service, the floor from the same build folder (it links the page
// table the program embeds), the two-monitor desktop and the service.
export async function startBench(work) {
  const exe = await buildProgram();
  const buildDir = path.dirname(exe);
  await sh('cmake', ['--build', buildDir, '--target', 'tallowick-floor'], { timeout: 600000 });
  const floorExe = path.join(buildDir, 'bench', 'tallowick-floor');
  const desktop = await startDesktop(work);
  const screen = new Screen(desktop.env);
  const service = await startService();
  return { exe, floorExe, desktop, screen, service };
}

export function tree(rootPid) {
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

export function memoryKiB(pids) {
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

export function cpuTicks(pids) {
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

// One environment for both contenders: a fresh HOME under `work`, no XDG folders of the caller's,
// the state file `state` when given, and the tests' night-time clock, so that no slot of the
// default schedule starts a session in the middle of a measurement.
export function environments(work) {
  let homes = 0;
  return (desktopEnv, { compositing = false, state = null } = {}) => {
    const home = path.join(work, `home-${++homes}`);
    fs.mkdirSync(home, { recursive: true });
    if (state) {
      fs.mkdirSync(path.dirname(statePath(home)), { recursive: true });
      fs.writeFileSync(statePath(home), JSON.stringify(state));
    }
    const env = { ...desktopEnv, HOME: home, NO_AT_BRIDGE: '1', TZ: NIGHT_TIME_ZONE };
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
      'WEBKIT_DISABLE_COMPOSITING_MODE']) delete env[k];
    if (!compositing) env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    env.XDG_RUNTIME_DIR = path.join(home, '.runtime');
    fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    return env;
  };
}

export function shuffled(list) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
