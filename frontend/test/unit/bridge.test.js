import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the shell's message handler: records the texts posted and
// answers with whatever the test queues.
const posted = [];
let reply;
globalThis.window = {
  webkit: { messageHandlers: { tallowick: { postMessage: (text) => { posted.push(text); return reply(); } } } },
};
let bridge;
beforeAll(async () => { bridge = await import('../../src/bridge/index.js'); });
beforeEach(() => { posted.length = 0; });

describe('invoke', () => {
  it('posts one JSON text per call and parses the answer', async () => {
    reply = () => Promise.resolve('{"remaining_count":2,"scheduled_times":["13:07 "],"enabled":true}');
    await expect(bridge.invoke('get_scheduler_status')).resolves
      .toEqual({ remaining_count: 2, scheduled_times: ['13:07 '], enabled: true });
    reply = () => Promise.resolve('null');
    await expect(bridge.invoke('record_problem_shown', { problemId: 'two-sum' })).resolves.toBeNull();
    expect(posted.map((t) => JSON.parse(t))).toEqual([
      { kind: 'invoke', cmd: 'get_scheduler_status', args: {} },
      { kind: 'invoke', cmd: 'record_problem_shown', args: { problemId: 'two-sum' } },
    ]);
    expect(typeof posted[0]).toBe('string');
  });

  it.each([
    ['a string', () => Promise.reject('Command foo not found'), 'Command foo not found'],
    ['an Error', () => Promise.reject(new Error('main not allowed')), 'main not allowed'],
    ['a throwing handler', () => { throw new TypeError('gone'); }, 'gone'],
    ['a malformed answer', () => Promise.resolve('{oops'), 'Malformed answer: {oops'],
  ])('rejects with the error text given %s', async (_, answer, text) => {
    reply = answer;
    await expect(bridge.invoke('foo')).rejects.toBe(text);
  });

  it('window operations post their own messages', async () => {
    reply = () => Promise.resolve('null');
    await bridge.minimizeWindow();
    await bridge.toggleMaximizeWindow();
    await bridge.closeWindow();
    await bridge.startDragging();
    expect(posted.map((t) => JSON.parse(t))).toEqual(
      ['minimize', 'toggle_maximize', 'close', 'start_drag'].map((op) => ({ kind: 'window', op })));
  });

  it('fails cleanly without a shell', async () => {
    const saved = window.webkit;
    delete window.webkit;
    await expect(bridge.invoke('get_settings')).rejects.toBe('Bridge not available');
    window.webkit = saved;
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
