// One test file's world: the program built for the fake service, one two-monitor desktop and the
// service, shared by the file's tests; every program a test starts is gone before the next test.
import { after, afterEach, before } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from './desktop.mjs';
import { Screen } from './x11.mjs';
import { startService } from './service.mjs';
import { buildProgram, startProgram } from './program.mjs';
import { takeFault, waitFor } from './run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// `name`: the file's folder under tests/e2e/artifacts (screenshots, console logs). `build` makes
// the program (the plain build for the fake service by default). `cleanUp` runs after each test,
// before its programs are stopped.
export function useDesktop(name, { build = buildProgram, cleanUp } = {}) {
  const artifacts = path.resolve(here, '..', 'artifacts', name);
  const work = path.join(artifacts, 'work');
  const running = new Set();
  const world = {
    artifacts,
    work,
    exe: null,
    desktop: null,
    screen: null,
    service: null,
    // Starts the program (or another build of it, `exe`); `options` as startProgram's (args, env,
    // localTime, scheduled).
    start(procName, home, { exe = world.exe, ...options } = {}) {
      return world.track(startProgram(exe, { home, desktopEnv: world.desktop.env, logDir: artifacts, name: procName, ...options }));
    },
    // Any other process of the test: stopped after the test like the programs.
    track(proc) {
      running.add(proc);
      return proc;
    },
    // A program that ended by itself is no longer stopped after the test.
    forget(proc) { running.delete(proc); },
  };

  before(async () => {
    fs.rmSync(artifacts, { recursive: true, force: true });
    fs.mkdirSync(work, { recursive: true });
    world.exe = await build(world);
    world.desktop = await startDesktop(work);
    world.screen = new Screen(world.desktop.env);
    world.service = await startService();
  }, { timeout: 1500000 });

  after(async () => {
    for (const p of running) await p.stop('SIGKILL');
    await world.service?.stop();
    await world.desktop?.stop();
  });

  afterEach(async () => {
    // Taken first, so that the clean-up's own waits run, and again once the programs are gone, so
    // that none is left for the next test; a test that ended before any wait saw it still fails.
    let fault = takeFault();
    await cleanUp?.(world);
    for (const p of running) await p.stop('SIGKILL');
    running.clear();
    fault ??= takeFault();
    await waitFor('the desktop to be empty', async () => (await world.screen.clients()).length === 0, { timeoutMs: 15000 })
      .catch(() => {});
    if (fault) throw fault;
  });

  return world;
}
