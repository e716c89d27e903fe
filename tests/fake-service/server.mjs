// A stand-in for the practice service on loopback: a site root with or without a
// signed-in marker, problem pages that submit and poll like the real ones, and a
// control address through which tests choose the answers.
//
//   node tests/fake-service/server.mjs [--port N] [--host 127.0.0.1]
//
// prints "listening <port>" once it accepts connections. See README.md.
import http from 'node:http';
import { pathToFileURL } from 'node:url';

// Each marker is what one kind of signed-in page shows; the last two look close
// but are not markers of a signed-in page.
export const MARKERS = {
  'nav-user-avatar': '<a data-cy="nav-user-avatar" href="/profile/">me</a>',
  'nav-user-icon': '<span class="nav-user-icon">me</span>',
  'NavAvatar': '<div class="css-1hky5w4-NavAvatar">me</div>',
  'img-avatar': '<img alt="Avatar" width="24" height="24" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">',
  'avatar': '<div class="profile-avatar-small">me</div>',
  'nav-user': '<nav><a class="username-link" href="/profile/">me</a></nav>',
  'UserAvatar': '<div class="UserAvatar">me</div>',
  'user-outside-nav': '<div class="user-menu">me</div>',
};

const DEFAULTS = Object.freeze({
  signedIn: false,
  marker: 'nav-user-avatar',
  markerDelayMs: 0,
  status: 'Accepted',
  pendingChecks: 1,
  nextSubmissionId: 101,
  submitBody: null,
  checkBody: null,
  autoSubmitMs: null,
  pollMs: 500,
  fetchStyle: 'string',
});

const FETCH_STYLES = ['string', 'request', 'url'];

