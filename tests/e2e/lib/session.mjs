// A forced session on the test desktop: the state and settings files that start one, the two
// problem windows as the window manager shows them, and an emergency-exit hold as a user makes it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { readJson, settingsPath, statePath } from './program.mjs';
import { delay, monotonicMs, waitFor } from './run.mjs';

// A state file of a user who consented and signed in, with the given changes.
export function writeState(home, change) {
  const state = {
    pending_problem: false, is_signed_in: true, last_checked: 1700000000, has_consented: true,
    consent_timestamp: 1700000000, emergency_exit_count: 0, problem_history: [], rescheduled_problem: false,
    last_problem_completed: null, last_scheduler_check: null, problem_in_progress: false, ...change,
  };
  fs.mkdirSync(path.dirname(statePath(home)), { recursive: true });
  fs.writeFileSync(statePath(home), JSON.stringify(state, null, 2));
}

// A settings file with the defaults and the given changes.
export function writeSettings(home, change) {
  const settings = {
    start_hour: 9, end_hour: 22, problems_per_day: 4, enabled: true, difficulty: 'all', selected_topics: [], ...change,
  };
  fs.mkdirSync(path.dirname(settingsPath(home)), { recursive: true });
  fs.writeFileSync(settingsPath(home), JSON.stringify(settings, null, 2));
}

// Both monitors covered by a full-screen, always-on-top problem window; left one first.
export async function problemWindowsUp(screen) {
  return waitFor('full-screen problem windows on both monitors', async () => {
    const wins = (await screen.problemWindows()).sort((a, b) => a.x - b.x);
    if (wins.length !== 2) return false;
    const ok = wins.every((w) => /_NET_WM_STATE_FULLSCREEN/.test(w.state) && /_NET_WM_STATE_ABOVE/.test(w.state)
      && w.width === 1920 && w.height === 1080 && w.y === 0);
    return ok && wins[0].x === 0 && wins[1].x === 1920 ? wins : false;
  }, { timeoutMs: 60000 });
}

// Whether the emergency-exit overlay darkens the middle of window `w` in a fresh screenshot.
export async function overlayShown(screen, w, file) {
  await screen.screenshot(file);
  return (await screen.regionStats(file, { x: w.x + 600, y: w.y + 500, width: 400, height: 300 })).mean < 0.5;
}

// Ctrl+Alt+Shift as xdotool presses them (by keysym).
export const chordByKeysym = (screen) => ({
  down: () => screen.keyDown('ctrl+alt+shift'),
  up: () => screen.keyUp('ctrl+alt+shift'),
});

// Presses the three keys (`keys`: down and up) in the active window `w` and keeps them down once
// its overlay shows (the exit handler reaches a page a few seconds after its load: a hold before
// that is not seen, so it is tried again). Answers when the keys went down for the hold that was
// seen.
export async function startHold(screen, w, file, keys = chordByKeysym(screen)) {
  let pressed;
  await waitFor('the hold to be seen', async () => {
    await keys.down();
    pressed = monotonicMs();
    await delay(1500);
    const shown = await overlayShown(screen, w, file);
    if (!shown) {
      await keys.up();
      await delay(300);
    }
    return shown;
  }, { timeoutMs: 40000, everyMs: 500 });
  return pressed;
}

export const exitCount = (home) => readJson(statePath(home))?.emergency_exit_count;

// A 5 s hold released in the window it started in: the session goes on, nothing is counted, and
// the overlay went with the release.
export async function holdReleasedEarly(screen, { home, left }, keys, holdFile, releasedFile) {
  const before = exitCount(home);
  const pressed = await startHold(screen, left, holdFile, keys);
  await delay(Math.max(0, 5000 - (monotonicMs() - pressed)));
  await keys.up();
  await delay(7000);
  assert.equal((await screen.problemWindows()).length, 2, 'the session goes on');
  assert.equal(exitCount(home), before, 'no exit counted');
  assert.equal(await overlayShown(screen, left, releasedFile), false, 'the overlay went with the release');
}

// A full hold in the active window `left` ends the session and counts one exit. `during`: key
// steps made while the keys are down, each { at: ms after the press, run, restarts }; a step that
// restarts the hold (a key of the three pressed again) moves the 10 s on to it, and then the
// session must still go on at `goesOnAt` ms after the first press. With steps, the session must
// end within 13 s of the (re)start.
export async function holdEnds(screen, { home, left }, keys, file, { during = [], goesOnAt } = {}) {
  const before = exitCount(home);
  const pressed = await startHold(screen, left, file, keys);
  let from = pressed;
  try {
    for (const step of during) {
      await delay(Math.max(0, pressed + step.at - monotonicMs()));
      await step.run();
      if (step.restarts) from = monotonicMs();
    }
    if (goesOnAt !== undefined) {
      await delay(Math.max(0, pressed + goesOnAt - monotonicMs()));
      assert.equal((await screen.problemWindows()).length, 2, `the session goes on ${goesOnAt} ms after the first press`);
    }
    await waitFor('the problem windows to go', async () => (await screen.problemWindows()).length === 0,
      { timeoutMs: 30000, everyMs: 500 });
  } finally {
    await keys.up();
  }
  const took = monotonicMs() - from;
  assert.ok(took > 9500, `the hold took 10 s (${took} ms)`);
  if (during.length > 0) assert.ok(took < 13000, `the session ended ${took} ms after the hold began`);
  await waitFor('the exit counted', () => exitCount(home) === before + 1);
}
