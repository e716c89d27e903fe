// The fake service itself: the end-to-end tests rely on its answers and its control.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { HOOK_TIMEOUT, startService } from './harness.mjs';

let service;
before(async () => { service = await startService(); }, { timeout: HOOK_TIMEOUT });
after(async () => { if (service) await service.stop(); }, { timeout: HOOK_TIMEOUT });

const get = async (path) => {
  const res = await fetch(service.base + path);
  return { status: res.status, type: res.headers.get('content-type'), text: await res.text() };
};
const post = async (path, body) => {
  const res = await fetch(service.base + path, { method: 'POST', body: JSON.stringify(body) });
  return { status: res.status, json: await res.json() };
};

describe('fake service', () => {
  test('submissions count up and are judged after the chosen number of checks', async () => {
    await service.control({ reset: true, pendingChecks: 2, status: 'Wrong Answer' });
    assert.deepEqual((await post('/problems/two-sum/submit/', {})).json, { submission_id: 101 });
    assert.deepEqual((await post('/problems/two-sum/submit/', { fake_status: 'Accepted', fake_pending: 0 })).json,
      { submission_id: 102 });
    const states = [];
    for (let i = 0; i < 3; i++) {
      const { state, status_msg: statusMsg } = JSON.parse((await get('/submissions/detail/101/check/')).text);
      states.push(statusMsg ? `${state} ${statusMsg}` : state);
    }
    assert.deepEqual(states, ['PENDING', 'STARTED', 'SUCCESS Wrong Answer']);
    assert.equal(JSON.parse((await get('/submissions/detail/102/check/')).text).status_msg, 'Accepted');
    assert.deepEqual((await post('/problems/two-sum/interpret_solution/', {})).json.interpret_id, 103);
  });

  test('verbatim answers: JSON as JSON, anything else as a page', async () => {
    await service.control({ reset: true, submitBody: '{"submission_id":0}', checkBody: 'oops <b>' });
    assert.deepEqual((await post('/problems/x/submit/', {})).json, { submission_id: 0 });
    const check = await get('/submissions/detail/1/check/');
    assert.deepEqual([check.type.split(';')[0], check.text], ['text/html', 'oops <b>']);
  });

  test('the control refuses unknown keys and wrong types, and changes nothing then', async () => {
    await service.control({ reset: true });
    for (const change of [{ signedin: true }, { pendingChecks: -1 }, { marker: 'nope' }, { fetchStyle: 'xhr' }, [1]]) {
      const res = await fetch(`${service.base}/__control`, { method: 'POST', body: JSON.stringify(change) });
      assert.equal(res.status, 400, JSON.stringify(change));
    }
    const res = await fetch(`${service.base}/__control`, { method: 'POST', body: '{' });
    assert.equal(res.status, 400);
    assert.equal((await service.control({})).pendingChecks, 1);
  });

  test('the site root shows a marker only when signed in; query parameters win for that page', async () => {
    await service.control({ reset: true, signedIn: false });
    assert.doesNotMatch((await get('/')).text, /nav-user-avatar/);
    assert.match((await get('/')).text, /Sign in/);
    assert.match((await get('/?signedIn=1&marker=nav-user-icon')).text, /class="nav-user-icon"/);
    await service.control({ signedIn: true });
    assert.match((await get('/')).text, /data-cy="nav-user-avatar"/);
    assert.equal((await get('/nowhere')).status, 404);
  });

  test('a slug cannot break out of the problem page', async () => {
    await service.control({ reset: true });
    const page = await get(`/problems/${encodeURIComponent('</script><script>alert(1)</script>')}/`);
    assert.equal(page.status, 200);
    assert.doesNotMatch(page.text, /<script>alert\(1\)/);
  });

  test('the request log holds the service pages in order, and a reset empties it', async () => {
    await service.control({ reset: true });
    await get('/problems/two-sum/');
    await post('/problems/two-sum/submit/', {});
    assert.deepEqual(await service.requests(), [
      { method: 'GET', path: '/problems/two-sum/' },
      { method: 'POST', path: '/problems/two-sum/submit/' },
    ]);
    await service.control({ reset: true });
    assert.deepEqual(await service.requests(), []);
  });
});
