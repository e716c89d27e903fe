// One running program per user: a second start hands over to the running one and ends, with or
// without a session bus, and never touches the files the running one works on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { freshHome, readJson, statePath } from '../lib/program.mjs';
import { delay, waitFor } from '../lib/run.mjs';
import { problemWindowsUp, writeState } from '../lib/session.mjs';
import { useDesktop } from '../lib/suite.mjs';

const world = useDesktop('single-instance');
const { artifacts, work } = world;
const start = (...args) => world.start(...args);

// Waits for `proc` to end by itself; answers its exit code.
async function ended(proc, timeoutMs) {
  const done = await Promise.race([proc.exited, delay(timeoutMs).then(() => null)]);
  assert.ok(done, `still running after ${timeoutMs} ms:\n${proc.lines.join('\n')}`);
  world.forget(proc);
  return done.code;
}

const noBus = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };

test('a second start during a session ends at once and leaves the session and its files alone', async () => {
  const { screen, service } = world;
  await service.reset();
  const home = freshHome(work, 'session');
  writeState(home, { pending_problem: true });
  const first = start('first', home);
  await problemWindowsUp(screen);
  // The first program writes the state file itself: its scheduler records each due check, the
  // first about 5 s after its start (after the start-up writes), the next 30 s after the start. Read after
  // the first, the file is the first program's until well past the second starts below.
  await waitFor('the first due check recorded', () => readJson(statePath(home))?.last_scheduler_check);
  const written = fs.statSync(statePath(home));

  const cases = [
    { name: 'second', env: {}, line: /^out: \[Tallowick\] Already running; asked it to show its window\.$/ },
    { name: 'second-no-bus', env: noBus,
      line: /^out: \[Tallowick\] Another Tallowick is running for this user; this start ends\.$/ },
  ];
  for (const c of cases) {
    const second = start(c.name, home, { env: c.env });
    assert.equal(await ended(second, 5000), 0, c.name);
    assert.ok(second.lines.some((l) => c.line.test(l)), `${c.name}:\n${second.lines.join('\n')}`);
    assert.ok(!second.lines.some((l) => /\[Autostart\]|Monitor detection/.test(l)), 'no second core ran');
  }
  // No third window comes, the first keeps both of its windows, and nobody wrote the state file.
  await delay(3000);
  const wins = await screen.problemWindows();
  assert.equal(wins.length, 2);
  assert.equal((await screen.byRole('main')).length <= 1, true);
  assert.equal(first.child.exitCode, null, 'the first runs on');
  const now = fs.statSync(statePath(home));
  assert.deepEqual([now.ino, now.mtimeMs], [written.ino, written.mtimeMs], 'state.json untouched');
  await screen.screenshot(path.join(artifacts, 'after-second-start.png'));
});

test('a second start shows the running program\'s main window; with --minimized it asks for nothing', async () => {
  const { screen, service } = world;
  await service.reset();
  const home = freshHome(work, 'show');
  writeState(home, {});
  start('running', home);
  const main = await waitFor('the main window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000 });
  await screen.wmClose(main.id);
  await waitFor('the main window hidden', async () => (await screen.byRole('main')).length === 0);

  const minimized = start('minimized', home, { args: ['--minimized'] });
  assert.equal(await ended(minimized, 5000), 0);
  await delay(2000);
  assert.equal((await screen.byRole('main')).length, 0, 'still hidden');

  const plain = start('plain', home);
  assert.equal(await ended(plain, 5000), 0);
  await waitFor('the main window shown again', async () => (await screen.byRole('main')).length === 1,
    { timeoutMs: 5000 });
});
