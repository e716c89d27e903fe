import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the shell's door on the document: takes each call event, records
// the text posted and answers with whatever the test queues ({ok, value}), as the
// door's reply event. `held` keeps calls the test answers itself.
const posted = [];
const held = [];
let reply;
let doorOpen = true;
globalThis.window = {};
globalThis.document = new EventTarget();
const answer = (id, { ok, value }) =>
  document.dispatchEvent(new CustomEvent('tallowick:reply', { detail: { id, ok, value } }));
document.addEventListener('tallowick:call', (event) => {
  if (!doorOpen) return;
  event.preventDefault();
  const { id, text } = event.detail;
  posted.push(text);
  const queued = reply(text);
  if (queued === 'hold') held.push({ id, text });
  else queueMicrotask(() => answer(id, queued));
});
let bridge;
beforeAll(async () => { bridge = await import('../../src/bridge/index.js'); });
beforeEach(() => { posted.length = 0; held.length = 0; });

const ok = (value) => () => ({ ok: true, value });

describe('invoke', () => {
  it('posts one JSON text per call and parses the answer', async () => {
    reply = ok('{"remaining_count":2,"scheduled_times":["13:07 "],"enabled":true}');
    await expect(bridge.invoke('get_scheduler_status')).resolves
      .toEqual({ remaining_count: 2, scheduled_times: ['13:07 '], enabled: true });
    reply = ok('null');
    await expect(bridge.invoke('record_problem_shown', { problemId: 'two-sum' })).resolves.toBeNull();
    expect(posted.map((t) => JSON.parse(t))).toEqual([
      { kind: 'invoke', cmd: 'get_scheduler_status', args: {} },
      { kind: 'invoke', cmd: 'record_problem_shown', args: { problemId: 'two-sum' } },
    ]);
    expect(typeof posted[0]).toBe('string');
  });

  it('gives each call its own answer, whatever order the answers come in', async () => {
    reply = () => 'hold';
    const first = bridge.invoke('get_settings');
    const second = bridge.invoke('get_auth_status');
    expect(held.map((h) => JSON.parse(h.text).cmd)).toEqual(['get_settings', 'get_auth_status']);
    answer(held[1].id, { ok: true, value: '"second"' });
    answer(held[0].id, { ok: false, value: 'first failed' });
    await expect(second).resolves.toBe('second');
    await expect(first).rejects.toBe('first failed');
    // An answer no call waits for changes nothing.
    answer(held[0].id, { ok: true, value: '"again"' });
  });

  it.each([
    ['a refusal', () => ({ ok: false, value: 'Command foo not found' }), 'Command foo not found'],
    ['a malformed answer', ok('{oops'), 'Malformed answer: {oops'],
  ])('rejects with the error text given %s', async (_, queued, text) => {
    reply = queued;
    await expect(bridge.invoke('foo')).rejects.toBe(text);
  });

  it('rejects arguments that are not JSON without posting', async () => {
    reply = ok('null');
    await expect(bridge.invoke('foo', { n: 1n })).rejects.toMatch(/BigInt/);
    expect(posted).toEqual([]);
  });

  it('window operations post their own messages', async () => {
    reply = ok('null');
    await bridge.minimizeWindow();
    await bridge.toggleMaximizeWindow();
    await bridge.closeWindow();
    await bridge.startDragging();
    expect(posted.map((t) => JSON.parse(t))).toEqual(
      ['minimize', 'toggle_maximize', 'close', 'start_drag'].map((op) => ({ kind: 'window', op })));
  });

  it('fails cleanly without a shell', async () => {
    doorOpen = false;
    await expect(bridge.invoke('get_settings')).rejects.toBe('Bridge not available');
    doorOpen = true;
  });
});

describe('events', () => {
  it('fans a dispatched event out to its listeners until they unlisten', async () => {
    const a = vi.fn();
    const b = vi.fn();
    const other = vi.fn();
    const unlistenA = await bridge.listen('show-missed-summary', a);
    await bridge.listen('show-missed-summary', b);
    await bridge.listen('show-problem', other);
    window.__tallowick_dispatch('show-missed-summary', 3);
    unlistenA();
    window.__tallowick_dispatch('show-missed-summary', 4);
    expect(a.mock.calls).toEqual([[3]]);
    expect(b.mock.calls).toEqual([[3], [4]]);
    expect(other).not.toHaveBeenCalled();
  });

  it('keeps delivering when one listener throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    await bridge.listen('problem-completed', () => { throw new Error('boom'); });
    await bridge.listen('problem-completed', after);
    window.__tallowick_dispatch('problem-completed', null);
    expect(after).toHaveBeenCalledWith(null);
    expect(error).toHaveBeenCalledOnce();
  });
});
