import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { eventually, launchBrowser, openPage, startServer } from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); server?.close(); });

const NOT_CONSENTED = { value: { has_consented: false, consent_timestamp: null } };
const NOT_SIGNED_IN = { value: { is_signed_in: false, last_checked: null } };
const subtitle = (p) => p.page.textContent('.app-subtitle');
const screenIs = (p, text) => eventually(async () => (await subtitle(p)) === text, `screen "${text}"`);

describe('host document and shell', { timeout: 120000 }, () => {
  it('renders into the lone root element, with the title bar on top', async () => {
    const p = await openPage(browser, server.url);
    await p.page.waitForSelector('.settings-container');
    const shape = await p.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      body: [...document.body.children].map((e) => `${e.tagName}#${e.id}`),
      first: document.getElementById('root').firstElementChild.className,
      title: document.querySelector('.titlebar-title').textContent,
      buttons: [...document.querySelectorAll('.titlebar-buttons > .titlebar-btn')].map((b) => b.className),
      storage: localStorage.length + sessionStorage.length,
    }));
    assert.deepEqual(shape, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      body: ['DIV#root'],
      first: 'custom-titlebar',
      title: 'Tallowick',
      buttons: ['titlebar-btn minimize-btn', 'titlebar-btn maximize-btn', 'titlebar-btn close-btn'],
      storage: 0,
    });
    assert.deepEqual(p.console.filter((l) => l.type === 'error' || l.type === 'pageerror'), []);
    await p.close();
  });

  it('fits the page to the window and follows resizes', async () => {
    const p = await openPage(browser, server.url);
    const zoom = () => p.page.evaluate(() => Number(document.documentElement.style.zoom));
    assert.ok(Math.abs((await zoom()) - 650 / 900) < 1e-6);
    for (const [width, height, expected] of [[1800, 1400, 1], [2400, 1600, 1], [450, 350, 0.5]]) {
      await p.page.setViewportSize({ width, height });
      await eventually(async () => Math.abs((await zoom()) - expected) < 1e-6, `zoom ${expected}`);
    }
    await p.close();
  });

  it('drives its own window from the title bar', async () => {
    const p = await openPage(browser, server.url);
    await p.page.waitForSelector('.settings-container');
    const windowOps = async () => (await p.calls()).filter((c) => c.kind === 'window').map((c) => c.op);
    const bar = await p.page.locator('.custom-titlebar').boundingBox();
    await p.page.mouse.click(bar.x + 40, bar.y + bar.height / 2);
    await p.page.mouse.dblclick(bar.x + 40, bar.y + bar.height / 2);
    await p.page.mouse.click(bar.x + 40, bar.y + bar.height / 2, { button: 'right' });
    await p.page.click('.titlebar-title');
    await p.page.click('.minimize-btn');
    await p.page.click('.maximize-btn');
    await p.page.click('.close-btn');
    assert.deepEqual(await windowOps(),
      ['start_drag', 'start_drag', 'toggle_maximize', 'minimize', 'toggle_maximize', 'close']);

    await p.set('window:close', { error: 'close not allowed' });
    await p.page.click('.close-btn');
    await eventually(() => p.errors().includes('Window operation failed: close not allowed'), 'logged refusal');
    await p.close();
  });
});

