import { describe, expect, it } from 'vitest';
import { topicList } from '../../src/catalogue.js';
import { isEscapeKey } from '../../src/session.js';
import {
  fewerProblems, formatHour, moreProblems, toggleTopic, topicsSummary,
} from '../../src/settingsRules.js';
import { zoomFor } from '../../src/zoom.js';

describe('formatHour', () => {
  it.each([
    [0, '12:00 AM'], [1, '1:00 AM'], [11, '11:00 AM'], [12, '12:00 PM'], [13, '1:00 PM'], [23, '11:00 PM'],
  ])('hour %i reads %s', (hour, label) => expect(formatHour(hour)).toBe(label));
});

describe('problems per day', () => {
  it.each([[1, 1, 2], [4, 3, 5], [10, 9, 10]])('from %i: - gives %i, + gives %i', (n, less, more) => {
    expect([fewerProblems(n), moreProblems(n)]).toEqual([less, more]);
  });
});

describe('topic rules', () => {
  it('a click with all topics chosen keeps that topic alone', () => {
    expect(toggleTopic([], 'Graph')).toEqual(['Graph']);
    expect(topicsSummary(['Graph'])).toBe('1 of 30 topics');
  });

  it('appends in the order of ticking and removes on untick', () => {
    expect(toggleTopic(['Trie', 'SQL'], 'Array')).toEqual(['Trie', 'SQL', 'Array']);
    expect(toggleTopic(['Trie', 'SQL', 'Array'], 'SQL')).toEqual(['Trie', 'Array']);
  });

  it('the last chosen topic cannot be unticked', () => {
    expect(toggleTopic(['Trie'], 'Trie')).toEqual(['Trie']);
  });

  it('ticking the 30th topic means all topics again', () => {
    let list = toggleTopic([], topicList[0]);
    for (const topic of topicList.slice(1, 29)) list = toggleTopic(list, topic);
    expect(list).toEqual(topicList.slice(0, 29));
    expect(topicsSummary(list)).toBe('29 of 30 topics');
    list = toggleTopic(list, topicList[29]);
    expect(list).toEqual([]);
    expect(topicsSummary(list)).toBe('All Topics');
  });
});

describe('zoom rule', () => {
  it.each([
    [650, 900, 650 / 900], [1800, 1400, 1], [3000, 2000, 1], [450, 350, 0.5], [900, 350, 0.5],
  ])('%i x %i gives %d', (w, h, zoom) => expect(zoomFor(w, h)).toBeCloseTo(zoom, 10));
});

describe('escape keys of a session', () => {
  const key = (k, mods = {}) => ({ key: k, altKey: false, ctrlKey: false, shiftKey: false, ...mods });
  it.each([
    ['Escape', key('Escape'), true],
    ['F11', key('F11'), true],
    ['Meta', key('Meta'), true],
    ['Alt+Tab', key('Tab', { altKey: true }), true],
    ['Alt+F4', key('F4', { altKey: true }), true],
    ['Ctrl+Escape', key('Escape', { ctrlKey: true }), true],
    ['Tab', key('Tab'), false],
    ['F4', key('F4'), false],
    ['Ctrl+Tab', key('Tab', { ctrlKey: true }), false],
    ['a', key('a'), false],
  ])('%s blocked: %s', (_, event, blocked) => expect(isEscapeKey(event)).toBe(blocked));
});
