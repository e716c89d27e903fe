// The way out of a forced session holds on two monitors under openbox for keyboards as users map
// them (keys pressed by keycode through XTEST, as the keyboard sends them) and after the pages'
// web processes were killed, as the out-of-memory killer does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, buildProgram, freshHome } from '../lib/program.mjs';
import { delay, sh, waitFor } from '../lib/run.mjs';
import {
  chordByKeysym, holdEnds, holdReleasedEarly, problemWindowsUp, startHold, writeState,
} from '../lib/session.mjs';
import { useDesktop } from '../lib/suite.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const xtestKeys = path.join(buildDir, 'xtest-keys');
const CTRL = 37;
const ALT = 64;
const SHIFT = 50;
const CAPS = 66;

const world = useDesktop('way-out', {
  async build() {
    const exe = await buildProgram();
    await sh('sh', ['-c', `cc -o "${xtestKeys}" "${path.join(here, '..', 'lib', 'xtest-keys.c')}" $(pkg-config --cflags --libs x11 xtst)`],
      { timeout: 120000 });
    return exe;
  },
  async cleanUp({ screen }) {
    await screen.x(xtestKeys, ['up', String(SHIFT), String(ALT), String(CTRL), String(CAPS)], { allowFailure: true });
    await screen.keyUp('ctrl+alt+shift').catch(() => {});
    await setKeyboard(screen, ['-layout', 'us', '-option', '']);
  },
});
const { artifacts, work } = world;

async function setKeyboard(screen, args) {
  // An empty -option first clears the options the last map had; setxkbmap adds to them otherwise.
  await screen.x('setxkbmap', ['-option', '', ...args]);
}

// Three keys by keycode, pressed in order and released the other way round.
const chordByKeycode = (screen, codes) => ({
  down: () => screen.x(xtestKeys, ['down', ...codes.map(String)]),
  up: () => screen.x(xtestKeys, ['up', ...[...codes].reverse().map(String)]),
});

// A session on both monitors with the user in the left one.
async function sessionWithUserLeft(name) {
  const { screen, service } = world;
  await service.reset();
  const home = freshHome(work, name);
  writeState(home, { pending_problem: true });
  const proc = world.start(name, home);
  const [left] = await problemWindowsUp(screen);
  await screen.click(left.id, 960, 540);
  await waitFor('leetcode-0 active', async () => (await screen.activeWindow()) === Number(left.id), { timeoutMs: 5000 });
  return { home, proc, left };
}

test('Caps Lock made a Ctrl: a 5 s hold changes nothing, a 10 s hold ends the session', async () => {
  const { screen } = world;
  await setKeyboard(screen, ['-layout', 'us', '-option', 'ctrl:nocaps']);
  const session = await sessionWithUserLeft('nocaps');
  const keys = chordByKeycode(screen, [CAPS, ALT, SHIFT]);

  await holdReleasedEarly(screen, session, keys, path.join(artifacts, 'nocaps-hold.png'),
    path.join(artifacts, 'nocaps-released.png'));

  await holdEnds(screen, session, keys, path.join(artifacts, 'nocaps-full.png'));
  assert.ok(!session.proc.lines.some((l) => /Emergency exit ignored/.test(l)), session.proc.lines.join('\n'));
});

test('two layouts switched with Alt+Shift: a 10 s hold of Ctrl, Alt, Shift ends the session', async () => {
  const { screen } = world;
  await setKeyboard(screen, ['-layout', 'us,de', '-option', 'grp:alt_shift_toggle']);
  const session = await sessionWithUserLeft('alt-shift-toggle');
  await holdEnds(screen, session, chordByKeycode(screen, [CTRL, ALT, SHIFT]), path.join(artifacts, 'alt-shift-toggle.png'));
});

test('the web processes killed: both problem pages load again, and a hold still ends the session', async () => {
  const { screen, service } = world;
  const session = await sessionWithUserLeft('web-process-killed');
  const problemLoads = () => service.paths.filter((p) => /^\/problems\/[^/]+\/$/.test(p)).length;
  // The scripts are in the pages before the kill: a hold is seen.
  const keys = chordByKeysym(screen);
  await startHold(screen, session.left, path.join(artifacts, 'killed-before.png'), keys);
  await keys.up();

  const group = String(session.proc.child.pid);
  const killWebProcesses = async () => {
    const { stdout } = await sh('pgrep', ['-g', group, '-f', 'WebKitWebProcess']);
    const pids = stdout.split(/\s+/).filter(Boolean);
    assert.ok(pids.length >= 2, `web processes: ${pids}`);
    await sh('kill', ['-KILL', ...pids]);
  };

  const loadsBefore = problemLoads();
  await killWebProcesses();
  const killed = Date.now();
  await waitFor('both problem pages requested again', () => problemLoads() >= loadsBefore + 2,
    { timeoutMs: 8000, everyMs: 100 });
  const reloaded = Date.now();
  for (const label of ['leetcode-0', 'leetcode-1']) {
    await session.proc.waitForLine(new RegExp(`^out: \\[Tallowick\\] The page of window ${label} crashed; loading it again\\.$`), 5000);
  }
  assert.equal((await screen.problemWindows()).length, 2, 'the session goes on');
  await screen.screenshot(path.join(artifacts, 'killed-reloaded.png'));
  console.log(`problem pages requested again ${reloaded - killed} ms after the kill`);

  // Pages that die again at once are loaded again only 3 s after their last load, never in a
  // busy loop: killed, loaded again at once, killed again 1 s later, loaded again at 3 s.
  await delay(3500);
  const firstKill = Date.now();
  await killWebProcesses();
  await delay(1000);
  await killWebProcesses();
  await delay(500);  // requests of the load just killed have come in by now
  const seen = problemLoads();
  // Loaded again at once after the second kill, they would have come in before `seen`.
  await waitFor('both problem pages requested once more, 3 s after the first kill', () => problemLoads() >= seen + 2,
    { timeoutMs: 10000, everyMs: 50 });
  const again = Date.now() - firstKill;
  assert.ok(again >= 2900, `loaded again ${again} ms after the first of two kills`);

  await screen.click(session.left.id, 960, 540);
  await holdEnds(screen, session, keys, path.join(artifacts, 'killed-hold.png'));
});
