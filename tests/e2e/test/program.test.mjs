// The whole program on a two-monitor desktop with openbox, driven by real input, against the
// fake service. Outcomes are read where a user or the system would see them: the files in
// HOME, the window manager's view of the windows, and screenshots.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../lib/desktop.mjs';
import { Screen } from '../lib/x11.mjs';
import { startService, SITE_ROOT } from '../lib/service.mjs';
import {
  autostartPath, buildProgram, freshHome, readJson, settingsPath, startProgram, statePath,
} from '../lib/program.mjs';
import { delay, waitFor } from '../lib/run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, '..', 'artifacts');
const work = path.join(artifacts, 'work');

let exe;
let desktop;
let screen;
let service;
const running = new Set();

before(async () => {
  fs.rmSync(artifacts, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  exe = await buildProgram();
  desktop = await startDesktop(work);
  screen = new Screen(desktop.env);
  service = await startService();
}, { timeout: 1500000 });

after(async () => {
  for (const p of running) await p.stop('SIGKILL');
  await service?.stop();
  await desktop?.stop();
});

async function launch(name, home) {
  const proc = startProgram(exe, { home, desktopEnv: desktop.env, logDir: artifacts, name });
  running.add(proc);
  return proc;
}

async function quit(proc) {
  await proc.stop('SIGKILL');
  running.delete(proc);
  // Its windows leave the desktop with it.
  await waitFor('the desktop to be empty', async () => (await screen.clients()).length === 0, { timeoutMs: 15000 });
}

const mainWindow = () => waitFor('the main window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000 });

// A state file of a user who consented and signed in, with the given changes.
function writeState(home, change) {
  const state = {
    pending_problem: false, is_signed_in: true, last_checked: 1700000000, has_consented: true,
    consent_timestamp: 1700000000, emergency_exit_count: 0, problem_history: [], rescheduled_problem: false,
    last_problem_completed: null, last_scheduler_check: null, problem_in_progress: false, ...change,
  };
  fs.mkdirSync(path.dirname(statePath(home)), { recursive: true });
  fs.writeFileSync(statePath(home), JSON.stringify(state, null, 2));
}

// Both monitors covered by a full-screen, always-on-top problem window.
async function problemWindowsUp() {
  return waitFor('full-screen problem windows on both monitors', async () => {
    const wins = (await screen.problemWindows()).sort((a, b) => a.x - b.x);
    if (wins.length !== 2) return false;
    const ok = wins.every((w) => /_NET_WM_STATE_FULLSCREEN/.test(w.state) && /_NET_WM_STATE_ABOVE/.test(w.state)
      && w.width === 1920 && w.height === 1080 && w.y === 0);
    return ok && wins[0].x === 0 && wins[1].x === 1920 ? wins : false;
  }, { timeoutMs: 60000 });
}

async function pixel(file, x, y) {
  const { stdout } = await screen.x('convert', [file, '-format', `%[fx:int(255*p{${x},${y}}.r)] %[fx:int(255*p{${x},${y}}.g)] %[fx:int(255*p{${x},${y}}.b)]`, 'info:']);
  const [r, g, b] = stdout.trim().split(/\s+/).map(Number);
  return { r, g, b };
}

test('first start: defaults written, launch at login on, the main window shows the consent wizard', async () => {
  await service.reset();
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
  assert.ok(entry.includes(fs.realpathSync(exe)) || entry.includes(exe), entry);
  await proc.waitForLine(/\[Autostart\] Enabled launch at login/);

  assert.equal(main.width, 650);
  assert.equal(main.height, 900);
  assert.equal(main.x % 1920, (1920 - 650) / 2, `x ${main.x}`);
  assert.equal(main.y, (1080 - 900) / 2);
  assert.equal(main.frameExtents.replace(/\s/g, ''), '0,0,0,0', 'no frame');
  assert.equal(main.name, '');

  // The wizard: a dark page with the teal consent button near its foot.
  const shot = await waitFor('the page painted', async () => {
    const file = await screen.screenshot(path.join(artifacts, 'first-start.png'));
    const stats = await screen.regionStats(file, main);
    return stats.spread > 0.03 ? file : false;
  }, { timeoutMs: 30000, everyMs: 1000 });
  const button = await pixel(shot, main.x + 325, main.y + 700);
  assert.ok(button.g > button.r + 40 && button.b > button.r, `consent button colour ${JSON.stringify(button)}`);
  await quit(proc);
});

test('a user consents, signs in through the sign-in window and reaches the settings view', async () => {
  await service.reset();
  // The marker appears a little after the site root loads, as on a page that renders late.
  await service.control({ signedIn: true, markerDelayMs: 3000 });
  const home = freshHome(work, 'sign-in');
  const proc = await launch('sign-in', home);
  const main = await mainWindow();
  await delay(1500);  // the wizard's first paint
  await screen.activate(main.id);
  for (const [x, y] of [[129, 465], [129, 536], [129, 608], [129, 644]]) await screen.click(main.id, x, y);
  await screen.click(main.id, 325, 700);
  await waitFor('consent recorded', () => readJson(statePath(home))?.has_consented === true);
  await screen.screenshot(path.join(artifacts, 'sign-in-screen.png'));

  // The sign-in screen's button opens the sign-in window on the site root.
  await waitFor('the sign-in window', async () => {
    if ((await screen.byRole('leetcode-login')).length) return true;
    const m = (await screen.byRole('main'))[0];
    if (m) await screen.click(m.id, 325, 480);
    return false;
  }, { timeoutMs: 30000, everyMs: 2000 });
  const requests = await service.requests();
  assert.ok(requests.some((r) => r.method === 'GET' && r.path === '/'), JSON.stringify(requests));
  await waitFor('the sign-in window to close itself', async () => (await screen.byRole('leetcode-login')).length === 0,
    { timeoutMs: 30000 });
  const state = await waitFor('the sign-in recorded', () => readJson(statePath(home))?.is_signed_in === true
    && readJson(statePath(home)));
  assert.equal(state.has_consented, true);
  const shot = await screen.screenshot(path.join(artifacts, 'settings-view.png'));
  const m = (await screen.byRole('main'))[0];
  assert.ok(m, 'the main window stays');
  assert.ok((await screen.regionStats(shot, m)).spread > 0.03);
  await quit(proc);
});

test('a pending problem starts a forced session that only an accepted submission ends', async () => {
  await service.reset();
  const home = freshHome(work, 'session');
  writeState(home, { pending_problem: true });
  const proc = await launch('session', home);
  await mainWindow();
  const started = Date.now();
  const wins = await problemWindowsUp();
  assert.ok(Date.now() - started > 2000, 'the show waits about 4 s');
  const shot = await screen.screenshot(path.join(artifacts, 'problem-windows.png'));
  for (const w of wins) {
    assert.equal(w.name, 'LeetCode - Solve the Problem!');
    // The fake problem page: white, with its Submit button at the top left.
    assert.ok((await screen.regionStats(shot, { x: w.x + 600, y: w.y + 500, width: 400, height: 300 })).mean > 0.9);
  }
  const requests = await service.requests();
  assert.ok(requests.some((r) => /^\/problems\/[^/]+\/$/.test(r.path)), JSON.stringify(requests));

  // The window manager's close is refused: the window stays.
  await screen.wmClose(wins[0].id);
  await delay(2000);
  assert.equal((await screen.problemWindows()).length, 2);
  assert.ok((await screen.window(wins[0].id)).viewable, 'the closed window is still there');

  // A real click on Submit; the service accepts; about 10 s later the session ends.
  await screen.activate(wins[0].id);
  await screen.click(wins[0].id, 120, 60);
  const accepted = await waitFor('the submission', async () =>
    (await service.requests()).find((r) => r.method === 'POST' && /\/submit\/$/.test(r.path)), { timeoutMs: 20000 });
  assert.ok(accepted);
  const clicked = Date.now();
  await waitFor('the problem windows to go', async () => (await screen.problemWindows()).length === 0,
    { timeoutMs: 40000 });
  assert.ok(Date.now() - clicked > 8000, 'the monitor waits about 10 s after acceptance');
  await waitFor('the main window hidden', async () => (await screen.byRole('main')).length === 0);
  const state = await waitFor('the completion recorded', () => {
    const s = readJson(statePath(home));
    return s && s.pending_problem === false && s.last_problem_completed !== null && s;
  });
  assert.equal(state.problem_in_progress, false);
  assert.equal(state.problem_history.length, 1);
  await quit(proc);
});

test('holding Ctrl+Alt+Shift for 10 s in a problem window ends the session and counts one exit', async () => {
  await service.reset();
  const home = freshHome(work, 'emergency');
  writeState(home, { pending_problem: true });
  const proc = await launch('emergency', home);
  const wins = await problemWindowsUp();
  await delay(2500);  // the exit handler is evaluated 1 s after the window opens
  await screen.activate(wins[0].id);
  await screen.keyDown('ctrl+alt+shift');
  try {
    await waitFor('the problem windows to go', async () => (await screen.problemWindows()).length === 0,
      { timeoutMs: 30000, everyMs: 500 });
  } finally {
    await screen.keyUp('ctrl+alt+shift');
  }
  const state = await waitFor('the exit counted', () => {
    const s = readJson(statePath(home));
    return s && s.emergency_exit_count === 1 && s;
  });
  assert.equal(state.pending_problem, false);
  assert.equal(state.problem_in_progress, false);
  assert.equal(state.last_problem_completed, null);
  await waitFor('the main window hidden', async () => (await screen.byRole('main')).length === 0);
  await quit(proc);
});

test('killed during a session, the program resumes it with a new show when started again', async () => {
  await service.reset();
  const home = freshHome(work, 'resume');
  writeState(home, { pending_problem: true });
  const first = await launch('resume-1', home);
  await problemWindowsUp();
  const before = (await service.requests()).filter((r) => /^\/problems\/[^/]+\/$/.test(r.path)).length;
  await quit(first);
  assert.equal(readJson(statePath(home)).pending_problem, true, 'the session is still pending');
  const second = await launch('resume-2', home);
  await problemWindowsUp();
  const afterCount = (await service.requests()).filter((r) => /^\/problems\/[^/]+\/$/.test(r.path)).length;
  assert.ok(afterCount > before, 'the problem page was loaded again');
  assert.ok(readJson(statePath(home)).problem_history.length >= 1);
  await quit(second);
});

test('a service page in a problem window gets no bridge and no shell operation', async () => {
  await service.reset();
  service.setProbe(true);
  const home = freshHome(work, 'probe');
  writeState(home, { pending_problem: true, has_consented: false, consent_timestamp: null });
  const proc = await launch('probe', home);
  await problemWindowsUp();
  const report = await waitFor('the probe report', () => service.reports[0], { timeoutMs: 30000 });
  assert.equal(report.hasBridge, false, JSON.stringify(report));
  for (const key of ['invoke', 'consent', 'window']) assert.ok(report[key].refused !== undefined, JSON.stringify(report));
  assert.equal(report.dispatch, 'undefined');
  assert.equal(report.ownPages, 'refused');
  // Nothing the probe tried changed anything: no consent, both windows still up.
  assert.equal(readJson(statePath(home)).has_consented, false);
  assert.equal((await screen.problemWindows()).length, 2);
  await quit(proc);
});
