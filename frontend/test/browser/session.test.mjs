import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import {
  DEFAULT_SETTINGS, eventually, launchBrowser, openPage, settle, startServer,
} from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); server?.close(); });

const SESSION_CHAIN = ['get_settings', 'get_shown_problems', 'record_problem_shown', 'open_leetcode_window',
  'hide_main_window'];
const HARD_SQL = ['department-top-three-salaries', 'trips-and-users', 'human-traffic-of-stadium'];

async function openSettings(options) {
  const p = await openPage(browser, server.url, options);
  await p.page.waitForSelector('.status-card');
  return p;
}

// The commands called from the n-th call on.
const commandsSince = async (p, n) => (await p.calls()).slice(n).filter((c) => c.kind === 'invoke');
const callCount = async (p) => (await p.calls()).length;

// Records, in the page, each key-down as the page's own handlers would see it.
async function watchKeys(p) {
  await p.page.evaluate(() => {
    window.__keys = [];
    window.__reached = new WeakSet();
    window.addEventListener('keydown', (e) => window.__keys.push(e), true);
    document.body.addEventListener('keydown', (e) => window.__reached.add(e));
  });
  return async () => p.page.evaluate(() => {
    const seen = window.__keys.map((e) => ({ key: e.key, reached: window.__reached.has(e), prevented: e.defaultPrevented }));
    window.__keys = [];
    return seen;
  });
}

async function startSession(p, answers = {}) {
  for (const [key, answer] of Object.entries(answers)) await p.set(key, answer);
  const n = await callCount(p);
  await p.dispatch('show-problem');
  await eventually(async () => (await commandsSince(p, n)).some((c) => c.cmd === 'open_leetcode_window'), 'session');
  await settle(p);
  return n;
}

