import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openTab, useServiceAndBrowser } from './harness.mjs';

const EXIT = { url: 'tallow-wick://emergency-exit', reason: 'anchorClick' };

const env = useServiceAndBrowser();

// A problem page with both problem-window scripts, evaluated as the injector does.
async function problemTab() {
  const tab = await openTab(env.browser, `${env.service.base}/problems/two-sum/`, { fresh: true });
  await tab.inject('submissionMonitor');
  await tab.inject('emergencyExit');
  // The page's own key listener, to show that keys reach it unchanged.
  await tab.run(() => {
    window.__pageKeys = [];
    document.addEventListener('keydown', (e) => window.__pageKeys.push([e.key, e.defaultPrevented]));
  });
  return tab;
}

const overlay = (tab) => tab.run(() => {
  const all = document.querySelectorAll('#__emergency-exit-overlay');
  const fill = document.getElementById('__emergency-progress');
  const percent = document.getElementById('__emergency-percent');
  return {
    count: all.length,
    last: all.length > 0 && document.body.lastElementChild === all[0],
    width: fill ? fill.style.width : null,
    percent: percent ? percent.textContent : null,
  };
});

const hold = async (tab, keys) => {
  for (const key of keys) await tab.page.keyboard.down(key);
};

async function release(tab, keys) {
  for (const key of keys) await tab.page.keyboard.up(key);
}

// Raw input through CDP, for keyboards Playwright does not model: a key is [code, key], and
// the flags the event carries are named apart from the key, as the system reports them.
const FLAG_BITS = { alt: 1, ctrl: 2, meta: 4, shift: 8 };
const bits = (flags) => flags.split(' ').filter(Boolean).reduce((all, f) => all | FLAG_BITS[f], 0);
const KEY_CODES = {
  ControlLeft: 17, ControlRight: 17, AltLeft: 18, AltRight: 18, ShiftLeft: 16, ShiftRight: 16, CapsLock: 20,
  MetaLeft: 91, KeyA: 65, KeyX: 88,
};
const CTRL = ['ControlLeft', 'Control'];
const X = ['KeyX', 'x'];

function rawKey(tab, type, [code, key], flags, { repeat = false } = {}) {
  return tab.cdp.send('Input.dispatchKeyEvent', {
    type: type === 'keydown' ? 'rawKeyDown' : 'keyUp',
    code, key, modifiers: bits(flags), windowsVirtualKeyCode: KEY_CODES[code] ?? 0, autoRepeat: repeat,
  });
}

// Away from the page's buttons, and under the overlay while a hold runs.
async function rawPointer(tab, type, flags) {
  const at = { x: 600, y: 400, modifiers: bits(flags) };
  if (type !== 'wheel') {
    await tab.cdp.send('Input.dispatchMouseEvent', {
      type: type === 'mousedown' ? 'mousePressed' : 'mouseReleased', ...at, button: 'left', clickCount: 1,
    });
    return;
  }
  // A wheel event reaches the page after the command returns: wait until a listener behind
  // the script's has seen it.
  const seen = () => tab.run(() => {
    if (window.__wheels === undefined) {
      window.__wheels = 0;
      window.addEventListener('wheel', () => { window.__wheels += 1; }, { passive: true });
    }
    return window.__wheels;
  });
  const before = await seen();
  await tab.cdp.send('Input.dispatchMouseEvent', { type: 'mouseWheel', ...at, deltaX: 0, deltaY: 40 });
  await tab.waitFor(async () => (await seen()) > before, 'the wheel event');
}

// A trusted blur and focus: another tab comes to the front and goes again. Headless Chromium
// keeps every page focused unless told not to.
async function leaveAndComeBack(tab) {
  await tab.cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  const focused = () => tab.run(() => document.hasFocus());
  const other = await tab.page.context().newPage();
  try {
    await other.bringToFront();
    await tab.waitFor(async () => !(await focused()), 'the page to lose the focus');
  } finally {
    await other.close();
  }
  await tab.page.bringToFront();
  await tab.waitFor(async () => await focused(), 'the focus back');
}