describe('screen decision', { timeout: 120000 }, () => {
  it('walks a fresh install through loading, consent and sign-in to the settings', async () => {
    const p = await openPage(browser, server.url, {
      answers: { get_auth_status: { hold: true }, get_consent_status: { hold: true } },
    });
    await screenIs(p, 'Loading...');
    assert.equal(await p.page.textContent('.app-title'), 'Tallowick');
    await p.screenshot('loading');
    // The sign-in answer comes first and shows its screen until consent is known.
    await p.release('get_auth_status', NOT_SIGNED_IN);
    await screenIs(p, 'Sign in to get started');
    await p.release('get_consent_status', NOT_CONSENTED);
    await screenIs(p, 'Before you begin');

    const checks = p.page.locator('.consent-check input');
    for (let i = 0; i < 4; i++) await checks.nth(i).check();
    await p.page.click('.consent-wizard .button-primary');
    await screenIs(p, 'Sign in to get started');
    await p.dispatch('leetcode-signed-in');
    await screenIs(p, 'Configure your practice schedule');
    assert.ok(p.logs().includes('User signed in to LeetCode'));

    const sent = (await p.calls()).filter((c) => c.cmd === 'set_user_consent');
    assert.deepEqual(sent.map((c) => c.args), [{ consented: true }]);
    await p.close();
  });

  for (const [name, answers, first, next] of [
    ['consent stored, not signed in', { get_auth_status: NOT_SIGNED_IN }, 'Sign in to get started', null],
    ['signed in, no consent', { get_consent_status: NOT_CONSENTED }, 'Before you begin',
      'Configure your practice schedule'],
    ['both status calls failing', {
      get_auth_status: { error: 'auth broke' }, get_consent_status: { error: 'consent broke' },
    }, 'Before you begin', 'Sign in to get started'],
  ]) {
    it(`starts right with ${name}`, async () => {
      const p = await openPage(browser, server.url, { answers });
      await screenIs(p, first);
      if (next) {
        for (const box of await p.page.locator('.consent-check input').all()) await box.check();
        await p.page.click('.consent-wizard .button-primary');
        await screenIs(p, next);
      }
      if (answers.get_auth_status?.error) {
        assert.deepEqual(p.errors().sort(),
          ['Failed to load auth status: auth broke', 'Failed to load consent status: consent broke']);
      }
      await p.close();
    });
  }
  it('keeps a sign-in that arrives before the sign-in status', async () => {
    const p = await openPage(browser, server.url, { answers: { get_auth_status: { hold: true } } });
    await screenIs(p, 'Loading...');
    await p.dispatch('leetcode-signed-in');
    await p.release('get_auth_status', NOT_SIGNED_IN);
    await screenIs(p, 'Configure your practice schedule');
    await p.close();
  });
});

describe('consent wizard', { timeout: 120000 }, () => {
  it('shows its texts and keeps the button disabled until all four ticks', async () => {
    const p = await openPage(browser, server.url, { answers: { get_consent_status: NOT_CONSENTED } });
    await screenIs(p, 'Before you begin');
    assert.match(await p.page.textContent('.consent-intro'),
      /^This app helps you build consistent LeetCode practice habits by enforcing scheduled problem-solving sessions\. Please read and acknowledge the following:$/);
    assert.equal(await p.page.textContent('.consent-disclaimer'),
      'Disclaimer: This app is not affiliated with, endorsed by, or sponsored by LeetCode. LeetCode is a trademark of LeetCode LLC.');
    assert.equal(await p.page.textContent('.consent-disclaimer strong'), 'Disclaimer:');
    assert.deepEqual(await p.page.locator('.consent-check').allTextContents(), [
      'I understand that this app will block keyboard shortcuts (Escape, Alt+Tab, Alt+F4, Windows key) during problem sessions',
      'I understand that I must complete a problem (or use emergency exit: hold Ctrl+Alt+Shift for 10 seconds) to exit a session',
      'I am installing this app voluntarily for myself',
      'I am 18 years or older',
    ]);
    const button = p.page.locator('.consent-wizard .button-primary');
    assert.equal(await button.textContent(), 'I Understand - Enable Tallowick');
    assert.equal(await button.getAttribute('class'), 'button-primary full-width disabled');

    // Clicking the text ticks its own box only.
    await p.page.click('.consent-check >> text=I am 18 years or older');
    assert.deepEqual(await p.page.locator('.consent-check input').evaluateAll((b) => b.map((x) => x.checked)),
      [false, false, false, true]);
    await p.page.click('.consent-check >> text=I am 18 years or older');
    const boxes = p.page.locator('.consent-check input');
    for (let i = 0; i < 3; i++) await boxes.nth(i).check();
    assert.ok(await button.isDisabled());
    await button.click({ force: true });
    await p.screenshot('wizard');
    await boxes.nth(3).check();
    assert.ok(await button.isEnabled());
    assert.equal(await button.getAttribute('class'), 'button-primary full-width');
    assert.deepEqual((await p.commands()).filter((c) => c === 'set_user_consent'), []);
    await p.close();
  });

  it('stays with its ticks when saving the consent fails, and retries', async () => {
    const p = await openPage(browser, server.url, {
      answers: { get_consent_status: NOT_CONSENTED, set_user_consent: { error: 'Failed to write state file: disk full' } },
    });
    await screenIs(p, 'Before you begin');
    for (const box of await p.page.locator('.consent-check input').all()) await box.check();
    await p.page.click('.consent-wizard .button-primary');
    await eventually(() => p.errors().includes('Failed to save consent: Failed to write state file: disk full'), 'error');
    assert.equal(await subtitle(p), 'Before you begin');
    assert.equal(await p.page.locator('.consent-check input:checked').count(), 4);
    await p.set('set_user_consent', { value: null });
    await p.page.click('.consent-wizard .button-primary');
    await screenIs(p, 'Configure your practice schedule');
    await p.close();
  });
});

