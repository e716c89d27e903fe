import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openTab, useServiceAndBrowser } from './harness.mjs';

const P = '[Tallowick] ';
const ACCEPTED_LINE = `${P}\u2713\u2713\u2713 SUBMISSION ACCEPTED! \u2713\u2713\u2713 Closing window...`;
const SUCCESS_LINE = `${P}SUCCESS! Submission accepted - closing in 10 seconds...`;
const CLOSING_LINE = `${P}Closing window now...`;
const MINUTE = 60 * 1000;

const env = useServiceAndBrowser();

// A problem page of the fake service with the monitor evaluated after load, as the
// program's injector does; the page polls without timers so the paused clock is ours.
async function problemTab({ inject = true, control = {}, slug = 'two-sum', fresh = false } = {}) {
  await env.service.control({ reset: true, pollMs: 0, ...control });
  const tab = await openTab(env.browser, `${env.service.base}/problems/${slug}/`, { fresh });
  if (inject) await tab.inject('submissionMonitor');
  return tab;
}

const submit = (tab, options = {}) => tab.run((o) => window.fakeService.submit(o), options);
const check = (tab, id) => tab.run((i) => window.fakeService.check(i), id);
const poll = (tab, id) => tab.run((i) => window.fakeService.poll(i), id);
const pending = (tab) => tab.run(() => Array.from(window.__pendingSubmissionIds));
const trackingLines = (tab) => tab.lines().filter((l) => /NEW SUBMISSION|Now tracking/.test(l));

// The acceptance signal goes out 10 s after the first acceptance, not a moment sooner.
async function expectSignalAfterTenSeconds(tab, already = 0) {
  await tab.settle();
  assert.equal(tab.signals.length, already);
  await tab.clock.runFor(9999);
  await tab.settle();
  assert.equal(tab.signals.length, already, 'no signal before 10 s');
  await tab.clock.runFor(1);
  await tab.waitForSignals(already + 1);
  assert.deepEqual(tab.signals[already], { url: 'tallow-wick://accepted', reason: 'anchorClick' });
}

describe('installation', () => {
  test('first evaluation installs, later ones do nothing, and only its window properties remain', async () => {
    const tab = await problemTab({ inject: false });
    await tab.run(() => { window.__testPageFetch = window.fetch; });
    const namesBefore = await tab.run(() => Object.getOwnPropertyNames(window));
    const now = await tab.run(() => Date.now()); // the paused page clock
    const iso = new Date(now).toISOString();

    for (let i = 0; i < 3; i++) assert.equal(await tab.inject('submissionMonitor'), undefined);
    await submit(tab, { poll: false });
    await tab.settle();

    const namesAfter = await tab.run(() => Object.getOwnPropertyNames(window));
    const added = namesAfter.filter((n) => !namesBefore.includes(n)).sort();
    assert.deepEqual(added, [
      '__lastSubmissionTime', '__leetcodeFetchIntercepted', '__leetcodeMonitorActive',
      '__originalFetch', '__pendingSubmissionIds', '__windowOpenTime',
    ]);
    const props = await tab.run(() => ({
      wrapped: window.fetch !== window.__testPageFetch,
      originalIsFunction: typeof window.__originalFetch === 'function',
      openTime: window.__windowOpenTime,
      lastSubmission: window.__lastSubmissionTime,
      isSet: window.__pendingSubmissionIds instanceof Set,
    }));
    assert.deepEqual(props, {
      wrapped: true, originalIsFunction: true, openTime: now, lastSubmission: now, isSet: true,
    });

    assert.deepEqual(tab.lines(), [
      `${P}Submission monitor active (scoped to LeetCode API endpoints)`,
      `${P}Window opened at: ${iso}`,
      `${P}Fetch interception installed (scoped) - waiting for submission...`,
      `${P}NEW SUBMISSION DETECTED! ID: 101`,
      `${P}Now tracking submission: 101`,
    ]);
    // Parts of a line are separate console arguments.
    assert.deepEqual(tab.entries(`${P}Window opened at:`)[0].args, [`${P}Window opened at:`, iso]);
    assert.deepEqual(tab.entries(`${P}NEW SUBMISSION`)[0].args, [`${P}NEW SUBMISSION DETECTED! ID:`, '101']);
  });

  test('a new document starts afresh: a submission made before the next evaluation is not seen', async () => {
    const tab = await problemTab();
    await submit(tab); // accepted; its signal would go out 10 s later
    await tab.reload();
    await submit(tab, { poll: false }); // 102, before the monitor is back
    await tab.inject('submissionMonitor');
    await check(tab, 102);
    await tab.clock.runFor(20000);
    await tab.settle();
    assert.equal(tab.signals.length, 0, 'the old document took its timer with it');
    assert.equal(tab.count(`${P}Submission monitor active (scoped to LeetCode API endpoints)`), 2);
    assert.ok(tab.lines().includes(`${P}Ignoring untracked submission check for ID: 102`));

    await submit(tab); // 103, seen and accepted in the new installation
    assert.deepEqual(await pending(tab), []);
    await expectSignalAfterTenSeconds(tab);
  });
});