describe('show-problem flow', { timeout: 120000 }, () => {
  it('makes its calls strictly one after another, entering the session before opening', async () => {
    const p = await openSettings({
      answers: {
        get_settings: { value: { ...DEFAULT_SETTINGS, difficulty: 'hard', selected_topics: ['SQL'] } },
        get_shown_problems: { value: HARD_SQL.slice(0, 2) },
      },
    });
    const keys = await watchKeys(p);
    for (const cmd of SESSION_CHAIN) await p.set(cmd, { hold: true });
    const n = await callCount(p);
    await p.dispatch('show-problem');
    for (const [i, cmd] of SESSION_CHAIN.entries()) {
      await eventually(async () => (await commandsSince(p, n)).length === i + 1, `${cmd} called`);
      assert.deepEqual((await commandsSince(p, n)).map((c) => c.cmd), SESSION_CHAIN.slice(0, i + 1));
      await settle(p);
      await p.page.keyboard.press('Escape');
      // The page is in session once the problem is recorded, not before.
      assert.equal((await keys())[0].prevented, i >= 3, `Escape blocked while waiting for ${cmd}`);
      const value = cmd === 'get_settings' ? { ...DEFAULT_SETTINGS, difficulty: 'hard', selected_topics: ['SQL'] }
        : cmd === 'get_shown_problems' ? HARD_SQL.slice(0, 2) : null;
      await p.release(cmd, { value });
    }
    const calls = await commandsSince(p, n);
    // The history leaves one fresh problem of the chosen difficulty and topic.
    assert.deepEqual(calls[2].args, { problemId: 'human-traffic-of-stadium' });
    assert.match(calls[3].args.url, /^https?:\/\/[^/]+(\/.*)?\/problems\/human-traffic-of-stadium\/$/);
    assert.deepEqual(calls[4].args, {});
    assert.deepEqual(p.errors(), []);
    await p.close();
  });

  for (const [name, answers, expectedCalls, error] of [
    ['get_settings fails: no filters, no message', { get_settings: { error: 'x' } }, SESSION_CHAIN, null],
    ['the history fails: no message', { get_shown_problems: { error: 'x' } }, SESSION_CHAIN, null],
    ['recording fails: still opens', { record_problem_shown: { error: 'Failed to write state file: full' } },
      SESSION_CHAIN, 'Failed to record problem: Failed to write state file: full'],
    ['opening fails: no hiding', { open_leetcode_window: { error: 'relative URL without a base' } },
      SESSION_CHAIN.slice(0, 4), 'Failed to open LeetCode window: relative URL without a base'],
    ['hiding fails', { hide_main_window: { error: 'hide refused' } },
      SESSION_CHAIN, 'Failed to open LeetCode window: hide refused'],
  ]) {
    it(`goes on when ${name}`, async () => {
      const p = await openSettings();
      const keys = await watchKeys(p);
      const n = await startSession(p, answers);
      await eventually(async () => (await commandsSince(p, n)).length >= expectedCalls.length, 'calls');
      await p.page.waitForTimeout(100);
      assert.deepEqual((await commandsSince(p, n)).map((c) => c.cmd), expectedCalls);
      assert.deepEqual(p.errors(), error ? [error] : []);
      // In session whatever failed.
      await p.page.keyboard.press('Escape');
      assert.equal((await keys())[0].prevented, true);
      await p.close();
    });
  }

  it('chooses again on a second show-problem and ends only on an ending event', async () => {
    const p = await openSettings();
    const keys = await watchKeys(p);
    await startSession(p);
    const n = await startSession(p);
    await eventually(async () => (await commandsSince(p, n)).length === 5, 'second chain');
    for (const [event, payload, line] of [
      ['problem-completed', null, 'Problem completed via submission detection'],
      ['emergency-exit-triggered', 7, 'Emergency exit triggered, count: 7'],
    ]) {
      await startSession(p);
      await p.page.keyboard.press('Escape');
      assert.equal((await keys())[0].prevented, true);
      await p.dispatch(event, payload);
      await eventually(() => p.logs().includes(line), line);
      await settle(p);
      await p.page.keyboard.press('Escape');
      assert.deepEqual(await keys(), [{ key: 'Escape', reached: true, prevented: false }]);
    }
    await p.close();
  });

  it('runs behind the consent wizard too', async () => {
    const p = await openPage(browser, server.url, {
      clock: true,
      answers: { get_consent_status: { value: { has_consented: false, consent_timestamp: null } } },
    });
    await p.page.waitForSelector('.consent-wizard');
    const keys = await watchKeys(p);
    const n = await startSession(p);
    await eventually(async () => (await commandsSince(p, n)).length === 5, 'chain');
    await p.page.keyboard.press('Escape');
    assert.equal((await keys())[0].prevented, true);
    // The hold works, but its overlay is drawn over the settings view only.
    await p.page.keyboard.down('Control');
    await p.page.keyboard.down('Alt');
    await p.page.keyboard.down('Shift');
    await settle(p);
    await p.page.clock.runFor(10000);
    await eventually(async () => (await p.commands()).includes('emergency_exit'), 'exit');
    assert.equal(await p.page.locator('.emergency-overlay').count(), 0);
    await p.close();
  });
});

describe('key blocking', { timeout: 120000 }, () => {
  const ESCAPES = ['Escape', 'F11', 'Meta', 'Alt+Tab', 'Alt+F4', 'Control+Escape'];
  const press = async (p, combos) => { for (const c of combos) await p.page.keyboard.press(c); };
  const mainKey = (combo) => combo.split('+').at(-1);

  it('cancels the escape keys during a session only', async () => {
    const p = await openSettings();
    const keys = await watchKeys(p);
    const onlyMain = (seen) => seen.filter((k) => !['Alt', 'Control'].includes(k.key) || k.prevented);

    await press(p, [...ESCAPES, 'Tab']);
    assert.deepEqual(onlyMain(await keys()), [...ESCAPES, 'Tab'].map((c) => ({ key: mainKey(c), reached: true, prevented: false })));

    await startSession(p);
    await press(p, [...ESCAPES, 'Tab', 'Control+Tab', 'a']);
    const seen = onlyMain(await keys());
    assert.deepEqual(seen, [
      ...ESCAPES.map((c) => ({ key: mainKey(c), reached: false, prevented: true })),
      { key: 'Tab', reached: true, prevented: false },
      { key: 'Tab', reached: true, prevented: false },
      { key: 'a', reached: true, prevented: false },
    ]);

    await p.dispatch('problem-completed');
    await eventually(() => p.logs().includes('Problem completed via submission detection'), 'ended');
    await settle(p);
    await press(p, ESCAPES);
    assert.ok(onlyMain(await keys()).every((k) => k.reached && !k.prevented));
    await p.close();
  });
});

