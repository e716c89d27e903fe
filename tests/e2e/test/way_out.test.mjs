// The way out of a forced session holds on two monitors under openbox for keyboards as users map
// them (keys pressed by keycode through XTEST, as the keyboard sends them), for a hold in the main
// window, and after the pages' web processes were killed, as the out-of-memory killer does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir, buildProgram, freshHome } from '../lib/program.mjs';
import { delay, monotonicMs, sh, waitFor } from '../lib/run.mjs';
import {
  chordByKeysym, exitCount, holdEnds, holdReleasedEarly, problemWindowsUp, startHold, writeState,
} from '../lib/session.mjs';
import { useDesktop } from '../lib/suite.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const xtestKeys = path.join(buildDir, 'xtest-keys');
const chordKeysProbe = path.join(buildDir, 'src', 'shell', 'gtk', 'chord_keys_probe');
// The main block: the same under the xfree86 and the evdev keycodes.
const CTRL = 37;
const ALT = 64;
const SHIFT = 50;
const CAPS = 66;
// Off the main block, by the evdev keycodes that WebKit names event.code by.
const EVDEV = { RCTRL: 105, RALT: 108, RSHIFT: 62, WIN: 133, XF86_RALT: 113 };
const XFREE86 = { RCTRL: 109, RALT: 113 };
const EVDEV_RULES = ['-rules', 'evdev', '-model', 'pc105'];

let serverKeyboard;
const world = useDesktop('way-out', {
  async build() {
    const exe = await buildProgram();
    await sh('sh', ['-c', `cc -o "${xtestKeys}" "${path.join(here, '..', 'lib', 'xtest-keys.c')}" $(pkg-config --cflags --libs x11 xtst)`],
      { timeout: 120000 });
    await sh('cmake', ['--build', buildDir, '--target', 'chord_keys_probe'], { timeout: 300000 });
    return exe;
  },
  async cleanUp({ screen }) {
    await screen.x(xtestKeys, ['up', String(SHIFT), String(ALT), String(CTRL), String(CAPS), ...Object.values(EVDEV).map(String)],
      { allowFailure: true });
    await screen.keyUp('ctrl+alt+shift').catch(() => {});
    await setKeyboard(screen, []);
  },
});
const { artifacts, work } = world;

// The keyboard the X server started with (the dummy Xorg: xfree86 keycodes), with the settings
// of `args` in place of its own. Options start empty: setxkbmap adds to the last map's otherwise.
async function setKeyboard(screen, args) {
  if (!serverKeyboard) {
    const { stdout } = await screen.x('setxkbmap', ['-query']);
    const field = (name) => (stdout.match(new RegExp(`^${name}:\\s+(\\S+)`, 'm')) || [])[1];
    serverKeyboard = { '-rules': field('rules'), '-model': field('model'), '-layout': field('layout') };
  }
  const settings = { ...serverKeyboard, '-option': '' };
  for (let i = 0; i < args.length; i += 2) settings[args[i]] = args[i + 1];
  await screen.x('setxkbmap', ['-option', '', ...Object.entries(settings).flat()]);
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
  const [left, right] = await problemWindowsUp(screen);
  await screen.click(left.id, 960, 540);
  await waitFor('leetcode-0 active', async () => (await screen.activeWindow()) === Number(left.id), { timeoutMs: 5000 });
  return { home, proc, left, right };
}

const ignoredLines = (proc) => proc.lines.filter((l) => /Emergency exit ignored/.test(l));

