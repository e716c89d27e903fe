// The bridge answers the program's own page in its top frame only, the main window keeps the
// program's page whatever a script, a frame or a drop asks, and no message brings the program
// down. The program here carries a page of the test's own: the real page plus a script that
// takes steps the test hands out through the fake service and reports what it saw.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { frameAttemptScript, SITE_ROOT } from '../lib/service.mjs';
import { buildDir, buildProgramWithPage, freshHome, readJson, statePath } from '../lib/program.mjs';
import { delay, sh, startProcess, waitFor } from '../lib/run.mjs';
import { useDesktop } from '../lib/suite.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Runs in the program's own page, top frame. Polls the service for steps and reports each
// outcome to /__probe. It talks to the bridge's door as the page's own bridge does
// (frontend/src/bridge/PROTOCOL.md), with ids of its own.
function testPage({ site, frameScript }) {
  const report = (r) => fetch(`${site}/__probe`, { method: 'POST', mode: 'no-cors', body: JSON.stringify(r) });
  let lastId = 0;
  function door(text) {
    return new Promise((resolve) => {
      const id = --lastId;
      const onReply = (event) => {
        if (!event.detail || event.detail.id !== id) return;
        document.removeEventListener('tallowick:reply', onReply);
        resolve({ ok: event.detail.ok, value: event.detail.value });
      };
      document.addEventListener('tallowick:reply', onReply);
      if (document.dispatchEvent(new CustomEvent('tallowick:call', { detail: { id, text }, cancelable: true }))) {
        document.removeEventListener('tallowick:reply', onReply);
        resolve({ taken: false });
      }
    });
  }
  const invoke = (cmd, args = {}) => JSON.stringify({ kind: 'invoke', cmd, args });
  const hidden = 'position:fixed;left:0;top:0;width:8px;height:8px;border:0;opacity:0';
  const actions = {
    async calls() {
      const handlers = window.webkit && window.webkit.messageHandlers;
      const r = { step: 'calls', pageHasHandler: !!(handlers && handlers.tallowick) };
      r.consent = await door(invoke('get_consent_status'));
      const levels = 100000;
      r.deep = await door(`{"kind":"invoke","cmd":"get_settings","args":${'['.repeat(levels)}${']'.repeat(levels)}}`);
      r.large = await door(invoke('get_settings', { pad: 'x'.repeat(5 * 1024 * 1024) }));
      r.next = await door(invoke('get_settings'));
      await report(r);
    },
    async frames() {
      // One from the service (another origin), one of an opaque origin made here.
      const remote = document.createElement('iframe');
      remote.style.cssText = hidden;
      remote.src = `${site}/__frame`;
      document.body.appendChild(remote);
      const opaque = document.createElement('iframe');
      opaque.style.cssText = hidden;
      opaque.setAttribute('sandbox', 'allow-scripts');
      opaque.srcdoc = `<script>${frameScript}</script>`;
      document.body.appendChild(opaque);
      await report({ step: 'frames' });
    },
    async navigate() {
      await report({ step: 'navigate' });
      location.href = `${site}/__navigated`;
    },
    async ping() { await report({ step: 'ping', href: location.href }); },
  };
  async function poll() {
    try {
      const answer = await fetch(`${site}/__steps`);
      for (const name of await answer.json()) await actions[name]();
    } catch (error) {
      report({ error: String(error) });
    }
    setTimeout(poll, 300);
  }
  poll();
}

const dragSource = path.join(buildDir, 'drag-source');
const world = useDesktop('bridge', {
  async build() {
    const exe = await buildProgramWithPage('bridge', (dist) => {
      const config = { site: SITE_ROOT, frameScript: frameAttemptScript('opaque') };
      fs.writeFileSync(path.join(dist, 'bridge-test.js'), `(${testPage})(${JSON.stringify(config)});\n`);
      const index = path.join(dist, 'index.html');
      const html = fs.readFileSync(index, 'utf8');
      assert.ok(html.includes('</body>'), html);
      fs.writeFileSync(index, html.replace('</body>', '<script src="/bridge-test.js"></script></body>'));
    });
    await sh('sh', ['-c', `cc -o "${dragSource}" "${path.join(here, '..', 'lib', 'drag-source.c')}" $(pkg-config --cflags --libs gtk+-3.0)`],
      { timeout: 120000 });
    return exe;
  },
});
const { artifacts, work } = world;

const reported = (what, match, timeoutMs = 30000) =>
  waitFor(what, () => world.service.reports.find(match), { timeoutMs });

// The page answers a ping, still at the program's own address.
async function stillOwnPage(what) {
  const before = world.service.reports.length;
  world.service.step('ping');
  const pong = await waitFor(`the page to answer ${what}`,
    () => world.service.reports.slice(before).find((r) => r.step === 'ping'), { timeoutMs: 20000 });
  assert.equal(pong.href, 'tallowick://localhost/index.html', what);
}

