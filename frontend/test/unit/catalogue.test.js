import { describe, expect, it } from 'vitest';
import { problemCatalogue, siteRoot, topicList } from '../../src/catalogue.js';

const countBy = (items, key) => items.reduce((m, x) => m.set(key(x), (m.get(key(x)) ?? 0) + 1), new Map());

describe('problem catalogue', () => {
  it('holds 636 entries for 440 distinct ids', () => {
    expect(problemCatalogue).toHaveLength(636);
    expect(new Set(problemCatalogue.map((p) => p.id)).size).toBe(440);
  });

  it('splits the entries 163 / 403 / 70 by difficulty', () => {
    expect(Object.fromEntries(countBy(problemCatalogue, (p) => p.difficulty)))
      .toEqual({ Easy: 163, Medium: 403, Hard: 70 });
  });

  it('repeats ids as the topic lists overlap', () => {
    const perId = countBy(problemCatalogue, (p) => p.id);
    expect(Object.fromEntries(countBy([...perId.values()], (n) => n)))
      .toEqual({ 1: 282, 2: 127, 3: 25, 4: 5, 5: 1 });
    expect([...perId].filter(([, n]) => n === 5).map(([id]) => id)).toEqual(['kth-largest-element-in-an-array']);
  });

  it('has the entries of each topic, "Heap" from two lists', () => {
    const expected = {
      Array: 40, String: 33, 'Hash Map': 12, 'Two Pointers': 19, 'Sliding Window': 19, Stack: 20,
      Queue: 14, 'Linked List': 25, 'Binary Search': 20, Tree: 36, 'Binary Tree': 19, Graph: 30,
      Heap: 32, Trie: 10, Backtracking: 20, 'Dynamic Programming': 40, Greedy: 25,
      'Divide and Conquer': 12, Sorting: 20, Matrix: 20, Intervals: 14, 'Bit Manipulation': 14,
      Math: 20, Design: 23, 'Union Find': 14, 'Monotonic Stack': 14, Recursion: 12, Simulation: 14,
      'Prefix Sum': 15, SQL: 30,
    };
    expect(Object.fromEntries(countBy(problemCatalogue, (p) => p.topic))).toEqual(expected);
    const heapIds = problemCatalogue.filter((p) => p.topic === 'Heap').map((p) => p.id);
    expect(new Set(heapIds).size).toBe(24);
  });

  it('lists the 30 topics in display order', () => {
    expect(topicList).toEqual([
      'Array', 'String', 'Hash Map', 'Two Pointers', 'Sliding Window', 'Stack', 'Queue', 'Linked List',
      'Binary Search', 'Tree', 'Binary Tree', 'Graph', 'Heap', 'Trie', 'Backtracking',
      'Dynamic Programming', 'Greedy', 'Divide and Conquer', 'Sorting', 'Matrix', 'Intervals',
      'Bit Manipulation', 'Math', 'Design', 'Union Find', 'Monotonic Stack', 'Recursion', 'Simulation',
      'Prefix Sum', 'SQL',
    ]);
  });

  it('gives every entry a well-formed record', () => {
    const byId = new Map();
    for (const p of problemCatalogue) {
      expect(Object.keys(p)).toEqual(['id', 'title', 'difficulty', 'topic', 'url']);
      expect(p.id).toMatch(/^[a-z0-9]+(-[a-z0-9]+)*$/);
      expect(p.url).toBe(`${siteRoot}/problems/${p.id}/`);
      expect(topicList).toContain(p.topic);
      const first = byId.get(p.id) ?? byId.set(p.id, p).get(p.id);
      expect([p.title, p.difficulty]).toEqual([first.title, first.difficulty]);
    }
    // No topic list names a problem twice.
    const perTopicList = countBy(problemCatalogue, (p) => `${p.topic}|${p.id}`);
    expect([...perTopicList].filter(([k, n]) => n > 1).map(([k]) => k).sort())
      .toEqual(['kth-largest-element-in-a-stream', 'last-stone-weight', 'kth-largest-element-in-an-array',
        'top-k-frequent-elements', 'task-scheduler', 'k-closest-points-to-origin',
        'find-k-pairs-with-smallest-sums', 'reorganize-string'].map((id) => `Heap|${id}`).sort());
  });

  it.each([
    ['two-sum', 'Two Sum'],
    ['3sum', '3Sum'],
    ['sqrtx', 'Sqrt(x)'],
    ['powx-n', 'Pow(x, n)'],
    ['is-graph-bipartite', 'Is Graph Bipartite?'],
    ['two-sum-ii-input-array-is-sorted', 'Two Sum II - Input Array Is Sorted'],
    ['best-time-to-buy-and-sell-stock-iv', 'Best Time to Buy and Sell Stock IV'],
    ['kth-smallest-element-in-a-bst', 'Kth Smallest Element in a BST'],
    ['merge-k-sorted-lists', 'Merge k Sorted Lists'],
    ['lru-cache', 'LRU Cache'],
    ['range-sum-query-2d-immutable', 'Range Sum Query 2D - Immutable'],
  ])('titles %s as "%s"', (id, title) => {
    expect(problemCatalogue.find((p) => p.id === id).title).toBe(title);
  });
});
