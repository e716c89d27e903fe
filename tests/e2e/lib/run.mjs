// Small process helpers: commands that answer text, and polling instead of sleeping.
import { execFile, spawn } from 'node:child_process';

export function sh(cmd, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { cwd: options.cwd, encoding: 'utf8', timeout: options.timeout ?? 30000, env: options.env ?? process.env,
      maxBuffer: 64 << 20 }, (error, stdout, stderr) => {
      if (error && !options.allowFailure) {
        error.message += `\n${stdout.slice(-4000)}\n${stderr.slice(-4000)}`;
        reject(error);
      } else {
        resolve({ stdout, stderr, code: error ? (error.code ?? 1) : 0 });
      }
    });
  });
}

// A fault seen outside the test's own steps, such as a program starting what the test did not ask
// for: from then on every delay and wait of the test fails with it, so that the test stops at
// once with the cause rather than at some later, stranger failure. One test at a time (a test
// file is a process of its own); the suite takes it after each test.
let fault = null;
const interrupted = new Set();

export function failWaits(error) {
  if (fault) return;
  fault = error;
  for (const stop of interrupted) stop(error);
}

// The fault of the test that just ran, if any, cleared for the next one.
export function takeFault() {
  const f = fault;
  fault = null;
  return f;
}

export const delay = (ms) => new Promise((resolve, reject) => {
  if (fault) return reject(fault);
  const stop = (error) => {
    clearTimeout(timer);
    interrupted.delete(stop);
    reject(error);
  };
  const timer = setTimeout(() => {
    interrupted.delete(stop);
    resolve();
  }, ms);
  interrupted.add(stop);
});

// Monotonic milliseconds, for the durations tests measure: the wall clock may be set meanwhile.
export const monotonicMs = () => performance.now();

// Polls `probe` until it answers something truthy; throws with `what` after `timeoutMs`.
export async function waitFor(what, probe, { timeoutMs = 30000, everyMs = 200 } = {}) {
  const deadline = monotonicMs() + timeoutMs;
  let last;
  for (;;) {
    if (fault) throw fault;
    try {
      const value = await probe();
      if (value) return value;
      last = value;
    } catch (error) {
      last = error;
    }
    if (fault) throw fault;
    if (monotonicMs() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    }
    await delay(everyMs);
  }
}

// A long-running process in its own process group, so that it and its children stop together.
export function startProcess(cmd, args, { env, logFile, onLine, stdin = 'ignore' } = {}) {
  const child = spawn(cmd, args, { env, detached: true, stdio: [stdin, 'pipe', 'pipe'] });
  const lines = [];
  const take = (stream, name) => {
    let rest = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
      rest += chunk;
      const parts = rest.split('\n');
      rest = parts.pop();
      for (const line of parts) {
        lines.push(`${name}: ${line}`);
        onLine?.(line, name);
      }
      logFile?.write(chunk);
    });
  };
  take(child.stdout, 'out');
  take(child.stderr, 'err');
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    lines,
    exited,
    async stop(signal = 'SIGTERM', graceMs = 3000) {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      try { process.kill(-child.pid, signal); } catch { /* gone already */ }
      const done = await Promise.race([exited, delay(graceMs).then(() => null)]);
      if (done) return done;
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone already */ }
      return exited;
    },
  };
}
