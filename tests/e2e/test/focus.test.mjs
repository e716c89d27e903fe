// One forced session on two monitors, under openbox and under GNOME's mutter: the focus stays in
// the problem window the user works in and comes back from another program; a hold of
// Ctrl+Alt+Shift ends the session only when it lasted the whole 10 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { freshHome } from '../lib/program.mjs';
import { delay, monotonicMs, startProcess, waitFor } from '../lib/run.mjs';
import {
  chordByKeysym, exitCount, holdEnds, holdReleasedEarly, problemWindowsUp, startHold, writeState,
} from '../lib/session.mjs';
import { useDesktop } from '../lib/suite.mjs';

const world = useDesktop('focus', { cleanUp: ({ screen }) => screen.keyUp('ctrl+alt+shift').catch(() => {}) });
const { artifacts, work } = world;

// Samples the active window every 100 ms for `ms`; answers the ids seen that are not `id`.
async function othersActiveDuring(id, ms) {
  const { screen } = world;
  const others = new Set();
  const until = monotonicMs() + ms;
  while (monotonicMs() < until) {
    const active = await screen.activeWindow();
    if (active !== id) others.add(active);
    await delay(100);
  }
  return [...others];
}

for (const wm of ['openbox', 'mutter']) {
  test(`${wm}: the focus stays where the user works, and only a full hold exits`, async () => {
    const { desktop, screen, service } = world;
    await desktop.useWindowManager(wm);
    await service.reset();
    service.setTyping(true);
    const home = freshHome(work, wm);
    writeState(home, { pending_problem: true });
    const proc = world.start(wm, home);
    const [left, right] = await problemWindowsUp(screen);
    const leftId = Number(left.id);
    const rightId = Number(right.id);

    // A click into the left monitor's window: it stays the active one, and typing lands there.
    await screen.click(left.id, 960, 540);
    await waitFor('leetcode-0 active', async () => (await screen.activeWindow()) === leftId, { timeoutMs: 5000 });
    assert.deepEqual(await othersActiveDuring(leftId, 5000), [], 'no other window took the focus within 5 s');
    await screen.x('xdotool', ['type', '--delay', '60', 'left side']);
    await waitFor('the typed text in the left page', () => service.typed.some((t) => t.text === 'left side'),
      { timeoutMs: 10000 });
    assert.ok(service.typed.every((t) => t.x === 0), `typed only into the left window: ${JSON.stringify(service.typed)}`);
    await screen.screenshot(path.join(artifacts, `${wm}-typed.png`));

    // Another program takes the focus: the window the user was in takes it back within 2 s.
    const other = startProcess('xclock', ['-geometry', '300x300+2200+200'], { env: desktop.env });
    try {
      const clock = await waitFor('the other program', async () =>
        (await screen.clients()).find((w) => /xclock/i.test(w.wmClass)), { timeoutMs: 10000 });
      await screen.activate(clock.id);
      const taken = monotonicMs();
      await waitFor('a problem window active again', async () => (await screen.activeWindow()) === leftId,
        { timeoutMs: 2000, everyMs: 50 });
      const back = monotonicMs() - taken;
      assert.ok(back <= 2000, `back after ${back} ms`);
      assert.deepEqual((await othersActiveDuring(leftId, 2000)).filter((id) => id === rightId), []);
    } finally {
      await other.stop();
    }

    // A 5 s hold, released in the window it started in: the session goes on, nothing counted.
    const before = exitCount(home);
    const holdShot = path.join(artifacts, `${wm}-hold.png`);
    const keys = chordByKeysym(screen);
    await holdReleasedEarly(screen, { home, left }, keys, holdShot, path.join(artifacts, `${wm}-released.png`));
    assert.ok(!proc.lines.some((l) => /emergency exit/i.test(l)), proc.lines.join('\n'));

    // A hold started here and released in the other window is no full hold either, though this
    // page never sees the release. The focus goes there by a click (mutter), or where a click
    // with the three keys held is no focus click (openbox), as a taskbar or pager moves it.
    await startHold(screen, left, holdShot);
    await screen.click(right.id, 960, 540);
    const onRight = async () => (await screen.activeWindow()) === rightId;
    if (!(await waitFor('leetcode-1 active', onRight, { timeoutMs: 2000 }).catch(() => false))) {
      await screen.activate(right.id);
      await waitFor('leetcode-1 active', onRight, { timeoutMs: 5000 });
    }
    await screen.keyUp('ctrl+alt+shift');
    await proc.waitForLine(/Emergency exit ignored \(leetcode-0\)/, 15000);
    assert.equal((await screen.problemWindows()).length, 2, 'the session goes on');
    assert.equal(exitCount(home), before, 'no exit counted');

    // A 10 s hold in the window the user is back in ends it and counts one.
    await screen.click(left.id, 960, 540);
    await waitFor('leetcode-0 active', async () => (await screen.activeWindow()) === leftId, { timeoutMs: 5000 });
    await holdEnds(screen, { home, left }, keys, holdShot);
  });
}
