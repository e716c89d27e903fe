import { describe, expect, it } from 'vitest';
import { createChordTracker } from '../../src/session.js';

// Events as the browser reports them: flags is the set of modifier flags the event carries,
// which is not always the keys that are down.
const flagsOf = (flags) => Object.fromEntries(['ctrl', 'alt', 'shift', 'meta']
  .map((f) => [`${f}Key`, flags.split(' ').includes(f)]));
const down = (code, key, flags) => ({ type: 'keydown', code, key, ...flagsOf(flags) });
const up = (code, key, flags) => ({ type: 'keyup', code, key, ...flagsOf(flags) });
const mouse = (flags) => ({ type: 'mousedown', ...flagsOf(flags) });
const FORGET = 'forget';

// Each step is an event and whether all three are held after it, or FORGET (a blur).
const cases = [
  ['all three flags, as most keyboards report them', [
    [down('ControlLeft', 'Control', 'ctrl'), false],
    [down('AltLeft', 'Alt', 'ctrl alt'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt shift'), true],
    [up('AltLeft', 'Alt', 'ctrl shift'), false],
  ]],
  ['the right-hand keys, AltRight typing AltGraph', [
    [down('ControlRight', 'Control', 'ctrl'), false],
    [down('ShiftRight', 'Shift', 'ctrl shift'), false],
    [down('AltRight', 'AltGraph', 'ctrl shift'), true],
  ]],
  ['us,de switched by Alt+Shift: Shift, last, comes without its flag', [
    [down('ControlLeft', 'Control', 'ctrl'), false],
    [down('AltLeft', 'Alt', 'ctrl alt'), false],
    [down('ShiftLeft', 'Unidentified', 'ctrl alt'), true],
    [mouse('ctrl alt'), true],
    [down('KeyX', 'x', 'ctrl alt'), true],
    [up('KeyX', 'x', 'ctrl alt'), true],
    // The release reports another key than the press did.
    [up('ShiftLeft', 'Shift', 'ctrl alt'), false],
    [mouse('ctrl alt'), false],
  ]],
  ['us,de switched by Alt+Shift: Alt last', [
    [down('ShiftLeft', 'Shift', 'shift'), false],
    [down('ControlLeft', 'Control', 'ctrl shift'), false],
    [down('AltLeft', 'Unidentified', 'ctrl shift'), true],
    [up('AltLeft', 'Alt', 'ctrl shift'), false],
  ]],
  ['Caps Lock as Ctrl, its flag never set', [
    [down('CapsLock', 'Control', ''), false],
    [down('AltLeft', 'Alt', 'alt'), false],
    [down('ShiftLeft', 'Shift', 'alt shift'), true],
    [up('CapsLock', 'CapsLock', 'alt shift'), false],
  ]],
  ['an Alt key typing Meta counts by where it sits', [
    [down('ShiftLeft', 'Shift', 'shift'), false],
    [down('ControlLeft', 'Control', 'ctrl shift'), false],
    [down('AltLeft', 'Meta', 'ctrl shift meta'), true],
  ]],
  ['the Super key typing Meta is no Alt', [
    [down('ControlLeft', 'Control', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl shift'), false],
    [down('MetaLeft', 'Meta', 'ctrl shift meta'), false],
  ]],
  ['a key typing Shift elsewhere on the keyboard', [
    [down('ControlLeft', 'Control', 'ctrl'), false],
    [down('AltLeft', 'Alt', 'ctrl alt'), false],
    [down('IntlBackslash', 'Shift', 'ctrl alt'), true],
    [up('IntlBackslash', 'Unidentified', 'ctrl alt'), false],
  ]],
  ['a key up that was never seen down changes nothing', [
    [down('ShiftLeft', 'Unidentified', ''), false],
    [up('ShiftRight', 'Shift', ''), false],
    [mouse('ctrl alt'), true],
  ]],
  // As the engine reports them under X: each event carries the flags of the keys down before
  // it, so a key's own release still carries its modifier's flag.
  ['the other Shift tapped during the hold', [
    [down('ControlLeft', 'Control', ''), false],
    [down('AltLeft', 'Alt', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [down('ShiftRight', 'Shift', 'ctrl alt shift'), true],
    [up('ShiftRight', 'Shift', 'ctrl alt shift'), true],
    [mouse('ctrl alt shift'), true],
  ]],
  ['the hold passed from the left Ctrl to the right', [
    [down('ControlLeft', 'Control', ''), false],
    [down('AltLeft', 'Alt', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [down('ControlRight', 'Control', 'ctrl alt shift'), true],
    [up('ControlLeft', 'Control', 'ctrl alt shift'), true],
  ]],
  ['the only Shift let go: the flag on its own release holds nothing', [
    [down('ControlLeft', 'Control', ''), false],
    [down('AltLeft', 'Alt', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [up('ShiftLeft', 'Shift', 'ctrl alt shift'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
  ]],
  ['both Shifts let go one after the other: the hold ends at the second release', [
    [down('ControlLeft', 'Control', ''), false],
    [down('AltLeft', 'Alt', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [down('ShiftRight', 'Shift', 'ctrl alt shift'), true],
    [up('ShiftLeft', 'Shift', 'ctrl alt shift'), true],
    [up('ShiftRight', 'Shift', 'ctrl alt shift'), false],
    [mouse('ctrl alt'), false],
  ]],
  ['Alt and Win swapped: the Alt key and the Win key are one pair', [
    [down('ControlLeft', 'Control', ''), false],
    [down('AltLeft', 'Meta', 'ctrl'), false],
    [down('ShiftLeft', 'Shift', 'ctrl meta'), true],
    [down('MetaLeft', 'Alt', 'ctrl shift meta'), true],
    [up('AltLeft', 'Meta', 'ctrl alt shift meta'), true],
    [up('MetaLeft', 'Alt', 'ctrl alt shift'), false],
  ]],
  ['left Ctrl and Alt swapped: each key counts for both', [
    [down('ControlLeft', 'Alt', ''), false],
    [down('AltLeft', 'Control', 'alt'), false],
    [down('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [up('ControlLeft', 'Alt', 'ctrl alt shift'), true],
    [up('AltLeft', 'Control', 'ctrl shift'), false],
  ]],
  ['a Shift released that was never seen down: the Shift seen down still holds', [
    [down('ShiftLeft', 'Shift', ''), false],
    [up('ShiftRight', 'Shift', 'ctrl alt shift'), true],
    [up('ShiftLeft', 'Shift', 'ctrl alt shift'), false],
  ]],
  ['a blur forgets the keys down, not the keys pressed after it', [
    [down('ControlLeft', 'Control', 'ctrl'), false],
    [down('AltLeft', 'Alt', 'ctrl alt'), false],
    [down('ShiftLeft', 'Unidentified', 'ctrl alt'), true],
    FORGET,
    [mouse('ctrl alt'), false],
    [mouse('ctrl alt shift'), true],
    [down('ShiftRight', 'Unidentified', 'ctrl alt'), true],
    [up('ShiftLeft', 'Shift', 'ctrl alt'), true],
    [up('ShiftRight', 'Shift', 'ctrl alt'), false],
  ]],
];

describe('createChordTracker', () => {
  it.each(cases)('%s', (_, steps) => {
    const chord = createChordTracker();
    const seen = steps.map((step) => {
      if (step === FORGET) {
        chord.forget();
        return FORGET;
      }
      return chord.allHeldAfter(step[0]);
    });
    expect(seen).toEqual(steps.map((step) => (step === FORGET ? FORGET : step[1])));
  });

  it('keeps the keys of each tracker apart', () => {
    const first = createChordTracker();
    const second = createChordTracker();
    first.allHeldAfter(down('ShiftLeft', 'Unidentified', ''));
    expect(first.allHeldAfter(mouse('ctrl alt'))).toBe(true);
    expect(second.allHeldAfter(mouse('ctrl alt'))).toBe(false);
  });
});
