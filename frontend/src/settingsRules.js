import { topicList } from './catalogue.js';

export const DEFAULT_SETTINGS = Object.freeze({
  start_hour: 9,
  end_hour: 22,
  problems_per_day: 4,
  enabled: true,
  difficulty: 'all',
  selected_topics: [],
});

export const DIFFICULTY_OPTIONS = [
  ['all', 'All Difficulties'],
  ['easy', 'Easy Only'],
  ['medium', 'Medium Only'],
  ['hard', 'Hard Only'],
];

/** "12:00 AM" ... "11:00 PM" for the hours 0 to 23. */
export function formatHour(hour) {
  const suffix = hour >= 12 ? 'PM' : 'AM';
  const shown = hour === 0 ? 12 : hour > 12 ? hour - 12 : hour;
  return `${shown}:00 ${suffix}`;
}

export const fewerProblems = (n) => Math.max(1, n - 1);
export const moreProblems = (n) => Math.min(10, n + 1);

/**
 * The chosen topics after a click on one topic's box. An empty list means
 * every topic; the last chosen topic cannot be taken away.
 */
export function toggleTopic(selected, topic) {
  if (selected.length === 0) return [topic];
  if (selected.includes(topic)) {
    return selected.length === 1 ? selected : selected.filter((t) => t !== topic);
  }
  const next = [...selected, topic];
  return next.length === topicList.length ? [] : next;
}

export function topicsSummary(selected) {
  return selected.length === 0 ? 'All Topics' : `${selected.length} of ${topicList.length} topics`;
}
