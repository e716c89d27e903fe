// Test harness: Debian's Chromium through playwright-core, the fake service on
// loopback, and a tab that evaluates the page scripts the way the program does.
import { spawn } from 'node:child_process';
import { after, before } from 'node:test';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const scriptsDir = path.resolve(here, '..');
const serverPath = path.resolve(here, '../../tests/fake-service/server.mjs');

export const SCRIPTS = {
  submissionMonitor: readFileSync(path.join(scriptsDir, 'submission_monitor.js'), 'utf8'),
  emergencyExit: readFileSync(path.join(scriptsDir, 'emergency_exit.js'), 'utf8'),
  signinMonitor: readFileSync(path.join(scriptsDir, 'signin_monitor.js'), 'utf8'),
};

// A fixed local start for the page clock, so that runs do not depend on the day.
export const T0 = Date.UTC(2026, 2, 2, 9, 30, 0);

export const HOOK_TIMEOUT = 30000;

export async function startService() {
  const child = spawn(process.execPath, [serverPath, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    const onData = (chunk) => {
      seen += chunk;
      const m = /^listening (\d+)\n/m.exec(seen);
      if (m) {
        child.stdout.off('data', onData);
        resolve(Number(m[1]));
      }
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('exit', (code) => reject(new Error(`fake service exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    async control(change) {
      const res = await fetch(`${base}/__control`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(change),
      });
      const body = await res.json();
      if (!res.ok) throw new Error(`control refused: ${body.error}`);
      return body;
    },
    async requests() {
      return (await fetch(`${base}/__requests`)).json();
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

export async function launchBrowser() {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'tallowick-page-scripts-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

function consoleValue(arg) {
  if (Object.hasOwn(arg, 'value')) return arg.value;
  if (arg.type === 'undefined') return undefined;
  if (Object.hasOwn(arg, 'unserializableValue')) return arg.unserializableValue;
  return arg.description;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The tab of a browser: one page, reused by the tests of a file (a new renderer per
// test costs more than all the rest). Its clock is paused at T0 + 1 s before the first
// load and only moves by tab.clock.runFor / fastForward, across documents and tests.
async function createTab(browser) {
  const page = await browser.context.newPage();
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 1000);

  const cdp = await browser.context.newCDPSession(page);
  const tab = {
    page,
    cdp,
    clock: page.clock,
    console: [],
    signals: [],
    barriers: 0,
    refusing: new Set(),
    dropped: new Set(),
  };

  // The program's navigation hook: every tallow-wick address is recorded and refused.
  // Chromium never loads an unknown scheme, so the page stays as it was.
  cdp.on('Page.frameRequestedNavigation', (event) => {
    if (!/^tallow-wick:/i.test(event.url)) return;
    if (event.url.startsWith('tallow-wick://barrier-')) {
      tab.barriers += 1;
      return;
    }
    tab.signals.push({ url: event.url, reason: event.reason });
  });
  // Chromium takes a moment to drop a refused address; a load meanwhile would be dropped too.
  page.on('request', (request) => {
    if (/^tallow-wick:/i.test(request.url())) tab.refusing.add(request);
  });
  const dropped = (request) => {
    if (!tab.refusing.delete(request)) return;
    tab.dropped.add(request.url());
  };
  page.on('requestfailed', dropped);
  page.on('requestfinished', dropped);
  cdp.on('Runtime.consoleAPICalled', (event) => {
    tab.console.push({ type: event.type, args: event.args.map(consoleValue) });
  });
  await cdp.send('Page.enable');
  await cdp.send('Runtime.enable');

  // Runs a function of the test in the page, without the user gesture that Playwright's
  // evaluate carries: a signal sent under a gesture makes Chromium ask about an outside
  // program, and that pending question blocks mouse input to the page from then on.
  tab.run = async (fn, arg) => {
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression: `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const error = exceptionDetails.exception && exceptionDetails.exception.description;
      throw new Error(`page function threw: ${error || exceptionDetails.text}`);
    }
    return result.value;
  };

  // Evaluated as the program does: the constant text, unchanged, in the page's main world.
  tab.inject = async (name) => {
    const text = SCRIPTS[name];
    if (text === undefined) throw new Error(`no script ${name}`);
    const { result, exceptionDetails } = await cdp.send('Runtime.evaluate', {
      expression: text,
      returnByValue: true,
    });
    if (exceptionDetails) throw new Error(`evaluation threw: ${JSON.stringify(exceptionDetails)}`);
    return result.value;
  };

  // The console lines written by the scripts, each as its arguments joined by blanks.
  tab.lines = (type) => tab.console
    .filter((e) => (type ? e.type === type : true))
    .map((e) => e.args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '))
    .filter((line) => line.startsWith('[Tallowick] '));
  tab.entries = (prefix) => tab.console.filter((e) => typeof e.args[0] === 'string' && e.args[0].startsWith(prefix));
  tab.count = (text) => tab.lines().filter((line) => line === text).length;

  tab.waitFor = async (predicate, what, timeoutMs = 20000) => {
    const end = Date.now() + timeoutMs;
    while (!(await predicate())) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(5);
    }
  };
  tab.waitForLine = (text) => tab.waitFor(() => tab.lines().includes(text), JSON.stringify(text));
  tab.waitForSignals = (n) => tab.waitFor(() => tab.signals.length >= n, `${n} signal(s)`);

  // Everything the page has logged or navigated to before this point has been seen
  // once it returns: a console line and a navigation sent after them arrive after them.
  tab.settle = async () => {
    const want = tab.barriers + 1;
    const marker = `__barrier_${want}`;
    await cdp.send('Runtime.evaluate', {
      expression: `console.debug(${JSON.stringify(marker)}); window.location.href = 'tallow-wick://barrier-${want}';`,
    });
    await tab.waitFor(() => tab.barriers >= want && tab.console.some((e) => e.args[0] === marker), 'barrier');
    await tab.waitFor(() => tab.dropped.has(`tallow-wick://barrier-${want}`) && tab.refusing.size === 0,
      'refused navigations to end');
  };

  const markLoaded = () => tab.run(() => { window.__testDocument = 'loaded'; });
  tab.reload = async () => {
    await tab.settle();
    await page.reload();
    await markLoaded();
  };
  // A property the page keeps only while its document stays loaded.
  tab.stillLoaded = async () => (await tab.run(() => window.__testDocument)) === 'loaded';

  // A new test: no key held, nothing recorded, a new document.
  tab.open = async (url) => {
    for (const key of ['Control', 'Alt', 'Shift']) await page.keyboard.up(key);
    await tab.waitFor(() => tab.refusing.size === 0, 'refused navigations to end');
    tab.console = [];
    tab.signals = [];
    await page.goto(url);
    await markLoaded();
    return tab;
  };
  return tab;
}

// A test that sends real input before a signal asks for a fresh page (see tab.run).
// One fake service and one browser for a whole test file: registers the file's hooks and
// answers an object whose `service` and `browser` are set once they have started.
export function useServiceAndBrowser() {
  const env = { service: null, browser: null };
  before(async () => {
    env.service = await startService();
    env.browser = await launchBrowser();
  }, { timeout: HOOK_TIMEOUT });
  after(async () => {
    if (env.browser) await env.browser.close();
    if (env.service) await env.service.stop();
  }, { timeout: HOOK_TIMEOUT });
  return env;
}

export async function openTab(browser, url, { fresh = false } = {}) {
  if (browser.tab && fresh) {
    await browser.tab.page.close();
    browser.tab = null;
  }
  if (!browser.tab) browser.tab = await createTab(browser);
  return browser.tab.open(url);
}