function validate(key, value) {
  const want = {
    signedIn: 'boolean', marker: 'string', markerDelayMs: 'number', status: 'string',
    pendingChecks: 'number', nextSubmissionId: 'number', pollMs: 'number', fetchStyle: 'string',
  }[key];
  if (key === 'submitBody' || key === 'checkBody') {
    return value === null || typeof value === 'string';
  }
  if (key === 'autoSubmitMs') {
    return value === null || (typeof value === 'number' && value >= 0);
  }
  if (key === 'marker') {
    return typeof value === 'string' && Object.hasOwn(MARKERS, value);
  }
  if (key === 'fetchStyle') {
    return FETCH_STYLES.includes(value);
  }
  if (want === 'number') {
    return Number.isInteger(value) && value >= 0;
  }
  return want !== undefined && typeof value === want;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// Inline JSON inside <script> must not be able to close the element.
function scriptJson(value) {
  return JSON.stringify(value).replace(/</g, '\\u003c');
}

function rootPage(signedIn, marker, delayMs) {
  const markerHtml = signedIn ? MARKERS[marker] : '';
  const immediate = signedIn && delayMs === 0 ? markerHtml : '';
  const later = signedIn && delayMs > 0
    ? `<script>setTimeout(function () {
  document.getElementById('account').insertAdjacentHTML('beforeend', ${scriptJson(markerHtml)});
}, ${delayMs});</script>`
    : '';
  const signInLink = signedIn ? '' : '<a href="/accounts/login/">Sign in</a>';
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Fake service</title></head>
<body>
<header><nav><a href="/problemset/">Problems</a> ${signInLink}</nav></header>
<main><h1>Fake service</h1><div id="account">${immediate}</div></main>
${later}
</body></html>`;
}

function problemPage(slug, settings) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${escapeHtml(slug)} - Fake service</title>
<style>
  body { margin: 0; font-family: sans-serif; }
  #submit, #run { position: absolute; top: 0; width: 240px; height: 120px; font-size: 28px; }
  #submit { left: 0; } #run { left: 260px; }
  #result { position: absolute; top: 140px; left: 0; font-size: 20px; }
</style></head>
<body>
<button id="submit" type="button">Submit</button>
<button id="run" type="button">Run</button>
<pre id="result"></pre>
<script>
(function () {
  var slug = ${scriptJson(slug)};
  var settings = ${scriptJson(settings)};
  var resultBox = document.getElementById('result');

  function show(text) { resultBox.textContent = text; }

  // The three ways a page may hand an address to fetch.
  function call(path, init, style) {
    if (style === 'request') return fetch(new Request(new URL(path, location.href).href, init));
    if (style === 'url') return fetch(new URL(path, location.href), init);
    return fetch(path, init);
  }

  async function readBody(response) {
    var text = await response.text();
    try { return JSON.parse(text); } catch (e) { return { notJson: text }; }
  }

  function pause(ms) {
    if (!ms) return Promise.resolve();
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  async function post(kind, options) {
    options = options || {};
    var body = { lang: 'python3', question_id: '1', typed_code: 'class Solution: pass' };
    if (options.status !== undefined) body.fake_status = options.status;
    if (options.pendingChecks !== undefined) body.fake_pending = options.pendingChecks;
    var response = await call('/problems/' + encodeURIComponent(slug) + '/' + kind + '/', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body)
    }, options.fetchStyle || settings.fetchStyle);
    return readBody(response);
  }

  async function check(id, options) {
    options = options || {};
    var response = await call('/submissions/detail/' + id + '/check/', { method: 'GET' },
      options.fetchStyle || settings.fetchStyle);
    return readBody(response);
  }

  async function poll(id, options) {
    options = options || {};
    var pollMs = options.pollMs !== undefined ? options.pollMs : settings.pollMs;
    var checks = [];
    for (var i = 0; i < 1000; i++) {
      await pause(pollMs);
      var answer = await check(id, options);
      checks.push(answer);
      if (!answer || answer.state === 'SUCCESS' || answer.notJson !== undefined) break;
    }
    return checks;
  }

  // Submits like the service's page: the submit answer, then checks until judged.
  async function submit(options) {
    options = options || {};
    show('Submitting...');
    var answer = await post('submit', options);
    var id = answer && answer.submission_id;
    var result = { answer: answer, submissionId: id, checks: [] };
    if (id && options.poll !== false) result.checks = await poll(id, options);
    var last = result.checks[result.checks.length - 1];
    show(last ? (last.status_msg || last.state || 'Done') : 'Submitted');
    return result;
  }

  async function run(options) {
    options = options || {};
    var answer = await post('interpret_solution', options);
    var id = answer && answer.interpret_id;
    var result = { answer: answer, interpretId: id, checks: [] };
    if (id && options.poll !== false) result.checks = await poll(id, options);
    show('Run finished');
    return result;
  }

  window.fakeService = { submit: submit, run: run, check: check, poll: poll, settings: settings };
  document.getElementById('submit').addEventListener('click', function () { submit(); });
  document.getElementById('run').addEventListener('click', function () { run(); });
  if (typeof settings.autoSubmitMs === 'number') {
    setTimeout(function () { submit(); }, settings.autoSubmitMs);
  }
})();
</script>
</body></html>`;
}

function send(res, status, type, body) {
  res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
  res.end(body);
}

function sendJson(res, status, value) {
  send(res, status, 'application/json', JSON.stringify(value));
}

// A verbatim body is sent as JSON when it parses, else as an HTML page.
function sendVerbatim(res, body) {
  let type = 'text/html; charset=utf-8';
  try {
    JSON.parse(body);
    type = 'application/json';
  } catch {
    // not JSON: answered like an error page of a front server
  }
  send(res, 200, type, body);
}

async function readRequestBody(req, limit = 1 << 20) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new Error('request body too large');
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

function queryOverrides(searchParams) {
  const out = {};
  for (const [key, raw] of searchParams) {
    if (!Object.hasOwn(DEFAULTS, key)) continue;
    let value = raw;
    if (typeof DEFAULTS[key] === 'boolean') value = raw === '1' || raw === 'true';
    else if (typeof DEFAULTS[key] === 'number' || key === 'autoSubmitMs') value = raw === '' ? null : Number(raw);
    if (validate(key, value)) out[key] = value;
  }
  return out;
}

export function createFakeService() {
  let settings = { ...DEFAULTS };
  let submissions = new Map();
  let requests = [];

  function newSubmission(body) {
    const id = settings.nextSubmissionId;
    settings.nextSubmissionId += 1;
    submissions.set(String(id), {
      status: typeof body.fake_status === 'string' ? body.fake_status : settings.status,
      pendingChecks: Number.isInteger(body.fake_pending) && body.fake_pending >= 0
        ? body.fake_pending : settings.pendingChecks,
      checks: 0,
    });
    return id;
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://fake.invalid');
    const path = url.pathname;
    if (path === '/favicon.ico') return send(res, 404, 'text/plain', '');
    if (!path.startsWith('/__')) requests.push({ method: req.method, path: url.pathname + url.search });

    if (path === '/__control') {
      if (req.method === 'GET') return sendJson(res, 200, settings);
      if (req.method !== 'POST') return sendJson(res, 405, { error: 'method not allowed' });
      let change;
      try {
        change = JSON.parse(await readRequestBody(req));
      } catch (error) {
        return sendJson(res, 400, { error: `bad control body: ${error.message}` });
      }
      if (change === null || typeof change !== 'object' || Array.isArray(change)) {
        return sendJson(res, 400, { error: 'control body must be an object' });
      }
      const { reset, ...rest } = change;
      const next = reset === true ? { ...DEFAULTS } : { ...settings };
      for (const [key, value] of Object.entries(rest)) {
        if (!Object.hasOwn(DEFAULTS, key) || !validate(key, value)) {
          return sendJson(res, 400, { error: `bad control setting ${key}` });
        }
        next[key] = value;
      }
      if (reset === true) {
        submissions = new Map();
        requests = [];
      }
      settings = next;
      return sendJson(res, 200, settings);
    }
    if (path === '/__requests' && req.method === 'GET') return sendJson(res, 200, requests);
    if (path === '/__drop') {
      // A request that never gets an answer: the page's fetch fails.
      req.socket.destroy();
      return undefined;
    }

    if (path === '/' && req.method === 'GET') {
      const s = { ...settings, ...queryOverrides(url.searchParams) };
      return send(res, 200, 'text/html; charset=utf-8', rootPage(s.signedIn, s.marker, s.markerDelayMs));
    }

    let m = /^\/problems\/([^/]+)\/$/.exec(path);
    if (m && req.method === 'GET') {
      const s = { ...settings, ...queryOverrides(url.searchParams) };
      const pageSettings = { pollMs: s.pollMs, fetchStyle: s.fetchStyle, autoSubmitMs: s.autoSubmitMs };
      return send(res, 200, 'text/html; charset=utf-8', problemPage(decodeURIComponent(m[1]), pageSettings));
    }

    m = /^\/problems\/([^/]+)\/(submit|interpret_solution)\/$/.exec(path);
    if (m && req.method === 'POST') {
      let body = {};
      try {
        const parsed = JSON.parse(await readRequestBody(req));
        if (parsed && typeof parsed === 'object') body = parsed;
      } catch {
        // the real service answers a form without JSON too
      }
      if (m[2] === 'submit') {
        if (settings.submitBody !== null) return sendVerbatim(res, settings.submitBody);
        return sendJson(res, 200, { submission_id: newSubmission(body) });
      }
      return sendJson(res, 200, { interpret_id: newSubmission(body), test_case: '[2,7,11,15]\n9' });
    }

    m = /^\/submissions\/detail\/([^/]+)\/check\/$/.exec(path);
    if (m && req.method === 'GET') {
      if (settings.checkBody !== null) return sendVerbatim(res, settings.checkBody);
      let sub = submissions.get(m[1]);
      if (!sub) {
        sub = { status: settings.status, pendingChecks: settings.pendingChecks, checks: 0 };
        submissions.set(m[1], sub);
      }
      sub.checks += 1;
      if (sub.checks <= sub.pendingChecks) {
        return sendJson(res, 200, { state: sub.checks === 1 ? 'PENDING' : 'STARTED' });
      }
      return sendJson(res, 200, {
        state: 'SUCCESS',
        status_msg: sub.status,
        status_code: sub.status === 'Accepted' ? 10 : 11,
        submission_id: m[1],
        run_success: true,
      });
    }

    return send(res, 404, 'text/html; charset=utf-8', '<!doctype html><title>Not found</title><h1>Not found</h1>');
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) sendJson(res, 500, { error: String(error && error.message) });
      else res.destroy();
    });
  });
  return server;
}

function parseArgs(argv) {
  const options = { port: 0, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if ((arg === '--port' || arg === '--host') && i + 1 < argv.length) {
      options[arg.slice(2)] = argv[++i];
    } else {
      throw new Error(`unknown argument: ${arg}`);
    }
  }
  const port = Number(options.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port: ${options.port}`);
  return { port, host: options.host };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`fake-service: ${error.message}\n`);
    process.exit(2);
  }
  const server = createFakeService();
  server.listen(options.port, options.host, () => {
    process.stdout.write(`listening ${server.address().port}\n`);
  });
  const stop = () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
