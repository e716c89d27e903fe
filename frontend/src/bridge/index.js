// The page's only door to the native shell; the message format is in PROTOCOL.md.

const DRAG_REGION = 'data-drag-region';

/** Props that mark an element as the window's drag region. */
export const dragRegion = { [DRAG_REGION]: '' };

// Failures travel as plain texts; one that arrives as an Error is unwrapped here.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// The shell's door to its message handler listens on this document (only in the
// program's own window, only in its top frame): a call is a cancelable event that the
// door cancels when it takes it, and each answer comes back as an event with the call's id.
const CALL = 'tallowick:call';
const REPLY = 'tallowick:reply';
const pending = new Map();
let lastId = 0;

function settle(event) {
  const answer = event.detail;
  const call = answer && pending.get(answer.id);
  if (!call) return;
  pending.delete(answer.id);
  if (answer.ok) call.resolve(answer.value);
  else call.reject(answer.value);
}

function send(text) {
  const doc = globalThis.document;
  if (!doc) return Promise.reject('Bridge not available');
  const id = ++lastId;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    const taken = !doc.dispatchEvent(new CustomEvent(CALL, { detail: { id, text }, cancelable: true }));
    if (!taken) {
      pending.delete(id);
      reject('Bridge not available');
    }
  });
}

function post(message) {
  let sent;
  try {
    sent = send(JSON.stringify(message));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
  return sent.then(
    (text) => {
      if (text === undefined || text === null) return null;
      if (typeof text !== 'string') return text;
      try {
        return JSON.parse(text);
      } catch {
        throw `Malformed answer: ${text.slice(0, 80)}`;
      }
    },
    (error) => { throw errorText(error); });
}

/**
 * Calls a native command; resolves with its JSON answer and rejects with its
 * error text.
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 */
export function invoke(cmd, args = {}) {
  return post({ kind: 'invoke', cmd, args });
}

const listeners = new Map();

/**
 * Subscribes to a native event. Resolves, once registered, with the function
 * that cancels the subscription.
 * @param {string} event
 * @param {(payload: unknown) => void} handler
 * @returns {Promise<() => void>}
 */
export function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const entry = (payload) => handler(payload);
  set.add(entry);
  return Promise.resolve(() => { set.delete(entry); });
}

function dispatch(event, payload) {
  // Copy first: a handler may unsubscribe while we walk the list.
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Listener for ${event} failed:`, error);
    }
  }
}

function windowOp(op) {
  return post({ kind: 'window', op });
}

export const minimizeWindow = () => windowOp('minimize');
export const toggleMaximizeWindow = () => windowOp('toggle_maximize');
export const closeWindow = () => windowOp('close');
export const startDragging = () => windowOp('start_drag');

export function reportWindowError(error) {
  console.error('Window operation failed:', error);
}

function onPointerDown(event) {
  if (event.button !== 0) return;
  const target = event.target;
  // Only the marked element itself: its title and buttons keep their own clicks.
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION)) return;
  event.preventDefault();
  const op = event.detail === 2 ? toggleMaximizeWindow : startDragging;
  op().catch(reportWindowError);
}

if (globalThis.window) window.__tallowick_dispatch = dispatch;
if (globalThis.document) {
  document.addEventListener(REPLY, settle);
  document.addEventListener('mousedown', onPointerDown);
}