describe('holding Ctrl+Alt+Shift', () => {
  test('installs once and leaves only its guard', async () => {
    const tab = await openTab(env.browser, `${env.service.base}/problems/two-sum/`, { fresh: true });
    const before = await tab.run(() => Object.getOwnPropertyNames(window));
    for (let i = 0; i < 3; i++) assert.equal(await tab.inject('emergencyExit'), undefined);
    const added = (await tab.run(() => Object.getOwnPropertyNames(window))).filter((n) => !before.includes(n));
    assert.deepEqual(added, ['__emergencyExitActive']);
    await tab.settle();
    assert.deepEqual(tab.lines(), ['[Tallowick] Emergency exit handler active']);

    // Three evaluations, one listener: one overlay and, after 10 s, one signal.
    await hold(tab, ['Control', 'Alt', 'Shift']);
    assert.equal((await overlay(tab)).count, 1);
    await tab.clock.runFor(15000);
    await tab.settle();
    assert.deepEqual(tab.signals, [EXIT]);
    assert.equal((await overlay(tab)).count, 1);
  });

  test('the overlay: ids, texts, sizes and colours', async () => {
    const tab = await problemTab();
    await hold(tab, ['Shift', 'Control', 'Alt']);
    const look = await tab.run(() => {
      const outer = document.getElementById('__emergency-exit-overlay');
      const box = outer.firstElementChild;
      const [heading, hint, track, percent] = box.children;
      const fill = track.firstElementChild;
      const css = (el, ...props) => {
        const s = getComputedStyle(el);
        return Object.fromEntries(props.map((p) => [p, s.getPropertyValue(p)]));
      };
      return {
        outer: css(outer, 'position', 'top', 'left', 'right', 'bottom', 'background-color', 'display',
          'align-items', 'justify-content', 'z-index'),
        box: css(box, 'padding-top', 'background-color', 'border-top-width', 'border-top-style',
          'border-top-color', 'border-radius', 'box-shadow'),
        heading: [heading.tagName, heading.textContent, css(heading, 'color', 'font-size', 'margin-bottom')],
        hint: [hint.tagName, hint.textContent, css(hint, 'color', 'margin-bottom')],
        track: css(track, 'width', 'height', 'background-color', 'border-radius', 'overflow'),
        fill: [fill.id, css(fill, 'height', 'background-image', 'transition'), fill.style.width],
        percent: [percent.id, percent.textContent, css(percent, 'color', 'font-size', 'font-weight', 'margin-top')],
        covers: outer.getBoundingClientRect().width === innerWidth && outer.getBoundingClientRect().height === innerHeight,
        trackCentred: Math.abs(track.getBoundingClientRect().left + 150 - innerWidth / 2) < 1,
      };
    });
    assert.deepEqual(look, {
      outer: {
        position: 'fixed', top: '0px', left: '0px', right: '0px', bottom: '0px',
        'background-color': 'rgba(0, 0, 0, 0.9)', display: 'flex', 'align-items': 'center',
        'justify-content': 'center', 'z-index': '999999',
      },
      box: {
        'padding-top': '32px', 'background-color': 'rgb(30, 30, 46)', 'border-top-width': '2px',
        'border-top-style': 'solid', 'border-top-color': 'rgb(255, 55, 95)', 'border-radius': '16px',
        'box-shadow': 'rgba(255, 55, 95, 0.4) 0px 0px 40px 0px',
      },
      heading: ['H3', 'Emergency Exit', { color: 'rgb(224, 224, 224)', 'font-size': '24px', 'margin-bottom': '16px' }],
      hint: ['P', 'Keep holding Ctrl+Alt+Shift...', { color: 'rgb(170, 170, 170)', 'margin-bottom': '16px' }],
      track: {
        width: '300px', height: '12px', 'background-color': 'rgb(45, 45, 61)', 'border-radius': '6px',
        overflow: 'hidden',
      },
      fill: ['__emergency-progress', {
        height: '12px',
        'background-image': 'linear-gradient(90deg, rgb(255, 55, 95), rgb(255, 107, 107))',
        transition: 'width 0.1s linear',
      }, '0%'],
      percent: ['__emergency-percent', '0%', {
        color: 'rgb(255, 107, 107)', 'font-size': '24px', 'font-weight': '700', 'margin-top': '8px',
      }],
      covers: true,
      trackCentred: true,
    });
    assert.equal((await overlay(tab)).last, true);
  });

  test('Ctrl and Alt, then Shift starts the hold; releasing Alt at 6 s resets it to 0%', async () => {
    const tab = await problemTab();
    await hold(tab, ['Control', 'Alt']);
    await tab.clock.runFor(2000);
    assert.equal((await overlay(tab)).count, 0, 'two of the three keys start nothing');
    await hold(tab, ['Shift']);
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '0%', percent: '0%' });
    await tab.clock.runFor(6000);
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '60%', percent: '60%' });

    await release(tab, ['Alt']);
    assert.equal((await overlay(tab)).count, 0);
    await tab.clock.runFor(10000);
    assert.equal((await overlay(tab)).count, 0, 'no timer left running');

    await hold(tab, ['Alt']);
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '0%', percent: '0%' });
    await tab.clock.runFor(100);
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '1%', percent: '1%' });
    await tab.settle();
    assert.deepEqual(tab.signals, []);

    // The page saw every key, none cancelled.
    const keys = await tab.run(() => window.__pageKeys);
    assert.deepEqual(keys, [['Control', false], ['Alt', false], ['Shift', false], ['Alt', false]]);
  });

  test('a 10 s hold sends exactly one signal at the first tick at or past 10 s', async () => {
    const tab = await problemTab();
    await hold(tab, ['Control', 'Alt', 'Shift']);
    await tab.clock.runFor(9900);
    await tab.settle();
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '99%', percent: '99%' });
    assert.deepEqual(tab.signals, []);
    await tab.clock.runFor(100);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
    assert.deepEqual(await overlay(tab), { count: 1, last: true, width: '100%', percent: '100%' });
    assert.equal(await tab.run(() => document.querySelectorAll('a[href^="tallow-wick"]').length), 0);
    assert.ok(await tab.stillLoaded());

    // Holding on, and an auto-repeated keydown, send nothing more.
    await tab.page.keyboard.down('Shift');
    await tab.clock.runFor(20000);
    await tab.settle();
    assert.equal(tab.signals.length, 1);
    assert.equal((await overlay(tab)).percent, '100%');

    // Releasing one of the three ends it; a new full hold signals again.
    await release(tab, ['Shift']);
    assert.equal((await overlay(tab)).count, 0);
    await hold(tab, ['Shift']);
    await tab.clock.runFor(10000);
    await tab.waitForSignals(2);
    assert.deepEqual(tab.signals, [EXIT, EXIT]);
  });

  test('the hold is measured on the wall clock: a late tick still ends it at 10 s', async () => {
    const tab = await openTab(env.browser, `${env.service.base}/problems/two-sum/`, { fresh: true });
    await tab.inject('emergencyExit');
    await hold(tab, ['Control', 'Alt', 'Shift']);
    // Ticks stuck behind a busy page: the clock jumps and one late tick fires.
    await tab.clock.fastForward(1250);
    const late = await overlay(tab);
    assert.deepEqual([late.width, late.percent], ['12.5%', '13%'], 'the width unrounded, the text rounded');
    await tab.clock.fastForward(8750);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
    assert.equal((await overlay(tab)).percent, '100%');
  });

  test('another key pressed and released during the hold changes nothing', async () => {
    const tab = await problemTab();
    await hold(tab, ['Control', 'Alt', 'Shift']);
    await tab.clock.runFor(3000);
    await tab.page.keyboard.press('KeyX');
    await tab.page.keyboard.press('Enter');
    await tab.clock.runFor(4000);
    assert.equal((await overlay(tab)).percent, '70%');
    await tab.clock.runFor(3000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
  });

  test('a release the page did not see: after a blur, the next event without all three ends the hold', async () => {
    const cases = [
      { event: 'mousedown', flags: '', ends: true },
      { event: 'mouseup', flags: 'ctrl alt', ends: true },
      { event: 'wheel', flags: 'shift', ends: true },
      { event: 'keydown', key: CTRL, flags: 'ctrl', ends: true, why: 'the first key of a new hold' },
      { event: 'keyup', key: X, flags: 'ctrl alt', ends: true },
      { event: 'mousedown', flags: 'ctrl alt shift', ends: false },
      { event: 'keydown', key: X, flags: 'ctrl alt shift', ends: false },
    ];
    const tab = await problemTab();
    for (const c of cases) {
      const what = [c.event, c.key?.[0], `{${c.flags}}`].filter(Boolean).join(' ');
      await hold(tab, ['Control', 'Alt', 'Shift']);
      await tab.clock.runFor(3000);
      // The three went up in another window: this page only sees that it lost the focus.
      await leaveAndComeBack(tab);
      assert.equal((await overlay(tab)).count, 1, `${what}: losing the focus alone ends nothing`);
      if (c.event.startsWith('key')) await rawKey(tab, c.event, c.key, c.flags);
      else await rawPointer(tab, c.event, c.flags);
      assert.equal((await overlay(tab)).count, c.ends ? 0 : 1, what);
      await release(tab, ['Shift', 'Alt', 'Control']);
      assert.equal((await overlay(tab)).count, 0, what);
    }
    await tab.clock.runFor(10000);
    await tab.settle();
    assert.deepEqual(tab.signals, []);
  });

  test('the hold completes when the page has removed the overlay', async () => {
    const tab = await problemTab();
    await hold(tab, ['Control', 'Alt', 'Shift']);
    await tab.clock.runFor(2000);
    await tab.run(() => document.getElementById('__emergency-exit-overlay').remove());
    await tab.clock.runFor(8000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
  });

  test('when the link click throws, the location carries the signal', async () => {
    const tab = await problemTab();
    await tab.run(() => {
      HTMLAnchorElement.prototype.click = function () { throw new Error('blocked by the page'); };
    });
    await hold(tab, ['Control', 'Alt', 'Shift']);
    await tab.clock.runFor(10000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [{ url: 'tallow-wick://emergency-exit', reason: 'scriptInitiated' }]);
    assert.ok(tab.lines().includes('[Tallowick] Link click failed, trying location'));
    await tab.clock.runFor(5000);
    await tab.settle();
    assert.equal(tab.signals.length, 1);
  });

  test('a page that swallows the keys still lets the hold through', async () => {
    const tab = await problemTab();
    await tab.run(() => {
      document.body.tabIndex = 0;
      document.body.focus();
      document.body.addEventListener('keydown', (e) => e.stopPropagation());
      document.body.addEventListener('keyup', (e) => e.stopPropagation());
    });
    await hold(tab, ['Control', 'Alt', 'Shift']);
    await tab.clock.runFor(4000);
    assert.equal((await overlay(tab)).percent, '40%');
    await release(tab, ['Control']);
    assert.equal((await overlay(tab)).count, 0);
  });
});