test('the judge of a hold finds Ctrl, Alt and Shift by their places under either keycode set, and as the map makes them', async () => {
  const { screen } = world;
  const rows = [
    { keyboard: ['-layout', 'us'], keys: [XFREE86.RCTRL, XFREE86.RALT, EVDEV.RSHIFT], down: true },
    { keyboard: ['-layout', 'de'], keys: [CTRL, XFREE86.RALT, SHIFT], down: true },
    { keyboard: ['-layout', 'us', '-option', 'ctrl:nocaps'], keys: [CAPS, ALT, SHIFT], down: true },
    { keyboard: [...EVDEV_RULES, '-layout', 'us'], keys: [EVDEV.RCTRL, EVDEV.RALT, EVDEV.RSHIFT], down: true },
    { keyboard: [...EVDEV_RULES, '-layout', 'de'], keys: [CTRL, EVDEV.RALT, SHIFT], down: true },
    { keyboard: [...EVDEV_RULES, '-layout', 'us', '-option', 'altwin:swap_alt_win'], keys: [CTRL, ALT, SHIFT], down: true },
    { keyboard: [...EVDEV_RULES, '-layout', 'us', '-option', 'altwin:swap_alt_win'], keys: [CTRL, EVDEV.WIN, SHIFT], down: true },
    // The Win key types Super, no Alt; 113 is no Alt under evdev; two of the three are not a hold.
    { keyboard: [...EVDEV_RULES, '-layout', 'us'], keys: [CTRL, EVDEV.WIN, SHIFT], down: false },
    { keyboard: [...EVDEV_RULES, '-layout', 'us'], keys: [CTRL, EVDEV.XF86_RALT, SHIFT], down: false },
    { keyboard: [...EVDEV_RULES, '-layout', 'us'], keys: [CTRL, ALT], down: false },
  ];
  const probe = async () => JSON.parse((await screen.x(chordKeysProbe, [])).stdout);
  for (const row of rows) {
    const what = `${row.keyboard.join(' ')}, keys ${row.keys.join(' ')}`;
    await setKeyboard(screen, row.keyboard);
    const keys = chordByKeycode(screen, row.keys);
    await keys.down();
    try {
      const seen = await probe();
      assert.equal(seen.down, row.down, `${what}: ${JSON.stringify(seen)}`);
      const evdev = row.keyboard.includes('evdev');
      // The right Ctrl and Alt by their names: numbered by the keycode set.
      assert.ok(seen.ctrl.includes(evdev ? EVDEV.RCTRL : XFREE86.RCTRL), `${what}: ${JSON.stringify(seen)}`);
      assert.ok(seen.alt.includes(evdev ? EVDEV.RALT : XFREE86.RALT), `${what}: ${JSON.stringify(seen)}`);
      assert.equal(seen.alt.includes(XFREE86.RALT), !evdev, `${what}: ${JSON.stringify(seen)}`);
    } finally {
      await keys.up();
    }
    assert.equal((await probe()).down, false, `${what}: released`);
  }
});

// Keyboards as users map them, and the keys labelled Ctrl, Alt and Shift on each. Keys off the
// main block need the evdev keycodes, by which WebKit names them to the page.
const KEYBOARDS = [
  { name: 'nocaps', what: 'Caps Lock made a Ctrl', keyboard: ['-layout', 'us', '-option', 'ctrl:nocaps'],
    holds: [[CAPS, ALT, SHIFT]], releasedEarly: true },
  { name: 'alt-shift-toggle', what: 'two layouts switched with Alt+Shift',
    keyboard: ['-layout', 'us,de', '-option', 'grp:alt_shift_toggle'], holds: [[CTRL, ALT, SHIFT]] },
  { name: 'de', what: 'German, the right Alt an AltGr', keyboard: [...EVDEV_RULES, '-layout', 'de'],
    holds: [[CTRL, EVDEV.RALT, SHIFT]] },
  { name: 'swap-alt-win', what: 'Alt and Win swapped', keyboard: [...EVDEV_RULES, '-layout', 'us', '-option', 'altwin:swap_alt_win'],
    holds: [[CTRL, ALT, SHIFT], [CTRL, EVDEV.WIN, SHIFT]] },
  // A modifier is held while either of its keys is down: key steps 2 s into the hold, by keycode.
  { name: 'right-shift-tapped', what: 'the right Shift tapped 2 s into a hold of the left keys',
    keyboard: [...EVDEV_RULES, '-layout', 'us'], holds: [[CTRL, ALT, SHIFT]],
    steps: [[2000, 'down', EVDEV.RSHIFT], [2300, 'up', EVDEV.RSHIFT]] },
  { name: 'ctrl-passed', what: 'Ctrl passed from the left key to the right 2 s into the hold',
    keyboard: [...EVDEV_RULES, '-layout', 'us'], holds: [[CTRL, ALT, SHIFT]],
    steps: [[2000, 'down', EVDEV.RCTRL], [2300, 'up', CTRL]] },
  { name: 'shift-again', what: 'the only Shift let go 2 s into the hold and pressed again: the hold starts again',
    keyboard: [...EVDEV_RULES, '-layout', 'us'], holds: [[CTRL, ALT, SHIFT]],
    steps: [[2000, 'up', SHIFT], [2300, 'down', SHIFT, 'restarts']], goesOnAt: 11000 },
];

for (const row of KEYBOARDS) {
  test(`${row.what}: a 10 s hold of the keys labelled Ctrl, Alt and Shift ends the session${row.releasedEarly ? ', a 5 s hold changes nothing' : ''}`, async () => {
    const { screen } = world;
    await setKeyboard(screen, row.keyboard);
    for (const [i, codes] of row.holds.entries()) {
      const name = `${row.name}-${i}`;
      const session = await sessionWithUserLeft(name);
      const keys = chordByKeycode(screen, codes);
      if (row.releasedEarly) {
        await holdReleasedEarly(screen, session, keys, path.join(artifacts, `${name}-hold.png`),
          path.join(artifacts, `${name}-released.png`));
      }
      const during = (row.steps ?? []).map(([at, type, code, restarts]) => ({
        at, run: () => screen.x(xtestKeys, [type, String(code)]), restarts: restarts === 'restarts',
      }));
      try {
        await holdEnds(screen, session, keys, path.join(artifacts, `${name}-full.png`),
          { during, goesOnAt: row.goesOnAt });
      } finally {
        for (const [, , code] of row.steps ?? []) await screen.x(xtestKeys, ['up', String(code)]);
      }
      assert.deepEqual(ignoredLines(session.proc), [], `keys ${codes.join(' ')}: ${session.proc.lines.join('\n')}`);
      await session.proc.stop();
    }
  });
}

