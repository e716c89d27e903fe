// Shared pieces of the browser suite: the built page on a loopback server,
// Debian's Chromium, and a scripted native side injected before the page loads.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { extname, join, normalize, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = join(here, '..', '..');
export const distDir = join(frontendDir, 'dist');
export const artifactsDir = join(frontendDir, 'test-artifacts');

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

/** Serves dist the way the shell does: unknown paths get the document. */
export async function startServer() {
  const server = createServer(async (req, res) => {
    let path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (path === '/' || path.includes('..')) path = '/index.html';
    let body;
    try {
      body = await readFile(join(distDir, path));
    } catch {
      path = '/index.html';
      body = await readFile(join(distDir, path));
    }
    res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/index.html`, close: () => server.close() };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export const DEFAULT_SETTINGS = {
  start_hour: 9, end_hour: 22, problems_per_day: 4, enabled: true, difficulty: 'all', selected_topics: [],
};

export const DEFAULT_ANSWERS = {
  get_auth_status: { value: { is_signed_in: true, last_checked: 1765000000 } },
  get_consent_status: { value: { has_consented: true, consent_timestamp: 1765000000 } },
  get_settings: { value: DEFAULT_SETTINGS },
  get_scheduler_status: {
    value: { remaining_count: 2, scheduled_times: ['09:41 (done)', '13:07 ', '18:30 '], enabled: true },
  },
  get_shown_problems: { value: [] },
  emergency_exit: { value: 1 },
};

// Runs inside the page before its own script. Every message is recorded; each
// command answers from the table: {value}, {error} (a rejection with that
// text) or {hold: true} (answered later through window.__fake.release).
function installFakeNative(answers) {
  const calls = [];
  const held = [];
  const keyOf = (msg) => (msg.kind === 'invoke' ? msg.cmd : `window:${msg.op}`);
  window.__fake = {
    calls,
    answers,
    commands: () => calls.filter((c) => c.kind === 'invoke').map((c) => c.cmd),
    set(key, answer) { answers[key] = answer; },
    heldCount: (key) => held.filter((h) => h.key === key).length,
    release(key, answer = { value: null }) {
      const i = held.findIndex((h) => h.key === key);
      if (i < 0) throw new Error(`nothing held for ${key}`);
      const [h] = held.splice(i, 1);
      if ('error' in answer) h.reject(answer.error);
      else h.resolve(JSON.stringify(answer.value ?? null));
    },
  };
  // Plays the shell's door: takes each call event and answers with a reply event.
  const reply = (id, ok, value) =>
    document.dispatchEvent(new CustomEvent('tallowick:reply', { detail: { id, ok, value } }));
  document.addEventListener('tallowick:call', (event) => {
    event.preventDefault();
    const { id, text } = event.detail;
    const msg = JSON.parse(text);
    calls.push(msg);
    const key = keyOf(msg);
    const answer = answers[key] ?? { value: null };
    const settle = {
      resolve: (value) => reply(id, true, value),
      reject: (error) => reply(id, false, String(error)),
    };
    if (answer.hold) held.push({ key, ...settle });
    else queueMicrotask(() => ('error' in answer ? settle.reject(answer.error)
      : settle.resolve(JSON.stringify(answer.value ?? null))));
  });
}

/**
 * Opens the page in a fresh 650 x 900 context.
 * @param {{answers?: object, clock?: boolean}} [options]
 */
export async function openPage(browser, baseUrl, { answers = {}, clock = false, viewport } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 650, height: 900 } });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (error) => consoleLines.push({ type: 'pageerror', text: String(error) }));
  if (clock) {
    // The page's clock stands still; tests move it with page.clock.runFor.
    const start = Date.parse('2025-03-03T10:00:00Z');
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  await page.addInitScript(installFakeNative, { ...DEFAULT_ANSWERS, ...answers });
  await page.goto(baseUrl);
  return {
    page,
    context,
    console: consoleLines,
    calls: () => page.evaluate(() => window.__fake.calls),
    commands: () => page.evaluate(() => window.__fake.commands()),
    set: (key, answer) => page.evaluate(([k, a]) => window.__fake.set(k, a), [key, answer]),
    release: (key, answer) => page.evaluate(([k, a]) => window.__fake.release(k, a), [key, answer]),
    heldCount: (key) => page.evaluate((k) => window.__fake.heldCount(k), key),
    dispatch: (event, payload = null) =>
      page.evaluate(([e, p]) => window.__tallowick_dispatch(e, p), [event, payload]),
    errors: () => consoleLines.filter((l) => l.type === 'error').map((l) => l.text),
    logs: () => consoleLines.filter((l) => l.type === 'log').map((l) => l.text),
    screenshot: async (name) => {
      await mkdir(artifactsDir, { recursive: true });
      await page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });
    },
    close: () => context.close(),
  };
}

/**
 * Lets the page finish the work already queued: React renders and runs its
 * effects in message-channel tasks, which these hops queue behind. Works
 * with the page's clock paused, unlike timers.
 */
export function settle(p) {
  return p.page.evaluate(() => new Promise((resolve) => {
    const channel = new MessageChannel();
    let hops = 0;
    channel.port1.onmessage = () => (++hops < 5 ? channel.port2.postMessage(0) : resolve());
    channel.port2.postMessage(0);
  }));
}

/** Polls until check() returns a truthy value, for state the page reaches asynchronously. */
export async function eventually(check, what = 'condition', timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
