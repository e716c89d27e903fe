import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openTab, useServiceAndBrowser } from './harness.mjs';

const SIGNED_IN = { url: 'tallow-wick://signed-in', reason: 'scriptInitiated' };
const ACTIVE = '[Tallowick] Sign-in monitor active';
const DETECTED = '[Tallowick] User signed in detected!';
const TEN_MINUTES = 600000;

const env = useServiceAndBrowser();

// The site root as the sign-in window opens it, the monitor evaluated after load.
async function rootTab(control) {
  await env.service.control({ reset: true, ...control });
  const tab = await openTab(env.browser, `${env.service.base}/`);
  await tab.inject('signinMonitor');
  return tab;
}

// The page shows a marker only now, as after a sign-in made without a new document.
async function addMarkerLater(tab) {
  await tab.run(() => {
    document.getElementById('account').insertAdjacentHTML('beforeend', '<span class="nav-user-icon"></span>');
  });
}

describe('signed-in markers', () => {
  const found = ['nav-user-avatar', 'nav-user-icon', 'NavAvatar', 'img-avatar', 'avatar', 'nav-user'];
  for (const marker of found) {
    test(`"${marker}" alone is found at the first check`, async () => {
      const tab = await rootTab({ signedIn: true, marker });
      await tab.waitForSignals(1);
      assert.deepEqual(tab.signals, [SIGNED_IN]);
      assert.deepEqual(tab.lines(), [ACTIVE, DETECTED]);
      assert.ok(await tab.stillLoaded());
      // Found at once: nothing keeps polling.
      await tab.clock.runFor(5000);
      await tab.settle();
      assert.equal(tab.signals.length, 1);
      assert.equal(tab.count(DETECTED), 1);
    });
  }

  for (const marker of ['UserAvatar', 'user-outside-nav']) {
    test(`"${marker}" matches no marker`, async () => {
      const tab = await rootTab({ signedIn: true, marker });
      await tab.clock.runFor(5000);
      await tab.settle();
      assert.deepEqual(tab.signals, []);
      assert.deepEqual(tab.lines(), [ACTIVE]);
    });
  }

  test('a page signed out leaves the monitor polling without a signal', async () => {
    const tab = await rootTab({ signedIn: false });
    await tab.clock.runFor(30000);
    await tab.settle();
    assert.deepEqual(tab.signals, []);
    assert.deepEqual(tab.lines(), [ACTIVE]);
  });
});

describe('polling', () => {
  test('a marker that shows up later is found by the next 1 s check', async () => {
    const tab = await rootTab({ signedIn: true, marker: 'nav-user-icon', markerDelayMs: 4500 });
    await tab.clock.runFor(4999);
    await tab.settle();
    assert.deepEqual(tab.signals, []);
    await tab.clock.runFor(1);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [SIGNED_IN]);
    await tab.clock.runFor(10000);
    await tab.settle();
    assert.equal(tab.signals.length, 1, 'the timer stopped itself');
  });

  test('after 10 minutes without a marker the document gives up; a new document looks again', async () => {
    const tab = await rootTab({ signedIn: false });
    await tab.clock.runFor(TEN_MINUTES - 2000);
    await addMarkerLater(tab);
    await tab.clock.runFor(1000);
    await tab.waitForSignals(1);
    assert.deepEqual(tab.signals, [SIGNED_IN], 'still looking just before 10 minutes');

    const late = await rootTab({ signedIn: false });
    await late.clock.runFor(TEN_MINUTES);
    await addMarkerLater(late);
    await late.clock.runFor(60000);
    await late.settle();
    assert.deepEqual(late.signals, [], 'no checks after 10 minutes');

    // A reload is a new document: the next evaluation installs the monitor again.
    await env.service.control({ signedIn: true, marker: 'img-avatar' });
    await late.reload();
    await late.inject('signinMonitor');
    await late.waitForSignals(1);
    assert.deepEqual(late.signals, [SIGNED_IN]);
    assert.equal(late.count(ACTIVE), 2);
  });

  test('evaluated again and again in one document: one installation, one signal', async () => {
    const tab = await rootTab({ signedIn: true, marker: 'avatar', markerDelayMs: 2500 });
    const before = await tab.run(() => Object.getOwnPropertyNames(window));
    for (let i = 0; i < 3; i++) {
      assert.equal(await tab.inject('signinMonitor'), undefined);
      await tab.clock.runFor(1000);
    }
    await tab.waitForSignals(1);
    await tab.clock.runFor(5000);
    await tab.settle();
    assert.deepEqual(tab.signals, [SIGNED_IN]);
    assert.deepEqual(tab.lines(), [ACTIVE, DETECTED]);
    const after = await tab.run(() => Object.getOwnPropertyNames(window));
    assert.deepEqual(after.filter((n) => !before.includes(n)), []);
  });

  test('the monitor leaves only its guard behind', async () => {
    await env.service.control({ reset: true });
    const tab = await openTab(env.browser, `${env.service.base}/`);
    const before = await tab.run(() => Object.getOwnPropertyNames(window));
    await tab.inject('signinMonitor');
    const after = await tab.run(() => Object.getOwnPropertyNames(window));
    assert.deepEqual(after.filter((n) => !before.includes(n)), ['__signinMonitorActive']);
  });
});