// The main window brought back during a session: the problem windows take the focus back within a
// second, so keys pressed in the main window go up in a problem window, where its page never sees
// them. The desktop did: the main window's hold ends nothing.
test('a hold pressed in the main window and released in a problem window 1.5 s later ends nothing', async () => {
  const { screen } = world;
  const session = await sessionWithUserLeft('main-window-hold');
  const keys = chordByKeycode(screen, [CTRL, ALT, SHIFT]);
  const before = exitCount(session.home);
  const problemIds = [Number(session.left.id), Number(session.right.id)];

  const second = world.start('main-window-hold-second', session.home);
  await second.exited;
  world.forget(second);
  const main = await waitFor('the main window shown', async () => (await screen.byRole('main'))[0], { timeoutMs: 10000 });

  // The keys go down while the main window has the focus (tried again when a problem window took
  // it back before they were down).
  let pressed;
  await waitFor('the keys pressed in the main window', async () => {
    await screen.activate(main.id);
    await keys.down();
    pressed = monotonicMs();
    if ((await screen.activeWindow()) === Number(main.id)) return true;
    await keys.up();
    await delay(1500);
    return false;
  }, { timeoutMs: 30000, everyMs: 0 });
  await waitFor('a problem window to take the focus back', async () => problemIds.includes(await screen.activeWindow()),
    { timeoutMs: 3000, everyMs: 50 });
  await delay(Math.max(0, 1500 - (monotonicMs() - pressed)));
  await keys.up();
  await screen.screenshot(path.join(artifacts, 'main-window-hold-released.png'));

  // The main window's page reaches 10 s and asks once; the desktop refuses, and the page stops.
  await session.proc.waitForLine(/^out: \[Tallowick\] Emergency exit ignored \(main\): Ctrl\+Alt\+Shift were not held throughout$/,
    15000);
  await delay(Math.max(0, 13000 - (monotonicMs() - pressed)));
  assert.equal(ignoredLines(session.proc).length, 1, session.proc.lines.join('\n'));
  assert.equal((await screen.problemWindows()).length, 2, 'the session goes on');
  assert.equal(exitCount(session.home), before, 'no exit counted');
  assert.ok(!session.proc.lines.some((l) => /Navigation intercept/.test(l)), session.proc.lines.join('\n'));

  // A 10 s hold in a problem window still ends it.
  await screen.click(session.left.id, 960, 540);
  await waitFor('leetcode-0 active', async () => (await screen.activeWindow()) === Number(session.left.id), { timeoutMs: 5000 });
  await holdEnds(screen, session, keys, path.join(artifacts, 'main-window-hold-then-full.png'));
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
  const killed = monotonicMs();
  await waitFor('both problem pages requested again', () => problemLoads() >= loadsBefore + 2,
    { timeoutMs: 8000, everyMs: 100 });
  const reloaded = monotonicMs();
  for (const label of ['leetcode-0', 'leetcode-1']) {
    await session.proc.waitForLine(new RegExp(`^out: \\[Tallowick\\] The page of window ${label} crashed; loading it again\\.$`), 5000);
  }
  assert.equal((await screen.problemWindows()).length, 2, 'the session goes on');
  await screen.screenshot(path.join(artifacts, 'killed-reloaded.png'));
  console.log(`problem pages requested again ${reloaded - killed} ms after the kill`);

  // Pages that die again at once are loaded again only 3 s after their last load, never in a
  // busy loop: killed, loaded again at once, killed again 1 s later, loaded again at 3 s.
  await delay(3500);
  const firstKill = monotonicMs();
  await killWebProcesses();
  await delay(1000);
  await killWebProcesses();
  await delay(500);  // requests of the load just killed have come in by now
  const seen = problemLoads();
  // Loaded again at once after the second kill, they would have come in before `seen`.
  await waitFor('both problem pages requested once more, 3 s after the first kill', () => problemLoads() >= seen + 2,
    { timeoutMs: 10000, everyMs: 50 });
  const again = monotonicMs() - firstKill;
  assert.ok(again >= 2900, `loaded again ${again} ms after the first of two kills`);

  await screen.click(session.left.id, 960, 540);
  await holdEnds(screen, session, keys, path.join(artifacts, 'killed-hold.png'));
});
