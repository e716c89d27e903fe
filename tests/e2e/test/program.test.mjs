// The whole program on a two-monitor desktop with openbox, driven by real input, against the
// fake service. Outcomes are read where a user or the system would see them: the files in
// HOME, the window manager's view of the windows, and screenshots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SITE_ROOT } from '../lib/service.mjs';
import { autostartPath, freshHome, readJson, settingsPath, statePath } from '../lib/program.mjs';
import { delay, monotonicMs, sh, takeFault, waitFor } from '../lib/run.mjs';
import { problemWindowsUp as windowsUp, writeSettings, writeState } from '../lib/session.mjs';
import { useDesktop } from '../lib/suite.mjs';

const world = useDesktop('program');
const { artifacts, work } = world;

const launch = async (name, home) => world.start(name, home);

async function quit(proc) {
  await proc.stop('SIGKILL');
  world.forget(proc);
  // Its windows leave the desktop with it.
  await waitFor('the desktop to be empty', async () => (await world.screen.clients()).length === 0, { timeoutMs: 15000 });
}

const mainWindow = () => waitFor('the main window', async () => (await world.screen.byRole('main'))[0], { timeoutMs: 60000 });

const problemWindowsUp = () => windowsUp(world.screen);

async function pixel(file, x, y) {
  const { stdout } = await world.screen.x('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)] %[fx:int(255*p{${x},${y}}.g)] %[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
  const [r, g, b] = stdout.trim().split(/\s+/).map(Number);
  return { r, g, b };
}

// The consent wizard painted: a dark page with the teal consent button near its foot.
async function wizardShown(main, name) {
  return waitFor('the consent wizard', async () => {
    const file = await world.screen.screenshot(path.join(artifacts, name));
    if ((await world.screen.regionStats(file, main)).spread < 0.03) return false;
    const button = await pixel(file, main.x + 325, main.y + 700);
    return button.g > button.r + 40 && button.b > button.r;
  }, { timeoutMs: 30000, everyMs: 500 });
}

test('first start: defaults written, launch at login on, the main window shows the consent wizard', async () => {
  await world.service.reset();
  const home = freshHome(work, 'first-start');
  const proc = await launch('first-start', home);
  const main = await mainWindow();
  // The settings file is there by the time the window shows.
  assert.deepEqual(readJson(settingsPath(home)), {
    start_hour: 9, end_hour: 22, problems_per_day: 4, enabled: true, difficulty: 'all', selected_topics: [],
  });
  const entry = await waitFor('the autostart entry', () => fs.existsSync(autostartPath(home))
    && fs.readFileSync(autostartPath(home), 'utf8'));
  assert.match(entry, /^Exec=.*tallowick.* --minimized$/m);
  assert.ok(entry.includes(fs.realpathSync(world.exe)) || entry.includes(world.exe), entry);
  await proc.waitForLine(/\[Autostart\] Enabled launch at login/);

  assert.equal(main.width, 650);
  assert.equal(main.height, 900);
  assert.equal(main.x % 1920, (1920 - 650) / 2, `x ${main.x}`);
  assert.equal(main.y, (1080 - 900) / 2);
  assert.equal(main.frameExtents.replace(/\s/g, ''), '0,0,0,0', 'no frame');
  assert.equal(main.name, '');

  await wizardShown(main, 'first-start.png');
  await quit(proc);
});

test('a user consents, signs in through the sign-in window and reaches the settings view', async () => {
  await world.service.reset();
  // The marker appears a little after the site root loads, as on a page that renders late.
  await world.service.control({ signedIn: true, markerDelayMs: 3000 });
  const home = freshHome(work, 'sign-in');
  const proc = await launch('sign-in', home);
  const main = await mainWindow();
  await wizardShown(main, 'sign-in-wizard.png');
  await world.screen.activate(main.id);
  for (const [x, y] of [[129, 465], [129, 536], [129, 608], [129, 644]]) {
    await world.screen.click(main.id, x, y);
    await delay(200);
  }
  await world.screen.click(main.id, 325, 700);
  await waitFor('consent recorded', () => readJson(statePath(home))?.has_consented === true);
  await world.screen.screenshot(path.join(artifacts, 'sign-in-screen.png'));

  // The sign-in screen's button opens the sign-in window on the site root.
  await waitFor('the sign-in window', async () => {
    if ((await world.screen.byRole('leetcode-login')).length) return true;
    const m = (await world.screen.byRole('main'))[0];
    if (m) await world.screen.click(m.id, 325, 508);
    return false;
  }, { timeoutMs: 30000, everyMs: 2000 });
  const requests = await world.service.requests();
  assert.ok(requests.some((r) => r.method === 'GET' && r.path === '/'), JSON.stringify(requests));
  await waitFor('the sign-in window to close itself', async () => (await world.screen.byRole('leetcode-login')).length === 0,
    { timeoutMs: 30000 });
  const state = await waitFor('the sign-in recorded', () => readJson(statePath(home))?.is_signed_in === true
    && readJson(statePath(home)));
  assert.equal(state.has_consented, true);
  const m = (await world.screen.byRole('main'))[0];
  assert.ok(m, 'the main window stays');
  // The settings view takes the sign-in screen's place: its teal button is gone, the page is not empty.
  await waitFor('the settings view', async () => {
    const shot = await world.screen.screenshot(path.join(artifacts, 'settings-view.png'));
    const where = await pixel(shot, m.x + 325, m.y + 506);
    return !(where.g > where.r + 40) && (await world.screen.regionStats(shot, m)).spread > 0.03;
  }, { timeoutMs: 20000, everyMs: 1000 });
  await quit(proc);
});

test('a pending problem starts a forced session that only an accepted submission ends', async () => {
  await world.service.reset();
  const home = freshHome(work, 'session');
  writeState(home, { pending_problem: true });
  // The main window shows from the start until the page opens the problem: too short a time to
  // be sure to see it on a busy machine, so the 4 s wait is timed from the launch.
  const started = monotonicMs();
  const proc = await launch('session', home);
  const wins = await problemWindowsUp();
  assert.ok(monotonicMs() - started > 4000, 'the show waits 4 s');
  await waitFor('the problem page requested', async () =>
    (await world.service.requests()).some((r) => /^\/problems\/[^/]+\/$/.test(r.path)));
  for (const w of wins) assert.equal(w.name, 'LeetCode - Solve the Problem!');
  // The fake problem page on both: white, with its Submit button at the top left.
  await waitFor('the problem page painted on both monitors', async () => {
    const shot = await world.screen.screenshot(path.join(artifacts, 'problem-windows.png'));
    for (const w of wins) {
      if ((await world.screen.regionStats(shot, { x: w.x + 600, y: w.y + 500, width: 400, height: 300 })).mean < 0.9) return false;
      if ((await world.screen.regionStats(shot, { x: w.x, y: w.y, width: 240, height: 120 })).spread < 0.02) return false;
    }
    return true;
  }, { everyMs: 1000 });

  // They hold the keyboard focus.
  const ids = wins.map((w) => parseInt(w.id, 16));
  await waitFor('a problem window focused', async () =>
    ids.includes(Number((await world.screen.x('xdotool', ['getactivewindow'], { allowFailure: true })).stdout.trim())));

  // The window manager's close and a user's Alt+F4 are refused: the windows stay.
  await world.screen.wmClose(wins[0].id);
  await world.screen.activate(wins[1].id);
  await world.screen.x('xdotool', ['key', 'alt+F4']);
  await delay(2000);
  assert.equal((await world.screen.problemWindows()).length, 2);
  assert.ok((await world.screen.window(wins[0].id)).viewable, 'the closed window is still there');

  // A real click on Submit; the service accepts; about 10 s later the session ends.
  await world.screen.activate(wins[0].id);
  await world.screen.click(wins[0].id, 120, 60);
  const accepted = await waitFor('the submission', async () =>
    (await world.service.requests()).find((r) => r.method === 'POST' && /\/submit\/$/.test(r.path)), { timeoutMs: 20000 });
  assert.ok(accepted);
  const clicked = monotonicMs();
  await waitFor('the problem windows to go', async () => (await world.screen.problemWindows()).length === 0,
    { timeoutMs: 40000 });
  assert.ok(monotonicMs() - clicked > 8000, 'the monitor waits about 10 s after acceptance');
  await waitFor('the main window hidden', async () => (await world.screen.byRole('main')).length === 0);
  const state = await waitFor('the completion recorded', () => {
    const s = readJson(statePath(home));
    return s && s.pending_problem === false && s.last_problem_completed !== null && s;
  });
  assert.equal(state.problem_in_progress, false);
  assert.equal(state.problem_history.length, 1);
  await quit(proc);
});

test('holding Ctrl+Alt+Shift for 10 s in a problem window ends the session and counts one exit', async () => {
  await world.service.reset();
  const home = freshHome(work, 'emergency');
  writeState(home, { pending_problem: true });
  const proc = await launch('emergency', home);
  const wins = await problemWindowsUp();
  // The exit handler reaches the page's document within a few seconds of its load; a hold that
  // starts before it is there is not seen, so hold again until its overlay darkens the window.
  const w = wins[0];
  const file = path.join(artifacts, 'emergency-hold.png');
  let firstPress = null;
  await waitFor('the hold to be seen', async () => {
    await world.screen.activate(w.id);
    await delay(300);
    await world.screen.keyDown('ctrl+alt+shift');
    firstPress ??= monotonicMs();
    await delay(1500);
    await world.screen.screenshot(file);
    const covered = (await world.screen.regionStats(file, { x: w.x + 600, y: w.y + 500, width: 400, height: 300 })).mean < 0.5;
    if (!covered) await world.screen.keyUp('ctrl+alt+shift');
    return covered;
  }, { timeoutMs: 40000, everyMs: 500 });
  try {
    await waitFor('the problem windows to go', async () => (await world.screen.problemWindows()).length === 0,
      { timeoutMs: 30000, everyMs: 500 });
  } finally {
    await world.screen.keyUp('ctrl+alt+shift');
  }
  assert.ok(monotonicMs() - firstPress > 9500, 'the hold takes 10 s');
  const state = await waitFor('the exit counted', () => {
    const s = readJson(statePath(home));
    return s && s.emergency_exit_count === 1 && s;
  });
  assert.equal(state.pending_problem, false);
  assert.equal(state.problem_in_progress, false);
  assert.equal(state.last_problem_completed, null);
  await waitFor('the main window hidden', async () => (await world.screen.byRole('main')).length === 0);
  await quit(proc);
});

test('killed during a session, the program resumes it with a new show when started again', async () => {
  await world.service.reset();
  const home = freshHome(work, 'resume');
  writeState(home, { pending_problem: true });
  const first = await launch('resume-1', home);
  await problemWindowsUp();
  await waitFor('the problem page requested', async () =>
    (await world.service.requests()).some((r) => /^\/problems\/[^/]+\/$/.test(r.path)));
  const before = (await world.service.requests()).filter((r) => /^\/problems\/[^/]+\/$/.test(r.path)).length;
  await quit(first);
  assert.equal(readJson(statePath(home)).pending_problem, true, 'the session is still pending');
  const second = await launch('resume-2', home);
  await problemWindowsUp();
  await waitFor('the problem page loaded again', async () =>
    (await world.service.requests()).filter((r) => /^\/problems\/[^/]+\/$/.test(r.path)).length > before);
  assert.ok(readJson(statePath(home)).problem_history.length >= 1);
  await quit(second);
});

// One hour and three problems leave the schedule nothing to draw: its slots are 10:00, 10:30 and
// 11:00. The program starts at 10:00:01, so its first scheduler check finds the first slot due.
function startAtASlot(name, options) {
  const home = freshHome(work, name);
  writeState(home, {});
  writeSettings(home, { start_hour: 10, end_hour: 11, problems_per_day: 3 });
  return world.start(name, home, { localTime: '10:00:01', ...options });
}

test('a slot falling due starts a session: the page picks a problem and opens it on both monitors', async () => {
  await world.service.reset();
  const proc = startAtASlot('slot-due', { scheduled: true });
  await proc.waitForLine(/Generated schedule for today \(30-min spacing\): \["10:00", "10:30", "11:00"\]/);
  await proc.waitForLine(/Triggering popup at 10:00:\d\d$/);
  await problemWindowsUp();
  const state = readJson(statePath(proc.home));
  assert.equal(state.problem_in_progress, true);
  assert.equal(state.problem_history.length, 1);
  await quit(proc);
});

test('a session the schedule starts while the test did not ask for one stops the test at once', async () => {
  await world.service.reset();
  startAtASlot('slot-unasked');
  await assert.rejects(problemWindowsUp(),
    /the program "slot-unasked" started a session the test did not ask for: "Triggering popup at 10:00:\d\d"/);
  // Every later wait fails the same way until the suite takes the fault.
  await assert.rejects(delay(1), /did not ask for/);
  assert.match(takeFault()?.message ?? '', /did not ask for/);
});

test('a service page in a problem window gets no bridge and no shell operation', async () => {
  await world.service.reset();
  world.service.setProbe(true);
  const home = freshHome(work, 'probe');
  writeState(home, { pending_problem: true, has_consented: false, consent_timestamp: null });
  const proc = await launch('probe', home);
  await problemWindowsUp();
  const report = await waitFor('the probe report', () => world.service.reports[0], { timeoutMs: 30000 });
  assert.equal(report.hasBridge, false, JSON.stringify(report));
  for (const key of ['invoke', 'consent', 'window']) assert.ok(report[key].refused !== undefined, JSON.stringify(report));
  assert.equal(report.dispatch, 'undefined');
  assert.equal(report.ownPages, 'refused');
  // Nothing the probe tried changed anything: no consent, both windows still up.
  assert.equal(readJson(statePath(home)).has_consented, false);
  assert.equal((await world.screen.problemWindows()).length, 2);
  await quit(proc);
});

// The Exec line of a desktop entry, split as the format quotes it (enough for our own entries).
function execArgs(entry) {
  const line = (entry.match(/^Exec=(.*)$/m) || [])[1];
  assert.ok(line, entry);
  return [...line.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)].map((m) => (m[1] ?? m[2]).replace(/\\(.)/g, '$1'));
}

