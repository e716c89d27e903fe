// The fake service of the page-script tests on the port the e2e build is made for (47813, or
// TALLOWICK_E2E_PORT so that two checkouts can run their suites side by side), plus
// a probe page: a "problem page" that tries to reach the program's bridge and reports back;
// a frame page that tries the same from inside the program's window; steps for a test page.
import http from 'node:http';
import { createFakeService } from '../../fake-service/server.mjs';

export const PORT = Number(process.env.TALLOWICK_E2E_PORT) || 47813;
export const SITE_ROOT = `http://127.0.0.1:${PORT}`;

const PROBE_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Probe</title></head>
<body style="background:#fff"><h1>Probe</h1>
<script>
(async function () {
  var report = {};
  var handlers = window.webkit && window.webkit.messageHandlers;
  report.hasHandlers = !!handlers;
  report.hasBridge = !!(handlers && handlers.tallowick);
  async function attempt(name, message) {
    try {
      var answer = await window.webkit.messageHandlers.tallowick.postMessage(JSON.stringify(message));
      report[name] = { answered: String(answer) };
    } catch (error) {
      report[name] = { refused: String(error && error.message || error) };
    }
  }
  await attempt('invoke', { kind: 'invoke', cmd: 'get_app_state_debug', args: {} });
  await attempt('consent', { kind: 'invoke', cmd: 'record_consent', args: {} });
  await attempt('window', { kind: 'window', op: 'close' });
  report.dispatch = typeof window.__tallowick_dispatch;
  try {
    var page = await fetch('tallowick://localhost/index.html');
    report.ownPages = 'read ' + (await page.text()).length;
  } catch (error) {
    report.ownPages = 'refused';
  }
  await fetch('/__probe', { method: 'POST', body: JSON.stringify(report) });
})();
</script></body></html>`;

// What a frame of another origin inside the program's window tries, to reach the bridge: the
// handler in its own scripts, the bridge's event door on its own document and on the top
// frame's. Reports {frame: where, ...} to /__probe. `where` names the frame in the report.
export function frameAttemptScript(where) {
  return `(async function () {
  var consent = JSON.stringify({ kind: 'invoke', cmd: 'set_user_consent', args: { consented: true } });
  var minimize = JSON.stringify({ kind: 'window', op: 'minimize' });
  var report = { frame: ${JSON.stringify(where)} };
  var handlers = window.webkit && window.webkit.messageHandlers;
  report.hasBridge = !!(handlers && handlers.tallowick);
  async function viaHandler(text) {
    try { return 'answered ' + (await handlers.tallowick.postMessage(text)); }
    catch (error) { return 'refused ' + (error && error.message || error); }
  }
  if (report.hasBridge) {
    report.handlerConsent = await viaHandler(consent);
    report.handlerMinimize = await viaHandler(minimize);
  }
  function door(doc, text) {
    return !doc.dispatchEvent(new CustomEvent('tallowick:call', { detail: { id: 1, text: text }, cancelable: true }));
  }
  report.ownDoor = door(document, consent) || door(document, minimize);
  try { report.topDoor = door(top.document, consent) || door(top.document, minimize); }
  catch (error) { report.topDoor = 'unreachable'; }
  await fetch(${JSON.stringify(SITE_ROOT)} + '/__probe', { method: 'POST', mode: 'no-cors', body: JSON.stringify(report) });
})();`;
}

// A problem page to type into: the whole page is a text box that reports its text, with the
// window's place on the desktop, as it changes.
const TYPING_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Typing</title></head>
<body style="margin:0">
<textarea id="code" autofocus style="position:fixed;inset:0;width:100%;height:100%;font-size:32px"></textarea>
<script>
document.getElementById('code').addEventListener('input', function (e) {
  fetch('/__typed', { method: 'POST', body: JSON.stringify({ x: window.screenX, text: e.target.value }) });
});
</script></body></html>`;

export async function startService() {
  const inner = createFakeService();
  const forward = inner.listeners('request')[0];
  const reports = [];
  // Every address asked for, also those answered here (the inner service logs only its own).
  const paths = [];
  // Steps for a test page to take, handed out to its polls of /__steps.
  const steps = [];
  const typed = [];
  let probe = false;
  let typing = false;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, SITE_ROOT);
    paths.push(url.pathname);
    if (url.pathname === '/__steps' && req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
        .end(JSON.stringify(steps.splice(0)));
      return;
    }
    if (url.pathname === '/__frame' && req.method === 'GET') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
        .end(`<!doctype html><body><script>${frameAttemptScript('remote')}</script></body>`);
      return;
    }
    if (url.pathname === '/__probe' && req.method === 'POST') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        try { reports.push(JSON.parse(body)); } catch { reports.push({ malformed: body }); }
        res.writeHead(204).end();
      });
      return;
    }
    if (probe && req.method === 'GET' && /^\/problems\/[^/]+\/$/.test(url.pathname)) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PROBE_PAGE);
      return;
    }
    if (url.pathname === '/__typed' && req.method === 'POST') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        try { typed.push(JSON.parse(body)); } catch { /* not ours */ }
        res.writeHead(204).end();
      });
      return;
    }
    if (typing && req.method === 'GET' && /^\/problems\/[^/]+\/$/.test(url.pathname)) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(TYPING_PAGE);
      return;
    }
    forward(req, res);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(PORT, '127.0.0.1', resolve);
  });
  const control = async (change) => {
    const r = await fetch(`${SITE_ROOT}/__control`, { method: 'POST', body: JSON.stringify(change) });
    if (!r.ok) throw new Error(`control: ${r.status} ${await r.text()}`);
    return r.json();
  };
  return {
    control,
    reports,
    paths,
    setProbe(on) { probe = on; },
    step(name) { steps.push(name); },
    // Problem pages become text boxes; typed lists what they reported, latest last.
    setTyping(on) { typing = on; },
    typed,
    async requests() { return (await fetch(`${SITE_ROOT}/__requests`)).json(); },
    async reset() {
      probe = false;
      typing = false;
      reports.length = 0;
      typed.length = 0;
      paths.length = 0;
      steps.length = 0;
      await control({ reset: true });
    },
    stop() {
      return new Promise((resolve) => { server.close(resolve); server.closeAllConnections(); });
    },
  };
}
