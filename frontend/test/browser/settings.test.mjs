import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_SETTINGS, eventually, launchBrowser, openPage, startServer } from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); server?.close(); });

async function openSettings(options) {
  const p = await openPage(browser, server.url, options);
  await p.page.waitForSelector('.settings-container');
  return p;
}

// What the form shows, read from its controls.
const formOf = (p) => p.page.evaluate(() => {
  const q = (s) => document.querySelector(s);
  return {
    problems: q('.number-value').textContent,
    start: q('select[aria-label="Start Time"]').value,
    startLabel: q('select[aria-label="Start Time"]').selectedOptions[0].textContent,
    end: q('select[aria-label="End Time"]').value,
    difficulty: q('select[aria-label="Difficulty"]').value,
    topics: q('.topics-summary').textContent,
    enabled: q('.toggle-switch input').checked,
  };
});
const saveButton = (p) => p.page.locator('.save-button');
const lastSaved = async (p) => (await p.calls()).filter((c) => c.cmd === 'update_settings').at(-1)?.args;

describe('settings view', { timeout: 120000 }, () => {
  it('shows its rows and loaded values, with the status card', async () => {
    const p = await openSettings({
      answers: {
        get_settings: {
          value: { start_hour: 0, end_hour: 13, problems_per_day: 10, enabled: false, difficulty: 'medium',
            selected_topics: ['Trie', 'SQL', 'Graph'] },
        },
      },
    });
    await eventually(async () => (await formOf(p)).problems === '10', 'loaded form');
    assert.deepEqual(await formOf(p), {
      problems: '10', start: '0', startLabel: '12:00 AM', end: '13', difficulty: 'medium',
      topics: '3 of 30 topics', enabled: false,
    });
    assert.equal(await p.page.textContent('.settings-header'), 'Configure your practice schedule');
    assert.deepEqual(await p.page.locator('.card-section-title').allTextContents(), ['Schedule', 'Preferences']);
    assert.deepEqual(await p.page.locator('.setting-label').allTextContents(),
      ['Problems Per Day', 'Start Time', 'End Time', 'Difficulty', 'Topics', 'Enforcement']);
    assert.equal(await p.page.locator('.setting-label .setting-icon svg').count(), 6);
    const hours = await p.page.locator('select[aria-label="End Time"] option').allTextContents();
    assert.equal(hours.length, 24);
    assert.deepEqual([hours[0], hours[11], hours[12], hours[13], hours[23]],
      ['12:00 AM', '11:00 AM', '12:00 PM', '1:00 PM', '11:00 PM']);
    assert.deepEqual(await p.page.locator('select[aria-label="Difficulty"] option').evaluateAll(
      (os) => os.map((o) => [o.value, o.textContent])),
    [['all', 'All Difficulties'], ['easy', 'Easy Only'], ['medium', 'Medium Only'], ['hard', 'Hard Only']]);

    await p.page.waitForSelector('.status-card');
    assert.equal(await p.page.textContent('.status-title'), "Today's Schedule");
    assert.equal(await p.page.getAttribute('.status-badge', 'class'), 'status-badge active');
    assert.equal(await p.page.textContent('.status-badge'), 'Active');
    assert.equal(await p.page.textContent('.status-item'), 'Remaining2 problems');
    assert.deepEqual(await p.page.locator('.time-chip').allTextContents(), ['09:41 (done)', '13:07 ', '18:30 ']);
    assert.equal(await p.page.textContent('.scheduled-times .status-label'), 'Scheduled Times');
    assert.deepEqual(await p.page.locator('.action-buttons-row button').allTextContents(),
      ['Test Popup Now', 'Minimize to Tray']);
    assert.equal(await saveButton(p).textContent(), 'Save Settings');
    await p.close();
  });

  it('keeps the problem count within 1 to 10', async () => {
    const p = await openSettings({ answers: { get_settings: { value: { ...DEFAULT_SETTINGS, problems_per_day: 9 } } } });
    await eventually(async () => (await formOf(p)).problems === '9', 'loaded');
    const [minus, plus] = await p.page.locator('.number-btn').all();
    assert.deepEqual([await minus.textContent(), await plus.textContent()], ['-', '+']);
    await plus.click();
    await plus.click();
    assert.equal((await formOf(p)).problems, '10');
    for (let i = 0; i < 11; i++) await minus.click();
    assert.equal((await formOf(p)).problems, '1');
    await p.close();
  });

  it('saves the whole form, then shows "Saving...", "Saved!" and reloads the status', async () => {
    const p = await openSettings({ clock: true, answers: { update_settings: { hold: true } } });
    await p.page.waitForSelector('.status-card');
    await p.page.selectOption('select[aria-label="Start Time"]', '22');
    await p.page.selectOption('select[aria-label="End Time"]', '9');
    await p.page.selectOption('select[aria-label="Difficulty"]', 'hard');
    await p.page.locator('.number-btn').nth(1).click();
    await saveButton(p).click();
    await eventually(async () => (await saveButton(p).textContent()) === 'Saving...', 'saving');
    assert.ok(await saveButton(p).isDisabled());
    // No check of the hour order: 22 to 9 is sent as it is.
    assert.deepEqual(await lastSaved(p), {
      settings: { ...DEFAULT_SETTINGS, start_hour: 22, end_hour: 9, difficulty: 'hard', problems_per_day: 5 },
    });

    const statusLoads = async () => (await p.commands()).filter((c) => c === 'get_scheduler_status').length;
    assert.equal(await statusLoads(), 1);
    await p.set('get_scheduler_status', { value: { remaining_count: 0, scheduled_times: [], enabled: true } });
    await p.release('update_settings');
    await eventually(async () => (await saveButton(p).textContent()) === 'Saved!', 'saved');
    assert.match(await saveButton(p).getAttribute('class'), /\bsaved\b/);
    await eventually(async () => (await statusLoads()) === 2, 'status reload');
    await eventually(async () => (await p.page.locator('.time-chip').count()) === 0, 'new status');
    assert.equal(await p.page.locator('.scheduled-times').count(), 0);
    assert.equal(await p.page.textContent('.status-value'), '0 problems');

    await p.page.clock.runFor(1900);
    assert.equal(await saveButton(p).textContent(), 'Saved!');
    await p.page.clock.runFor(150);
    await eventually(async () => (await saveButton(p).textContent()) === 'Save Settings', 'back to save');
    await p.close();
  });

  it('logs a failed save and keeps the form', async () => {
    const p = await openSettings({ answers: { update_settings: { error: 'Failed to write settings file: denied' } } });
    await p.page.waitForSelector('.status-card');
    await p.page.selectOption('select[aria-label="Difficulty"]', 'easy');
    await saveButton(p).click();
    await eventually(() => p.errors().includes('Failed to save settings: Failed to write settings file: denied'), 'error');
    assert.equal(await saveButton(p).textContent(), 'Save Settings');
    assert.ok(await saveButton(p).isEnabled());
    assert.equal((await formOf(p)).difficulty, 'easy');
    assert.equal((await p.commands()).filter((c) => c === 'get_scheduler_status').length, 1);
    await p.close();
  });

  it('keeps the defaults and no status card when both loads fail', async () => {
    const p = await openSettings({
      answers: { get_settings: { error: 'no settings' }, get_scheduler_status: { error: 'no status' } },
    });
    await eventually(() => p.errors().length === 2, 'two errors');
    assert.deepEqual(p.errors().sort(), ['Failed to load settings: no settings', 'Failed to load status: no status']);
    assert.deepEqual(await formOf(p), {
      problems: '4', start: '9', startLabel: '9:00 AM', end: '22', difficulty: 'all', topics: 'All Topics', enabled: true,
    });
    assert.equal(await p.page.locator('.status-card').count(), 0);
    await saveButton(p).click();
    await eventually(async () => (await lastSaved(p)) !== undefined, 'save');
    assert.deepEqual(await lastSaved(p), { settings: DEFAULT_SETTINGS });
    await p.close();
  });

  it('shows a paused schedule without times', async () => {
    const p = await openSettings({
      answers: { get_scheduler_status: { value: { remaining_count: 0, scheduled_times: [], enabled: false } } },
    });
    await p.page.waitForSelector('.status-card');
    assert.equal(await p.page.getAttribute('.status-badge', 'class'), 'status-badge paused');
    assert.equal(await p.page.textContent('.status-badge'), 'Paused');
    assert.equal(await p.page.textContent('.status-value'), '0 problems');
    assert.equal(await p.page.locator('.scheduled-times').count(), 0);
    await p.close();
  });

  it('asks before pausing enforcement and changes only the form', async () => {
    const p = await openSettings();
    await p.page.waitForSelector('.status-card');
    const toggle = p.page.locator('.toggle-switch');
    const enabled = async () => (await formOf(p)).enabled;

    await toggle.click();
    assert.equal(await p.page.textContent('.disable-confirm p'), 'Are you sure you want to pause enforcement?');
    assert.equal(await enabled(), true);
    assert.deepEqual(await p.page.locator('.disable-confirm-buttons button').evaluateAll(
      (bs) => bs.map((b) => [b.className, b.textContent])),
    [['button-secondary', 'Cancel'], ['button-outline', 'Yes, Pause']]);
    await p.page.click('text=Cancel');
    assert.equal(await p.page.locator('.disable-confirm').count(), 0);
    assert.equal(await enabled(), true);

    await toggle.click();
    await p.page.click('text=Yes, Pause');
    assert.equal(await p.page.locator('.disable-confirm').count(), 0);
    assert.equal(await enabled(), false);
    assert.equal(await p.page.textContent('.status-badge'), 'Active');
    assert.equal(await lastSaved(p), undefined);

    await toggle.click();
    assert.equal(await enabled(), true);
    assert.equal(await p.page.locator('.disable-confirm').count(), 0);
    await toggle.click();
    await p.page.click('text=Yes, Pause');
    await saveButton(p).click();
    await eventually(async () => (await lastSaved(p))?.settings.enabled === false, 'saved paused');
    await p.close();
  });

  it('runs its two actions and logs their failures', async () => {
    const p = await openSettings();
    await p.page.click('.test-button');
    await p.page.click('.tray-button');
    assert.deepEqual((await p.commands()).slice(-2), ['trigger_popup', 'hide_to_tray']);
    await p.set('trigger_popup', { error: 'busy' });
    await p.set('hide_to_tray', { error: 'hide failed' });
    await p.page.click('.test-button');
    await p.page.click('.tray-button');
    await eventually(() => p.errors().length === 2, 'errors');
    assert.deepEqual(p.errors(), ['Failed to trigger popup: busy', 'Failed to hide to tray: hide failed']);
    await p.close();
  });
});

