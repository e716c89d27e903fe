// A forced session on the test desktop: the state file that starts one, the two problem windows
// as the window manager shows them, and an emergency-exit hold as a user makes it.
import fs from 'node:fs';
import path from 'node:path';
import { statePath } from './program.mjs';
import { delay, waitFor } from './run.mjs';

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
    pressed = Date.now();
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
