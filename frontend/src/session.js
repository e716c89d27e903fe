import { invoke } from './bridge/index.js';
import { selectProblem } from './selectProblem.js';

export const EMERGENCY_HOLD_MS = 10000;
export const EMERGENCY_TICK_MS = 100;
// The native side's answer to "emergency_exit" when the desktop saw one of the keys go up during
// the hold (src/commands/window_commands.cpp): the hold is over, not to be retried.
export const EMERGENCY_EXIT_REFUSED = 'Emergency exit refused: Ctrl+Alt+Shift were not held throughout';

/** Keys that would let the user slip out of a session window. */
export function isEscapeKey(event) {
  const { key } = event;
  return key === 'Escape' || key === 'F11' || key === 'Meta'
    || (event.altKey && (key === 'Tab' || key === 'F4'))
    || (event.ctrlKey && key === 'Escape');
}

// Which of the three a key is: where it sits, and (a remapped key) what it types; a key can be
// two, as a left Ctrl that types Alt. Not "Meta": the Super key types that too, and an Alt key
// typing it is known by its code.
const MODIFIER_OF_CODE = {
  ControlLeft: 'ctrlKey', ControlRight: 'ctrlKey', AltLeft: 'altKey', AltRight: 'altKey',
  ShiftLeft: 'shiftKey', ShiftRight: 'shiftKey',
};
const MODIFIER_OF_KEY = { Control: 'ctrlKey', Alt: 'altKey', Shift: 'shiftKey' };
const FLAGS = ['ctrlKey', 'altKey', 'shiftKey'];

const modifiersOf = (event) => FLAGS.filter(
  (flag) => MODIFIER_OF_CODE[event.code] === flag || MODIFIER_OF_KEY[event.key] === flag,
);

/**
 * Follows Ctrl, Alt and Shift through the user's key events. The page script
 * emergency_exit.js keeps its own copy of this rule.
 */
export function createChordTracker() {
  // The modifier keys down, by code, with the modifiers each counts for: a layout switch changes
  // the key a release reports.
  const keysDown = new Map();
  return {
    /**
     * Takes each key or pointer event once, in order. Each of the three is held while a key of
     * it is down, or by its flag: that carries a key pressed before the page had the focus, and
     * the key that switches the layout (Alt+Shift) comes without it. On a key's own release the
     * flag still shows the state before it, so there only another key of that modifier still
     * down holds.
     */
    allHeldAfter(event) {
      let released = [];
      if (event.type === 'keydown') {
        const modifiers = modifiersOf(event);
        if (modifiers.length > 0) keysDown.set(event.code, modifiers);
      } else if (event.type === 'keyup') {
        released = [...(keysDown.get(event.code) ?? []), ...modifiersOf(event)];
        keysDown.delete(event.code);
      }
      const down = [...keysDown.values()].flat();
      return FLAGS.every((flag) => (event[flag] && !released.includes(flag)) || down.includes(flag));
    },
    /** For a window that lost the focus: the releases of the keys down go elsewhere. */
    forget() {
      keysDown.clear();
    },
  };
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
