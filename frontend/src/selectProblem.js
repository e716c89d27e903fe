import { invoke } from './bridge/index.js';
import { problemCatalogue } from './catalogue.js';

/**
 * The entries a pick is drawn from, given the filters and the shown-problem
 * history (oldest first).
 */
export function candidatesFor(difficulty, topics, history) {
  let candidates = problemCatalogue;
  if (typeof difficulty === 'string' && difficulty !== '' && difficulty !== 'all') {
    const wanted = difficulty.toLowerCase();
    candidates = candidates.filter((p) => p.difficulty.toLowerCase() === wanted);
  }
  if (Array.isArray(topics) && topics.length > 0) {
    candidates = candidates.filter((p) => topics.includes(p.topic));
  }
  // Filters that leave nothing are dropped together, not one by one.
  if (candidates.length === 0) candidates = problemCatalogue;

  const shown = new Set(history);
  const fresh = candidates.filter((p) => !shown.has(p.id));
  if (fresh.length > 0) return fresh;
  const recent = new Set(history.slice(-5));
  const notRecent = candidates.filter((p) => !recent.has(p.id));
  return notRecent.length > 0 ? notRecent : candidates;
}

/**
 * Chooses the problem of a session. Never fails: a failing history read
 * counts as an empty history.
 * @param {string} [difficulty]
 * @param {string[]} [topics]
 */
export async function selectProblem(difficulty, topics) {
  let history = [];
  try {
    const answer = await invoke('get_shown_problems');
    if (Array.isArray(answer)) history = answer;
  } catch {
    // An unreadable history only risks a repeat.
  }
  const candidates = candidatesFor(difficulty, topics, history);
  return candidates[Math.floor(Math.random() * candidates.length)];
}