describe('emergency hold', { timeout: 120000 }, () => {
  const chordDown = async (p) => {
    for (const key of ['Control', 'Alt', 'Shift']) await p.page.keyboard.down(key);
    await settle(p);
  };
  const exits = async (p) => (await p.commands()).filter((c) => c === 'emergency_exit').length;
  const percent = (p) => p.page.textContent('.emergency-percent');

  it('needs the full ten seconds and calls once', async () => {
    const p = await openSettings({ clock: true });
    await startSession(p);
    await chordDown(p);
    await p.page.clock.runFor(100);
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 1, 'overlay');
    assert.equal(await p.page.textContent('.emergency-content h2'), 'Emergency Exit');
    assert.equal(await p.page.textContent('.emergency-content p'), 'Keep holding Ctrl+Alt+Shift...');
    await p.page.clock.runFor(6300);
    await eventually(async () => (await percent(p)) === '64%', '64%');
    assert.equal(await p.page.$eval('.emergency-progress-fill', (e) => e.style.width), '64%');
    await p.page.waitForTimeout(200);
    await p.screenshot('emergency-overlay');

    await p.page.clock.runFor(3500);
    await eventually(async () => (await percent(p)) === '99%', '99%');
    await p.page.keyboard.up('Shift');
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 0, 'overlay gone');
    await p.page.clock.runFor(1000);
    assert.equal(await exits(p), 0);

    await p.page.keyboard.down('Shift');
    await settle(p);
    await p.page.clock.runFor(9900);
    assert.equal(await exits(p), 0);
    await p.page.clock.runFor(100);
    await eventually(async () => (await exits(p)) === 1, 'one exit');
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 0, 'cleared');
    await p.page.clock.runFor(2000);
    assert.equal(await exits(p), 1);
    assert.deepEqual(p.errors(), []);
    await p.close();
  });

  it('retries a failed exit while the keys stay held, one call at a time', async () => {
    const p = await openSettings({ clock: true, answers: { emergency_exit: { hold: true } } });
    await startSession(p);
    await chordDown(p);
    await p.page.clock.runFor(10000);
    await eventually(async () => (await exits(p)) === 1, 'first call');
    // Unanswered: ticks do not call again.
    await p.page.clock.runFor(500);
    assert.equal(await exits(p), 1);
    await p.release('emergency_exit', { error: 'state busy' });
    await eventually(() => p.errors().includes('Emergency exit failed: state busy'), 'logged');
    await p.set('emergency_exit', { error: 'state busy' });
    await p.page.clock.runFor(300);
    await eventually(async () => (await exits(p)) >= 3, 'retries');
    assert.equal(await percent(p), '100%');
    // The native side ends the session with its event; the hold then stops.
    await p.dispatch('emergency-exit-triggered', 1);
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 0, 'ended');
    const count = await exits(p);
    await p.page.clock.runFor(1000);
    assert.equal(await exits(p), count);
    await p.close();
  });

  it('ends the hold when the native side refuses it, and calls no more until a new hold', async () => {
    const refused = 'Emergency exit refused: Ctrl+Alt+Shift were not held throughout';
    const p = await openSettings({ clock: true, answers: { emergency_exit: { error: refused } } });
    await startSession(p);
    await chordDown(p);
    await p.page.clock.runFor(10000);
    await eventually(async () => (await exits(p)) === 1, 'first call');
    await eventually(() => p.errors().includes(`Emergency exit failed: ${refused}`), 'logged');
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 0, 'overlay gone');
    // The keys are still down and repeat: no new hold and no new call.
    await p.page.keyboard.down('Shift');
    await p.page.clock.runFor(11000);
    assert.equal(await exits(p), 1);
    assert.equal(await p.page.locator('.emergency-overlay').count(), 0);

    // A key pressed again starts a new hold, whose exit goes through.
    await p.page.keyboard.up('Shift');
    await p.set('emergency_exit', { value: 1 });
    await p.page.keyboard.down('Shift');
    await settle(p);
    await p.page.clock.runFor(10000);
    await eventually(async () => (await exits(p)) === 2, 'second call');
    await p.close();
  });

  // Raw CDP keys, for keyboards whose events carry other flags than Playwright gives them.
  const FLAG_BITS = { alt: 1, ctrl: 2, meta: 4, shift: 8 };
  const rawKeys = async (p) => {
    const cdp = await p.context.newCDPSession(p.page);
    return async (type, code, key, flags, { repeat = false } = {}) => {
      await cdp.send('Input.dispatchKeyEvent', {
        type: type === 'keydown' ? 'rawKeyDown' : 'keyUp', code, key, autoRepeat: repeat,
        modifiers: flags.split(' ').filter(Boolean).reduce((all, f) => all | FLAG_BITS[f], 0),
      });
      await settle(p);
    };
  };
  // us,de switched by Alt+Shift: the switch, on Shift, takes its flag.
  const toggleChord = async (key) => {
    await key('keydown', 'ControlLeft', 'Control', 'ctrl');
    await key('keydown', 'AltLeft', 'Alt', 'ctrl alt');
    await key('keydown', 'ShiftLeft', 'Unidentified', 'ctrl alt');
  };
  const overlays = (p) => p.page.locator('.emergency-overlay').count();

  it('holds with a layout-switching keyboard, not with the page\'s synthetic keys', async () => {
    const p = await openSettings({ clock: true });
    await startSession(p);
    await p.page.evaluate(() => {
      for (const [code, key] of [['ControlLeft', 'Control'], ['AltLeft', 'Alt'], ['ShiftLeft', 'Shift']]) {
        document.dispatchEvent(new KeyboardEvent('keydown', { code, key, ctrlKey: true, altKey: true, shiftKey: true }));
      }
    });
    await settle(p);
    await p.page.clock.runFor(10500);
    assert.equal(await overlays(p), 0);
    assert.equal(await exits(p), 0);

    const key = await rawKeys(p);
    await toggleChord(key);
    await p.page.clock.runFor(4000);
    await eventually(async () => (await percent(p)) === '40%', '40%');
    await key('keyup', 'ShiftLeft', 'Shift', 'ctrl alt');
    await eventually(async () => (await overlays(p)) === 0, 'released');
    await key('keydown', 'ShiftLeft', 'Unidentified', 'ctrl alt');
    await p.page.clock.runFor(9900);
    assert.equal(await exits(p), 0);
    await p.page.clock.runFor(100);
    await eventually(async () => (await exits(p)) === 1, 'one exit');
    await eventually(async () => (await overlays(p)) === 0, 'cleared');
    // Keys still held after the exit: their auto-repeats start no new hold.
    await key('keydown', 'ShiftLeft', 'Unidentified', 'ctrl alt', { repeat: true });
    await p.page.clock.runFor(10500);
    assert.equal(await exits(p), 1);
    assert.deepEqual(p.errors(), []);
    await p.close();
  });

  it('forgets the keys down when the window loses the focus, but holds on until a key is seen up', async () => {
    const p = await openSettings({ clock: true });
    await startSession(p);
    const key = await rawKeys(p);
    await toggleChord(key);
    await p.page.clock.runFor(3000);
    // Another page to the front and back: a trusted blur, once focus emulation is off.
    const cdp = await p.context.newCDPSession(p.page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    const other = await p.context.newPage();
    await other.bringToFront();
    await eventually(async () => !(await p.page.evaluate(() => document.hasFocus())), 'blur');
    await other.close();
    await p.page.bringToFront();
    await eventually(() => p.page.evaluate(() => document.hasFocus()), 'focus back');
    await p.page.clock.runFor(1000);
    await eventually(async () => (await percent(p)) === '40%', 'held on through the blur');

    // A key up without the Shift flag: the Shift seen down before the blur no longer counts.
    await key('keydown', 'KeyX', 'x', 'ctrl alt');
    await key('keyup', 'KeyX', 'x', 'ctrl alt');
    await eventually(async () => (await overlays(p)) === 0, 'ended');
    await p.page.clock.runFor(10000);
    assert.equal(await exits(p), 0);
    await p.close();
  });

  it('does nothing outside a session', async () => {
    const p = await openSettings({ clock: true });
    await chordDown(p);
    await p.page.clock.runFor(12000);
    assert.equal(await exits(p), 0);
    assert.equal(await p.page.locator('.emergency-overlay').count(), 0);
    await p.close();
  });
});