// What the state file says, but for the time of the scheduler's last check, which its loop
// writes on its own.
function stateNow(home) {
  const { last_scheduler_check: _, ...rest } = readJson(statePath(home));
  return rest;
}

test('the bridge serves the own page\'s top frame only, and the main window keeps its page', async () => {
  await world.service.reset();
  const home = freshHome(work, 'bridge');
  fs.mkdirSync(path.dirname(statePath(home)), { recursive: true });
  fs.writeFileSync(statePath(home), JSON.stringify({
    pending_problem: false, is_signed_in: false, last_checked: null, has_consented: false, consent_timestamp: null,
    emergency_exit_count: 0, problem_history: [], rescheduled_problem: false, last_problem_completed: null,
    last_scheduler_check: null, problem_in_progress: false,
  }, null, 2));
  const proc = world.start('bridge', home);
  const main = await waitFor('the main window', async () => (await world.screen.byRole('main'))[0], { timeoutMs: 60000 });

  // The page's own calls: no handler in its scripts, only the door; oversized and deeply
  // nested messages get their error and the next call is answered as usual.
  world.service.step('calls');
  const calls = await reported('the calls', (r) => r.step === 'calls', 60000);
  assert.equal(calls.pageHasHandler, false);
  assert.deepEqual(calls.consent, { ok: true, value: '{"has_consented":false,"consent_timestamp":null}' });
  assert.deepEqual(calls.deep, { ok: false, value: 'bridge message refused: nested deeper than 256 levels' });
  assert.deepEqual(calls.large, { ok: false, value: 'bridge message refused: larger than 1048576 bytes' });
  assert.equal(calls.next.ok, true, JSON.stringify(calls.next));
  assert.equal(JSON.parse(calls.next.value).start_hour, 9);
  assert.equal(proc.child.exitCode, null, 'the program is alive');

  // Frames of other origins: the service's is not let in at all; the opaque one runs but
  // reaches nothing. Consent stays off and the main window stays as it was.
  const state = stateNow(home);
  world.service.step('frames');
  await reported('the frames added', (r) => r.step === 'frames');
  const opaque = await reported('the opaque frame\'s attempt', (r) => r.frame === 'opaque');
  assert.deepEqual(opaque, { frame: 'opaque', hasBridge: false, ownDoor: false, topDoor: 'unreachable' });
  await delay(3000);  // time enough for the service's frame, had it been loaded
  assert.ok(!world.service.paths.includes('/__frame'), JSON.stringify(world.service.paths));
  assert.ok(!world.service.reports.some((r) => r.frame === 'remote'));
  assert.deepEqual(stateNow(home), state);
  const after = (await world.screen.byRole('main'))[0];
  assert.ok(after, 'the main window is still mapped');
  assert.doesNotMatch(after.state, /_NET_WM_STATE_HIDDEN/);
  assert.deepEqual([after.x, after.y, after.width, after.height], [main.x, main.y, main.width, main.height]);

  // The page's own script sends the top frame to the service: refused.
  world.service.step('navigate');
  await reported('the navigation asked for', (r) => r.step === 'navigate');
  await delay(2000);
  await stillOwnPage('after a scripted navigation');
  assert.ok(!world.service.paths.includes('/__navigated'), JSON.stringify(world.service.paths));

  // A person drags a link from another program onto the main window: the view takes no drop.
  const source = world.track(startProcess(dragSource, [`${SITE_ROOT}/__dropped`], { env: world.desktop.env }));
  const from = await waitFor('the drag source', async () => (await world.screen.byRole('drag-source'))[0]);
  await world.screen.drag({ x: from.x + Math.round(from.width / 2), y: from.y + Math.round(from.height / 2) },
    { x: main.x + 325, y: main.y + 450 });
  await waitFor('the drag to end', () => source.lines.some((l) => /^out: (end|failed)/.test(l)), { timeoutMs: 20000 });
  assert.ok(source.lines.includes('out: begin'), `a drag was made: ${source.lines.join(' | ')}`);
  assert.ok(!source.lines.includes('out: data-get'), `the main window asked for the dropped link: ${source.lines.join(' | ')}`);
  await delay(1000);
  await stillOwnPage('after a dropped link');
  assert.ok(!world.service.paths.includes('/__dropped'), JSON.stringify(world.service.paths));

  const shot = await world.screen.screenshot(path.join(artifacts, 'bridge-main-window.png'));
  assert.ok((await world.screen.regionStats(shot, main)).spread > 0.03, 'the page is still painted');
  assert.equal(readJson(statePath(home)).has_consented, false);
  assert.equal(proc.child.exitCode, null, 'the program is alive');
});