test('installed with cmake --install, the program starts from its prefix and launch at login points there', async () => {
  // A prefix with a blank in it, as install folders often have.
  const prefix = path.join(work, 'prefix with blank');
  fs.rmSync(prefix, { recursive: true, force: true });
  await sh('cmake', ['--install', path.dirname(world.exe), '--prefix', prefix], { timeout: 120000 });
  const installed = path.join(prefix, 'bin', 'tallowick');
  assert.ok(fs.statSync(installed).mode & 0o111, 'an executable');

  // A user who ran the build folder's copy before: the entry names that copy.
  const home = freshHome(work, 'installed');
  fs.mkdirSync(path.dirname(autostartPath(home)), { recursive: true });
  fs.writeFileSync(autostartPath(home), `[Desktop Entry]\nType=Application\nName=Tallowick\nExec="${world.exe}" --minimized\n`);
  const proc = world.start('installed', home, { exe: installed });
  await proc.waitForLine(/\[Autostart\] Enabled launch at login/, 60000);
  const entry = fs.readFileSync(autostartPath(home), 'utf8');
  assert.deepEqual(execArgs(entry), [fs.realpathSync(installed), '--minimized']);
  const check = await sh('desktop-file-validate', [autostartPath(home)], { allowFailure: true });
  assert.equal(`${check.code} ${check.stdout}${check.stderr}`.trim(), '0', 'a valid desktop entry');

  const main = await mainWindow();
  await wizardShown(main, 'installed.png');
  await quit(proc);
});
