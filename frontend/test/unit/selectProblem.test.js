import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../src/bridge/index.js';
import { problemCatalogue } from '../../src/catalogue.js';
import { candidatesFor, selectProblem } from '../../src/selectProblem.js';

vi.mock('../../src/bridge/index.js', () => ({ invoke: vi.fn() }));

const ids = (entries) => entries.map((p) => p.id);

describe('candidatesFor', () => {
  it.each([
    ['no filters', undefined, undefined, 636],
    ['"all" and no topics', 'all', [], 636],
    ['empty difficulty', '', [], 636],
    ['Medium with Trie and SQL', 'Medium', ['Trie', 'SQL'], 17],
    ['difficulty in any case', 'hARD', ['Trie'], 4],
    ['Heap alone', undefined, ['Heap'], 32],
    ['topic names compared exactly', 'all', ['heap'], 636],
    ['hard with Hash Map: no match, whole catalogue', 'hard', ['Hash Map'], 636],
    ['ALL in capitals filters everything out', 'ALL', ['Trie'], 636],
    ['unknown difficulty', 'expert', undefined, 636],
  ])('%s', (_, difficulty, topics, count) => {
    expect(candidatesFor(difficulty, topics, [])).toHaveLength(count);
  });

  it('drops both filters together when they leave nothing', () => {
    expect(ids(candidatesFor('hard', ['Hash Map'], []))).toEqual(ids(problemCatalogue));
  });

  it('lists problems of both Heap lists twice', () => {
    const perId = new Map();
    for (const id of ids(candidatesFor(undefined, ['Heap'], []))) perId.set(id, (perId.get(id) ?? 0) + 1);
    expect(perId.size).toBe(24);
    expect([...perId.values()].filter((n) => n === 2)).toHaveLength(8);
  });

  it('leaves out every problem in the history while any is fresh', () => {
    const trie = candidatesFor('medium', ['Trie'], []);
    const history = ids(trie).slice(0, 5);
    expect(ids(candidatesFor('medium', ['Trie'], history))).toEqual(ids(trie).slice(5));
  });

  it('falls back to the problems outside the last five shown', () => {
    const trie = ids(candidatesFor('medium', ['Trie'], []));
    // All six shown; the oldest one is not among the last five.
    const history = ['two-sum', ...trie];
    expect(ids(candidatesFor('medium', ['Trie'], history))).toEqual([trie[0]]);
  });

  it('uses every candidate when all are among the last five', () => {
    const sql = ids(candidatesFor('hard', ['SQL'], []));
    expect(sql).toHaveLength(3);
    expect(ids(candidatesFor('hard', ['SQL'], ['two-sum', ...sql]))).toEqual(sql);
  });

  it('treats a history shorter than five as the last five', () => {
    const sql = ids(candidatesFor('hard', ['SQL'], []));
    expect(ids(candidatesFor('hard', ['SQL'], sql.slice(1)))).toEqual([sql[0]]);
  });
});

describe('selectProblem', () => {
  beforeEach(() => vi.mocked(invoke).mockReset());
  afterEach(() => vi.restoreAllMocks());

  it('reads the history and picks uniformly by index', async () => {
    vi.mocked(invoke).mockResolvedValue([]);
    const trieSql = candidatesFor('Medium', ['Trie', 'SQL'], []);
    const random = vi.spyOn(Math, 'random');
    random.mockReturnValue(0);
    expect(await selectProblem('Medium', ['Trie', 'SQL'])).toBe(trieSql[0]);
    random.mockReturnValue(0.9999);
    expect(await selectProblem('Medium', ['Trie', 'SQL'])).toBe(trieSql[16]);
    random.mockReturnValue(0.5);
    expect(await selectProblem('Medium', ['Trie', 'SQL'])).toBe(trieSql[8]);
    expect(invoke).toHaveBeenCalledWith('get_shown_problems');
    expect(invoke).toHaveBeenCalledTimes(3);
  });

  it('avoids what the history holds', async () => {
    const sql = candidatesFor('hard', ['SQL'], []);
    vi.mocked(invoke).mockResolvedValue([sql[0].id, sql[1].id]);
    vi.spyOn(Math, 'random').mockReturnValue(0);
    expect((await selectProblem('hard', ['SQL'])).id).toBe(sql[2].id);
  });

  it.each([
    ['rejects', () => Promise.reject('Command get_shown_problems not found')],
    ['answers something other than a list', () => Promise.resolve({ oops: true })],
  ])('treats a history call that %s as an empty history, silently', async (_, answer) => {
    const sql = candidatesFor('hard', ['SQL'], []);
    vi.mocked(invoke).mockImplementation(answer);
    const error = vi.spyOn(console, 'error');
    vi.spyOn(Math, 'random').mockReturnValue(0);
    expect(await selectProblem('hard', ['SQL'])).toBe(sql[0]);
    expect(error).not.toHaveBeenCalled();
  });

  it('draws from the whole catalogue without arguments', async () => {
    vi.mocked(invoke).mockResolvedValue([]);
    vi.spyOn(Math, 'random').mockReturnValue(0.9999);
    expect(await selectProblem()).toBe(problemCatalogue[635]);
  });
});
