import { invoke } from './bridge/index.js';
import { selectProblem } from './selectProblem.js';

export const EMERGENCY_HOLD_MS = 10000;
export const EMERGENCY_TICK_MS = 100;

/** Keys that would let the user slip out of a session window. */
export function isEscapeKey(event) {
  const { key } = event;
  return key === 'Escape' || key === 'F11' || key === 'Meta'
    || (event.altKey && (key === 'Tab' || key === 'F4'))
    || (event.ctrlKey && key === 'Escape');
}

export function holdsEmergencyChord(event) {
  return event.ctrlKey && event.altKey && event.shiftKey;
}

/**
 * Picks, records and opens the session's problem, each call after the last;
 * failures are logged and the flow goes on.
 */
export async function showProblem(enterSession) {
  let settings;
  let haveSettings = false;
  try {
    settings = await invoke('get_settings');
    haveSettings = true;
  } catch {
    // Without settings every problem is allowed.
  }
  const problem = haveSettings
    ? await selectProblem(settings?.difficulty, settings?.selected_topics)
    : await selectProblem();

  try {
    await invoke('record_problem_shown', { problemId: problem.id });
  } catch (error) {
    console.error('Failed to record problem:', error);
  }

  enterSession();

  try {
    await invoke('open_leetcode_window', { url: problem.url });
    await invoke('hide_main_window');
  } catch (error) {
    console.error('Failed to open LeetCode window:', error);
  }
}