describe('sign-in screen', { timeout: 120000 }, () => {
  it('opens the sign-in window on every press and logs a failure', async () => {
    const p = await openPage(browser, server.url, { answers: { get_auth_status: NOT_SIGNED_IN } });
    await screenIs(p, 'Sign in to get started');
    const button = p.page.locator('.action-buttons .button-primary');
    assert.equal(await button.textContent(), 'Sign In to LeetCode');
    await p.screenshot('sign-in');
    await button.click();
    await p.set('open_leetcode_login_window', { error: 'window build failed' });
    await button.click();
    await eventually(() => p.errors().includes('Failed to open LeetCode login window: window build failed'), 'error');
    assert.deepEqual((await p.commands()).filter((c) => c === 'open_leetcode_login_window').length, 2);
    assert.equal(await subtitle(p), 'Sign in to get started');
    await p.close();
  });
});

// A gradient clipped to text is drawn across the element's box, so the box
// must be the text's own width for the whole gradient to show on the words.
describe('gradient headings', { timeout: 120000 }, () => {
  const measure = (p, selector) => p.page.$$eval(selector, (elements) => elements.map((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const box = el.getBoundingClientRect();
    const text = range.getBoundingClientRect();
    const outer = el.parentElement.getBoundingClientRect();
    // A card's rows span its content box.
    const row = el.nextElementSibling?.getBoundingClientRect();
    return {
      text: el.textContent, box: { left: box.left, width: box.width }, words: { left: text.left, width: text.width },
      centreOffset: box.left + box.width / 2 - (outer.left + outer.width / 2), leftOffset: row ? box.left - row.left : null,
    };
  }));
  const near = (a, b) => Math.abs(a - b) < 1;

  for (const [screen, answers, ready, headings] of [
    ['loading', { get_auth_status: { hold: true }, get_consent_status: { hold: true } }, 'Loading...',
      { '.app-title': 'centred', '.titlebar-title': null }],
    ['sign-in', { get_auth_status: NOT_SIGNED_IN }, 'Sign in to get started', { '.app-title': 'centred' }],
    ['wizard', { get_consent_status: NOT_CONSENTED }, 'Before you begin', { '.app-title': 'centred' }],
    ['settings', {}, 'Configure your practice schedule', { '.card-section-title': 'left' }],
  ]) {
    it(`sizes the gradient headings of the ${screen} screen to their text`, async () => {
      const p = await openPage(browser, server.url, { answers });
      await screenIs(p, ready);
      for (const [selector, place] of Object.entries(headings)) {
        const found = await measure(p, selector);
        assert.ok(found.length > 0, `${selector} on the ${screen} screen`);
        for (const h of found) {
          const what = `${selector} "${h.text}" on the ${screen} screen: ${JSON.stringify(h)}`;
          assert.ok(h.words.width > 0, what);
          assert.ok(h.box.width <= h.words.width + 0.5, what);
          assert.ok(near(h.box.left, h.words.left), what);
          if (place === 'centred') assert.ok(near(h.centreOffset, 0), what);
          if (place === 'left') assert.ok(near(h.leftOffset, 0), what);
        }
      }
      await p.close();
    });
  }
});