describe('missed-problem popup', { timeout: 120000 }, () => {
  const popup = (p) => p.page.locator('.missed-popup-overlay');

  it('ignores a count of 0 and shows the count otherwise', async () => {
    const p = await openSettings();
    await p.dispatch('show-missed-summary', 0);
    await eventually(() => p.logs().includes('Missed problems summary: 0'), 'logged');
    assert.equal(await popup(p).count(), 0);
    await p.dispatch('show-missed-summary', 3);
    await eventually(async () => (await popup(p).count()) === 1, 'popup');
    assert.equal(await p.page.textContent('.missed-popup-content h2'), 'You missed 3 questions');
    assert.equal(await p.page.textContent('.missed-popup-content p'), 'Want to catch up?');
    assert.deepEqual(await p.page.locator('.missed-popup-buttons button').evaluateAll(
      (bs) => bs.map((b) => [b.className, b.textContent])),
    [['button-primary', 'Yes'], ['button-secondary', 'Dismiss']]);
    await p.page.mouse.move(0, 0);
    await p.page.waitForTimeout(200);
    await p.screenshot('missed-popup');
    await p.close();
  });

  it('waits for the settings view before showing', async () => {
    const p = await openPage(browser, server.url, {
      answers: { get_auth_status: { value: { is_signed_in: false, last_checked: null } } },
    });
    await p.page.waitForSelector('text=Sign In to LeetCode');
    await p.dispatch('show-missed-summary', 2);
    await eventually(() => p.logs().includes('Missed problems summary: 2'), 'logged');
    assert.equal(await popup(p).count(), 0);
    await p.dispatch('leetcode-signed-in');
    await eventually(async () => (await popup(p).count()) === 1, 'popup after sign-in');
    assert.equal(await p.page.textContent('.missed-popup-content h2'), 'You missed 2 questions');
    await p.close();
  });

  for (const [button, answers, expected, error] of [
    ['Yes', {}, ['catch_up_missed_problem'], null],
    ['Yes', { catch_up_missed_problem: { error: 'locked' } }, ['catch_up_missed_problem'],
      'Failed to catch up missed problem: locked'],
    ['Dismiss', {}, ['dismiss_all_missed_problems', 'hide_main_window'], null],
    ['Dismiss', { dismiss_all_missed_problems: { error: 'locked' } }, ['dismiss_all_missed_problems'],
      'Failed to dismiss missed problems: locked'],
    ['Dismiss', { hide_main_window: { error: 'hide refused' } }, ['dismiss_all_missed_problems', 'hide_main_window'],
      'Failed to dismiss missed problems: hide refused'],
  ]) {
    it(`"${button}" closes first, then calls ${expected.join(' and ')}${error ? ' (failing)' : ''}`, async () => {
      const p = await openSettings({ answers });
      await p.dispatch('show-missed-summary', 4);
      await eventually(async () => (await popup(p).count()) === 1, 'popup');
      const n = await callCount(p);
      await p.page.click(`.missed-popup-buttons >> text=${button}`);
      assert.equal(await popup(p).count(), 0);
      await eventually(async () => (await commandsSince(p, n)).length === expected.length, 'calls');
      await p.page.waitForTimeout(100);
      assert.deepEqual((await commandsSince(p, n)).map((c) => c.cmd), expected);
      if (error) await eventually(() => p.errors().includes(error), error);
      assert.deepEqual(p.errors(), error ? [error] : []);
      await p.close();
    });
  }

  it('sits under the emergency overlay', async () => {
    const p = await openSettings({ clock: true });
    await startSession(p);
    await p.dispatch('show-missed-summary', 2);
    for (const key of ['Control', 'Alt', 'Shift']) await p.page.keyboard.down(key);
    await settle(p);
    await p.page.clock.runFor(500);
    await eventually(async () => (await p.page.locator('.emergency-overlay').count()) === 1, 'overlay');
    const topmost = await p.page.evaluate(() => document.elementFromPoint(innerWidth / 2, 40).closest('[class$=overlay]')?.className);
    assert.equal(topmost, 'emergency-overlay');
    await p.close();
  });
});