describe('tracking', () => {
  test('processing, then accepted: two acceptance lines, the click 10 s later, the page stays', async () => {
    const tab = await problemTab();
    const result = await submit(tab);
    // The page read its own answers: the monitor only read copies.
    assert.deepEqual(result.checks.map((c) => c.state), ['PENDING', 'SUCCESS']);
    await tab.inject('submissionMonitor');
    await tab.settle();
    assert.deepEqual(tab.lines().slice(3), [
      `${P}NEW SUBMISSION DETECTED! ID: 101`,
      `${P}Now tracking submission: 101`,
      `${P}Checking tracked submission 101 - state: PENDING status: undefined`,
      `${P}Submission still processing...`,
      `${P}Checking tracked submission 101 - state: SUCCESS status: Accepted`,
      ACCEPTED_LINE,
      SUCCESS_LINE,
    ]);
    assert.deepEqual(tab.entries(`${P}Checking tracked submission`)[1].args,
      [`${P}Checking tracked submission`, '101', '- state:', 'SUCCESS', 'status:', 'Accepted']);
    assert.deepEqual(await pending(tab), []);

    await tab.inject('submissionMonitor');
    await expectSignalAfterTenSeconds(tab);
    assert.equal(tab.lines().at(-1), CLOSING_LINE);
    assert.equal(await tab.run(() => document.querySelectorAll('a[href^="tallow-wick"]').length), 0);
    assert.ok(await tab.stillLoaded());
    await tab.clock.runFor(60000);
    await tab.settle();
    assert.equal(tab.signals.length, 1);
  });

  test('interpret_solution is not tracked; its checks are reported as untracked', async () => {
    const tab = await problemTab();
    const result = await tab.run(() => window.fakeService.run());
    assert.equal(result.interpretId, 101);
    assert.equal(result.checks.at(-1).status_msg, 'Accepted');
    await tab.clock.runFor(20000);
    await tab.settle();
    assert.deepEqual(trackingLines(tab), []);
    assert.equal(tab.count(`${P}Ignoring untracked submission check for ID: 101`), 2);
    assert.equal(tab.signals.length, 0);
  });

  test('101 then 102: only the newest is tracked', async () => {
    const tab = await problemTab();
    await submit(tab, { poll: false });
    await submit(tab, { poll: false });
    assert.deepEqual(await pending(tab), ['102']);
    await poll(tab, 101);
    await tab.settle();
    assert.equal(tab.count(`${P}Ignoring untracked submission check for ID: 101`), 2);
    assert.equal(tab.count(SUCCESS_LINE), 0);
    await poll(tab, 102);
    await tab.settle();
    assert.equal(tab.count(ACCEPTED_LINE), 1);
    await expectSignalAfterTenSeconds(tab);
  });

  for (const status of ['Wrong Answer', 'Time Limit Exceeded', 'accepted']) {
    test(`judged "${status}": the id is dropped and no signal goes out`, async () => {
      const tab = await problemTab({ control: { status } });
      await submit(tab);
      await tab.settle();
      assert.ok(tab.lines().includes(`${P}Submission completed but NOT accepted: ${status}`));
      assert.deepEqual(await pending(tab), []);
      await check(tab, 101);
      await tab.clock.runFor(20000);
      await tab.settle();
      assert.ok(tab.lines().includes(`${P}Ignoring untracked submission check for ID: 101`));
      assert.equal(tab.signals.length, 0);

      // A new submission is needed, and it counts.
      await submit(tab, { status: 'Accepted' });
      await expectSignalAfterTenSeconds(tab);
    });
  }

  test('a second acceptance in the same document sends no second signal', async () => {
    const tab = await problemTab();
    await submit(tab);
    await expectSignalAfterTenSeconds(tab);
    await submit(tab);
    await tab.clock.runFor(30000);
    await tab.settle();
    assert.equal(tab.count(ACCEPTED_LINE), 2);
    assert.equal(tab.count(SUCCESS_LINE), 1);
    assert.equal(tab.count(CLOSING_LINE), 1);
    assert.equal(tab.signals.length, 1);
  });

  // The age counts from when the submission was detected; exactly 30 minutes still counts.
  const ageCases = [
    { age: 31 * MINUTE, ignoredSeconds: 1860 },
    { age: 30 * MINUTE, ignoredSeconds: null },
    { age: 30 * MINUTE + 1, ignoredSeconds: 1800 },
    { age: 30 * MINUTE + 500, ignoredSeconds: 1801 },
  ];
  for (const { age, ignoredSeconds } of ageCases) {
    test(`a check ${age} ms after the submission ${ignoredSeconds === null ? 'counts' : 'is too old'}`, async () => {
      const tab = await problemTab();
      await submit(tab, { poll: false });
      await tab.clock.fastForward(age);
      await check(tab, 101);
      await tab.settle();
      if (ignoredSeconds === null) {
        assert.equal(tab.lines().at(-2), `${P}Checking tracked submission 101 - state: PENDING status: undefined`);
        assert.deepEqual(await pending(tab), ['101']);
        return;
      }
      const [entry] = tab.entries(`${P}Ignoring old submission check`);
      assert.deepEqual(entry.args, [`${P}Ignoring old submission check (age:`, ignoredSeconds, 'seconds)']);
      assert.deepEqual(await pending(tab), []);
      await check(tab, 101);
      await tab.settle();
      assert.equal(tab.lines().at(-1), `${P}Ignoring untracked submission check for ID: 101`);
    });
  }
});