describe('keys whose flags the system leaves out', () => {
  const SHIFT = ['ShiftLeft', 'Shift'];
  const ALT = ['AltLeft', 'Alt'];
  // Each case: the key-downs with the flags they carry, and the release that ends the hold:
  // which of the keys, the key it reports (not always that of its press) and the flags.
  const layouts = [
    {
      name: 'us,de switched by Alt+Shift, Shift last: the switch takes its flag',
      downs: [[CTRL, 'ctrl'], [ALT, 'ctrl alt'], [['ShiftLeft', 'Unidentified'], 'ctrl alt']],
      release: [2, 'Shift', 'ctrl alt'],
    },
    {
      name: 'us,de switched by Alt+Shift, Alt last',
      downs: [[SHIFT, 'shift'], [CTRL, 'ctrl shift'], [['AltLeft', 'Unidentified'], 'ctrl shift']],
      release: [2, 'Alt', 'ctrl shift'],
    },
    {
      name: 'Caps Lock as Ctrl, its flag never set',
      downs: [[['CapsLock', 'Control'], ''], [ALT, 'alt'], [SHIFT, 'alt shift']],
      release: [0, 'CapsLock', 'alt shift'],
    },
    {
      name: 'Alt typing Meta after Shift: known by where it sits',
      downs: [[SHIFT, 'shift'], [CTRL, 'ctrl shift'], [['AltLeft', 'Meta'], 'ctrl shift meta']],
      release: [2, 'Alt', 'ctrl shift'],
    },
  ];

  for (const layout of layouts) {
    test(`the keys down start the hold: ${layout.name}`, async () => {
      const tab = await problemTab();
      for (const [key, flags] of layout.downs.slice(0, -1)) await rawKey(tab, 'keydown', key, flags);
      assert.equal((await overlay(tab)).count, 0, 'two of the three start nothing');
      await rawKey(tab, 'keydown', ...layout.downs.at(-1));
      assert.equal((await overlay(tab)).count, 1);
      await tab.clock.runFor(4000);
      assert.equal((await overlay(tab)).percent, '40%');

      const [which, reports, flags] = layout.release;
      const [pressed, flagsDown] = layout.downs[which];
      await rawKey(tab, 'keyup', [pressed[0], reports], flags);
      assert.equal((await overlay(tab)).count, 0, 'its release ends the hold');
      await rawKey(tab, 'keydown', pressed, flagsDown);
      assert.equal((await overlay(tab)).percent, '0%', 'pressed again, a new hold');
      await tab.clock.runFor(10000);
      await tab.waitForSignals(1);
      assert.deepEqual(tab.signals, [EXIT]);
    });
  }

  test('keys that do not make the three start nothing', async () => {
    const cases = [
      { name: 'the Super key, typing Meta, is not Alt',
        steps: [['keydown', CTRL, 'ctrl'], ['keydown', SHIFT, 'ctrl shift'], ['keydown', ['MetaLeft', 'Meta'], 'ctrl shift meta']] },
      { name: 'Shift released while no hold ran is no longer down',
        steps: [['keydown', CTRL, 'ctrl'], ['keydown', SHIFT, 'ctrl shift'], ['keyup', SHIFT, 'ctrl'],
          ['keydown', ['AltLeft', 'Unidentified'], 'ctrl']] },
      { name: 'an auto-repeated Shift whose press was not seen',
        steps: [['keydown', CTRL, 'ctrl'], ['keydown', ALT, 'ctrl alt'],
          ['keydown', ['ShiftLeft', 'Unidentified'], 'ctrl alt', { repeat: true }], ['keydown', X, 'ctrl alt']] },
    ];
    const tab = await problemTab();
    for (const c of cases) {
      for (const [type, ...key] of c.steps) await rawKey(tab, type, ...key);
      assert.equal((await overlay(tab)).count, 0, c.name);
      for (const key of [CTRL, ALT, SHIFT, ['MetaLeft', 'Meta']]) await rawKey(tab, 'keyup', key, '');
    }
    await tab.clock.runFor(10000);
    await tab.settle();
    assert.deepEqual(tab.signals, []);
  });

  // Ctrl and Alt with their flags, then the layout switch on Shift, which has none.
  const toggleHold = async (tab) => {
    await rawKey(tab, 'keydown', CTRL, 'ctrl');
    await rawKey(tab, 'keydown', ALT, 'ctrl alt');
    await rawKey(tab, 'keydown', ['ShiftLeft', 'Unidentified'], 'ctrl alt');
  };

  test('during such a hold, clicks, the wheel, other keys and the page moving its focus end nothing', async () => {
    const tab = await problemTab();
    await tab.run(() => {
      for (const id of ['a', 'b']) document.body.appendChild(Object.assign(document.createElement('input'), { id }));
    });
    await toggleHold(tab);
    await tab.clock.runFor(2000);
    for (const type of ['mousedown', 'mouseup', 'wheel']) await rawPointer(tab, type, 'ctrl alt');
    await rawKey(tab, 'keydown', X, 'ctrl alt');
    await rawKey(tab, 'keyup', X, 'ctrl alt');
    // A blur of one of the page's own elements is no blur of the window.
    await tab.run(() => { document.getElementById('a').focus(); document.getElementById('b').focus(); });
    await rawPointer(tab, 'mousedown', 'ctrl alt');
    await tab.clock.runFor(3000);
    assert.equal((await overlay(tab)).percent, '50%');
    await tab.clock.runFor(5000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
  });

  test('the page\'s synthetic events neither start nor end a hold, nor change the keys down', async () => {
    const tab = await problemTab();
    const synthetic = (events) => tab.run((list) => {
      for (const [type, init] of list) {
        const Kind = type === 'wheel' ? WheelEvent : type.startsWith('key') ? KeyboardEvent
          : type === 'blur' ? FocusEvent : MouseEvent;
        (type === 'blur' ? window : document.body).dispatchEvent(new Kind(type, { bubbles: true, ...init }));
      }
    }, events);
    const all = { ctrlKey: true, altKey: true, shiftKey: true };

    await synthetic([
      ['keydown', { code: 'ControlLeft', key: 'Control', ...all }],
      ['keydown', { code: 'AltLeft', key: 'Alt', ...all }],
      ['keydown', { code: 'ShiftLeft', key: 'Shift', ...all }],
    ]);
    assert.equal((await overlay(tab)).count, 0, 'synthetic keys start nothing');

    // Real Ctrl and Alt, a synthetic Shift: a real key with Ctrl and Alt flags still misses Shift.
    await rawKey(tab, 'keydown', CTRL, 'ctrl');
    await rawKey(tab, 'keydown', ALT, 'ctrl alt');
    await synthetic([['keydown', { code: 'ShiftLeft', key: 'Shift' }]]);
    await rawKey(tab, 'keydown', X, 'ctrl alt');
    assert.equal((await overlay(tab)).count, 0, 'a synthetic key-down is no key down');

    await rawKey(tab, 'keydown', ['ShiftLeft', 'Unidentified'], 'ctrl alt');
    assert.equal((await overlay(tab)).count, 1);
    await tab.clock.runFor(3000);
    await synthetic([
      ['keyup', { code: 'ShiftLeft', key: 'Shift' }],
      ['keyup', { code: 'ControlLeft', key: 'Control' }],
      ['mousedown', {}], ['mouseup', {}], ['wheel', {}], ['blur', {}],
    ]);
    assert.equal((await overlay(tab)).percent, '30%', 'synthetic releases end nothing');
    // Shift is still known to be down: a real click without its flag ends nothing.
    await rawPointer(tab, 'mousedown', 'ctrl alt');
    await tab.clock.runFor(7000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [EXIT]);
  });
});

describe('a modifier held by either of its keys', () => {
  // Keyboards as the engine reports them: each key's code, the key it types and the flag it sets.
  // Every event carries the flags of the keys down before it, as X reports the state: so a key's
  // own release still carries its modifier's flag.
  const US = {
    ControlLeft: ['Control', 'ctrl'], ControlRight: ['Control', 'ctrl'], AltLeft: ['Alt', 'alt'],
    AltRight: ['Alt', 'alt'], ShiftLeft: ['Shift', 'shift'], ShiftRight: ['Shift', 'shift'], KeyA: ['a', null],
  };
  const ALT_WIN_SWAPPED = { ...US, AltLeft: ['Meta', 'meta'], MetaLeft: ['Alt', 'alt'] };
  const CTRL_ALT_SWAPPED = { ...US, ControlLeft: ['Alt', 'alt'], AltLeft: ['Control', 'ctrl'] };
  const NOCAPS = { ...US, CapsLock: ['Control', 'ctrl'] };
  const LEFT = [[0, 'down', 'ControlLeft'], [0, 'down', 'AltLeft'], [0, 'down', 'ShiftLeft']];
  const CHECK_MS = 9000;

  // The same sequences as the native judge's table. A step is [ms, down or up, code], and then
  // whether the overlay shows after it, where that is checked; `start`: when the page's hold
  // began, as of the last step (the native answer, held for, is the time since then).
  const cases = [
    { name: 'the other Shift tapped during the hold', keyboard: US,
      steps: [...LEFT, [2000, 'down', 'ShiftRight'], [2300, 'up', 'ShiftRight']], start: 0 },
    { name: 'the hold passed from the left Ctrl to the right', keyboard: US,
      steps: [...LEFT, [2000, 'down', 'ControlRight'], [2100, 'up', 'ControlLeft']], start: 0 },
    { name: 'the right Ctrl pressed after the left one went up: a gap', keyboard: US,
      steps: [...LEFT, [2000, 'up', 'ControlLeft'], [2100, 'down', 'ControlRight']], start: 2100 },
    { name: 'Alt and Win swapped: the Alt key and the Win key are one pair', keyboard: ALT_WIN_SWAPPED,
      steps: [...LEFT, [2000, 'down', 'MetaLeft'], [2100, 'up', 'AltLeft']], start: 0 },
    { name: 'Alt and Win swapped: the Win key let go with no other Alt down', keyboard: ALT_WIN_SWAPPED,
      steps: [[0, 'down', 'ControlLeft'], [0, 'down', 'MetaLeft'], [0, 'down', 'ShiftLeft'], [2000, 'up', 'MetaLeft'],
        [2400, 'down', 'AltLeft']], start: 2400 },
    { name: 'left Ctrl and Alt swapped: each key counts for both, so one of them keeps both held',
      keyboard: CTRL_ALT_SWAPPED, steps: [...LEFT, [2000, 'up', 'ControlLeft']], start: 0 },
    { name: 'left Ctrl and Alt swapped: both let go', keyboard: CTRL_ALT_SWAPPED,
      steps: [...LEFT, [2000, 'up', 'ControlLeft'], [2100, 'up', 'AltLeft'], [2500, 'down', 'AltLeft']], start: 2500 },
    { name: 'Caps Lock as a Ctrl takes over from the left Ctrl', keyboard: NOCAPS,
      steps: [...LEFT, [2000, 'down', 'CapsLock'], [2200, 'up', 'ControlLeft']], start: 0 },
    { name: 'the only Shift let go and pressed again: the hold restarts', keyboard: US,
      steps: [...LEFT, [2000, 'up', 'ShiftLeft', false], [2300, 'down', 'ShiftLeft', true]], start: 2300 },
    { name: 'both Shifts let go one after the other: the hold ends at the second release', keyboard: US,
      steps: [...LEFT, [1000, 'down', 'ShiftRight'], [2000, 'up', 'ShiftLeft', true], [3000, 'up', 'ShiftRight', false],
        [3500, 'down', 'ShiftLeft', true]], start: 3500 },
    { name: 'other keys typed during the hold change nothing', keyboard: US,
      steps: [...LEFT, [3000, 'down', 'KeyA'], [3100, 'up', 'KeyA']], start: 0 },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const tab = await problemTab();
      const down = new Set();
      let now = 0;
      for (const [at, type, code, shown] of c.steps) {
        await tab.clock.runFor(at - now);
        now = at;
        const flags = [...down].map((k) => c.keyboard[k][1]).filter(Boolean).join(' ');
        await rawKey(tab, type === 'down' ? 'keydown' : 'keyup', [code, c.keyboard[code][0]], flags);
        if (type === 'down') down.add(code);
        else down.delete(code);
        if (shown !== undefined) assert.equal((await overlay(tab)).count, shown ? 1 : 0, `after ${type} ${code} at ${at} ms`);
      }
      await tab.clock.runFor(CHECK_MS - now);
      assert.equal((await overlay(tab)).percent, `${Math.round((CHECK_MS - c.start) / 100)}%`);
      await tab.clock.runFor(c.start + 9900 - CHECK_MS);
      await tab.settle();
      assert.deepEqual(tab.signals, [], 'not before 10 s');
      await tab.clock.runFor(100);
      await tab.waitForSignals(1);
      assert.deepEqual(tab.signals, [EXIT]);
    });
  }
});