describe('topics panel', { timeout: 120000 }, () => {
  const ticked = (p) => p.page.locator('.topics-grid input').evaluateAll((bs) => bs.filter((b) => b.checked).length);
  const allBox = (p) => p.page.locator('.all-topics input');
  const topicBox = (p, name) => p.page.locator('.topics-grid .topic-checkbox', { hasText: new RegExp(`^${name}$`) });
  const summary = (p) => p.page.textContent('.topics-summary');

  it('opens and closes, ticking everything while all topics are chosen', async () => {
    const p = await openSettings();
    await p.page.waitForSelector('.status-card');
    assert.equal(await p.page.locator('.topics-dropdown-content').count(), 0);
    await p.page.click('.topics-dropdown-toggle');
    assert.match(await p.page.getAttribute('.dropdown-chevron', 'class'), /\bexpanded\b/);
    assert.equal(await p.page.textContent('.all-topics'), 'All Topics');
    const names = await p.page.locator('.topics-grid .topic-checkbox').allTextContents();
    assert.equal(names.length, 30);
    assert.deepEqual(names.slice(0, 3), ['Array', 'String', 'Hash Map']);
    assert.equal(await allBox(p).isChecked(), true);
    assert.equal(await ticked(p), 30);
    const columns = await p.page.$eval('.topics-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
    assert.equal(columns, 2);
    await p.page.mouse.move(0, 0);
    await p.page.waitForTimeout(300);
    await p.screenshot('settings-topics');
    await p.page.click('.topics-dropdown-toggle');
    assert.equal(await p.page.locator('.topics-dropdown-content').count(), 0);
    assert.doesNotMatch(await p.page.getAttribute('.dropdown-chevron', 'class'), /\bexpanded\b/);
    await p.close();
  });

  it('follows the topic rules and saves the order of ticking', async () => {
    const p = await openSettings();
    await p.page.click('.topics-dropdown-toggle');
    await topicBox(p, 'Graph').click();
    assert.equal(await summary(p), '1 of 30 topics');
    assert.equal(await allBox(p).isChecked(), false);
    assert.equal(await ticked(p), 1);
    // The last chosen topic stays.
    await topicBox(p, 'Graph').click();
    assert.equal(await ticked(p), 1);
    assert.equal(await topicBox(p, 'Graph').locator('input').isChecked(), true);
    await topicBox(p, 'SQL').click();
    await topicBox(p, 'Trie').click();
    await topicBox(p, 'Graph').click();
    assert.equal(await summary(p), '2 of 30 topics');
    // Unticking "All Topics" is not possible; ticking it chooses all again.
    await allBox(p).click();
    assert.equal(await summary(p), 'All Topics');
    await allBox(p).click();
    assert.equal(await allBox(p).isChecked(), true);
    await topicBox(p, 'Trie').click();
    await topicBox(p, 'Heap').click();
    await saveButton(p).click();
    await eventually(async () => (await lastSaved(p)) !== undefined, 'save');
    assert.deepEqual((await lastSaved(p)).settings.selected_topics, ['Trie', 'Heap']);
    await p.close();
  });

  it('turns the 30th tick into "All Topics"', async () => {
    const p = await openSettings();
    await p.page.click('.topics-dropdown-toggle');
    const boxes = await p.page.locator('.topics-grid input').all();
    for (const box of boxes) await box.click();
    assert.equal(await summary(p), 'All Topics');
    assert.equal(await allBox(p).isChecked(), true);
    await p.close();
  });

  it('lays the topics out in one column in a narrow window', async () => {
    const p = await openSettings({ viewport: { width: 400, height: 700 } });
    await p.page.click('.topics-dropdown-toggle');
    const columns = await p.page.$eval('.topics-grid', (g) => getComputedStyle(g).gridTemplateColumns.split(' ').length);
    assert.equal(columns, 1);
    await p.close();
  });
});

describe('settings screenshot', { timeout: 120000 }, () => {
  it('looks finished', async () => {
    const p = await openSettings();
    await p.page.waitForSelector('.status-card');
    await p.page.mouse.move(0, 0);
    await p.screenshot('settings');
    await p.close();
  });
});