describe('requests and answers', () => {
  for (const fetchStyle of ['request', 'url']) {
    test(`a ${fetchStyle} object as fetch's first argument is watched by its address`, async () => {
      const tab = await problemTab({ control: { fetchStyle } });
      await submit(tab);
      await tab.settle();
      assert.ok(tab.lines().includes(`${P}Now tracking submission: 101`));
      assert.equal(tab.count(ACCEPTED_LINE), 1);
      await expectSignalAfterTenSeconds(tab);
    });
  }

  // The service page's own ways of submitting, as the end-to-end tests drive them.
  const pageSubmits = [
    { how: 'by itself after load', control: { autoSubmitMs: 3000 }, act: (tab) => tab.clock.runFor(3000) },
    { how: 'on a click of its button', control: {}, act: (tab) => tab.page.click('#submit') },
  ];
  for (const { how, control, act } of pageSubmits) {
    test(`a page submitting ${how} is seen`, async () => {
      const tab = await problemTab({ control, fresh: true });
      await act(tab);
      await tab.waitForLine(SUCCESS_LINE);
      assert.equal(await tab.page.textContent('#result'), 'Accepted');
      await expectSignalAfterTenSeconds(tab);
      assert.deepEqual((await env.service.requests()).map((r) => `${r.method} ${r.path}`), [
        'GET /problems/two-sum/',
        'POST /problems/two-sum/submit/',
        'GET /submissions/detail/101/check/',
        'GET /submissions/detail/101/check/',
      ]);
    });
  }

  // Which addresses the monitor looks at, searched anywhere in the address.
  const addressCases = [
    { path: '/problems/add-two-numbers/submit/', line: `${P}Now tracking submission: 101` },
    { path: '/problems/two-sum/interpret_solution/', line: null },
    { path: '/problems//submit/', line: null },
    { path: '/problems/a/b/submit/', line: null },
    { path: '/submissions/detail/abc/check/', line: null },
    { path: '/submissions/detail/77/check/', line: `${P}Ignoring untracked submission check for ID: 77` },
    // monitored, but neither the submit branch nor the check branch
    { path: '/problems/two-sum/submit/?from=/interpret_solution/', line: null },
    // monitored as a submit address, taken as a check without an id
    { path: '/problems/a/submit/interpret_solution/check/', line: `${P}Ignoring untracked submission check for ID: null` },
  ];
  test('endpoint patterns', async () => {
    const tab = await problemTab();
    for (const { path, line } of addressCases) {
      const before = tab.lines().length;
      const method = path.includes('/check/') ? 'GET' : 'POST';
      const status = await tab.run(
        async ([p, m]) => (await fetch(p, { method: m, body: m === 'POST' ? '{}' : undefined })).status,
        [path, method],
      );
      assert.ok(status > 0);
      await tab.settle();
      assert.deepEqual(tab.lines().slice(before).filter((l) => !l.includes('NEW SUBMISSION')), line ? [line] : [], path);
    }
  });

  test('the page gets the very response, unread, and a failing fetch unchanged', async () => {
    const tab = await problemTab({ inject: false });
    await tab.run(() => {
      window.__seen = [];
      const pageFetch = window.fetch;
      // An existing saved fetch is called through, not replaced.
      window.__originalFetch = function () {
        const promise = pageFetch.apply(window, arguments);
        promise.then((r) => window.__seen.push(r), (e) => window.__seen.push(e));
        return promise;
      };
    });
    await tab.inject('submissionMonitor');
    const outcome = await tab.run(async () => {
      const response = await fetch('/problems/two-sum/submit/', { method: 'POST', body: '{}' });
      const same = response === window.__seen[0];
      const unread = response.bodyUsed === false;
      const body = await response.json();
      let failure = null;
      try {
        await fetch('/__drop');
      } catch (error) {
        failure = { same: error === window.__seen[1], name: error.name };
      }
      return { same, unread, body, failure };
    });
    assert.deepEqual(outcome, {
      same: true, unread: true, body: { submission_id: 101 }, failure: { same: true, name: 'TypeError' },
    });
    await tab.settle();
    assert.ok(tab.lines().includes(`${P}Now tracking submission: 101`));
  });

  test('a submit answer that is not JSON goes to the error stream; the page reads it all the same', async () => {
    const tab = await problemTab({ control: { submitBody: '<html><body>Bad gateway</body></html>' } });
    const result = await submit(tab);
    assert.deepEqual(result.answer, { notJson: '<html><body>Bad gateway</body></html>' });
    await tab.settle();
    const [entry] = tab.console.filter((e) => e.args[0] === `${P}Error parsing submit response:`);
    assert.equal(entry.type, 'error');
    assert.match(String(entry.args[1]), /SyntaxError/);
    assert.deepEqual(trackingLines(tab), []);
  });

  test('a check answer that is not JSON goes to the error stream and the id stays tracked', async () => {
    const tab = await problemTab();
    await submit(tab, { poll: false });
    await env.service.control({ checkBody: 'Service Unavailable' });
    assert.deepEqual(await check(tab, 101), { notJson: 'Service Unavailable' });
    await tab.settle();
    const [entry] = tab.console.filter((e) => e.args[0] === `${P}Error parsing check response:`);
    assert.equal(entry.type, 'error');
    assert.deepEqual(await pending(tab), ['101']);

    await env.service.control({ checkBody: null });
    await poll(tab, 101);
    await expectSignalAfterTenSeconds(tab);
  });

  // Only a truthy submission_id is tracked, in its text form.
  const idCases = [
    { body: '{"submission_id":0}', tracked: null },
    { body: '{"submission_id":false}', tracked: null },
    { body: '{"submission_id":""}', tracked: null },
    { body: '{"submission_id":null}', tracked: null },
    { body: '{}', tracked: null },
    { body: 'null', tracked: null },
    { body: '{"submission_id":"205"}', tracked: '205' },
    { body: '{"submission_id":12345678901}', tracked: '12345678901' },
  ];
  test('which submission ids are tracked', async () => {
    const tab = await problemTab();
    for (const { body, tracked } of idCases) {
      await env.service.control({ submitBody: body });
      const before = tab.lines().length;
      await submit(tab, { poll: false });
      await tab.settle();
      const lines = tab.lines().slice(before);
      if (tracked === null) {
        assert.deepEqual(lines, [], body);
        assert.deepEqual(tab.console.filter((e) => e.type === 'error' && String(e.args[0]).startsWith(P)), [], body);
      } else {
        assert.deepEqual(lines, [`${P}NEW SUBMISSION DETECTED! ID: ${tracked}`, `${P}Now tracking submission: ${tracked}`], body);
        assert.deepEqual(await pending(tab), [tracked]);
      }
    }
    // A numeric id is matched by the digits of the check address.
    await env.service.control({ submitBody: null });
    await check(tab, 12345678901);
    await tab.settle();
    assert.equal(tab.lines().at(-2), `${P}Checking tracked submission 12345678901 - state: PENDING status: undefined`);
  });
});
