// The test desktop: Xorg with the dummy driver and two 1920 x 1080 monitors side by side, and
// openbox as the window manager. (Xvfb cannot give GTK two monitors.)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sh, startProcess, waitFor, delay } from './run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

function freeDisplay() {
  for (let n = 91; n < 160; n++) {
    if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no free X display number');
}

async function monitorsUp(env) {
  const x = (args) => sh('xrandr', args, { env });
  await x(['--output', 'DUMMY0', '--mode', '1920x1080', '--pos', '0x0']);
  await x(['--addmode', 'DUMMY1', '1920x1080']).catch(() => {});
  await x(['--output', 'DUMMY1', '--mode', '1920x1080', '--pos', '1920x0']);
  const { stdout } = await x(['--listmonitors']);
  return /Monitors: 2/.test(stdout);
}

async function wmName(env) {
  const check = (await sh('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, allowFailure: true })).stdout;
  const id = (check.match(/window id # (0x[0-9a-f]+)/) || [])[1];
  if (!id) return null;
  const name = (await sh('xprop', ['-id', id, '_NET_WM_NAME'], { env, allowFailure: true })).stdout;
  return (name.match(/"(.*)"/) || [])[1] ?? null;
}

// openbox, or GNOME's mutter as an X11 window manager (it wants a session bus of its own that
// knows the display). `previous` is replaced and stopped once the new one manages the screen.
async function startWindowManager(name, env, previous) {
  const wm = name === 'mutter'
    ? startProcess('dbus-run-session', ['--', 'mutter', '--x11', '--replace', '--sm-disable'], { env })
    : startProcess('openbox', previous ? ['--replace', '--sm-disable'] : ['--sm-disable'], { env });
  const expected = name === 'mutter' ? /mutter/i : /openbox/i;
  await waitFor(`the window manager ${name}`, async () => expected.test((await wmName(env)) ?? ''), { timeoutMs: 30000 });
  if (previous) await previous.stop();
  return wm;
}

export async function startDesktop(workDir) {
  fs.mkdirSync(workDir, { recursive: true });
  for (let attempt = 1; ; attempt++) {
    const n = freeDisplay();
    const display = `:${n}`;
    const env = { ...process.env, DISPLAY: display };
    const xorg = startProcess('Xorg', [display, '-noreset', '-nolisten', 'tcp', '-config', path.join(here, '..', 'xorg-dummy.conf'),
      '-logfile', path.join(workDir, `xorg-${n}.log`)], { env });
    try {
      await waitFor('the X server', async () => (await sh('xdpyinfo', [], { env, allowFailure: true })).code === 0,
        { timeoutMs: 20000 });
      // Right after an earlier server was killed it sometimes comes up with one monitor.
      if (!(await waitFor('two monitors', () => monitorsUp(env), { timeoutMs: 5000 }).catch(() => false))) {
        throw new Error('only one monitor');
      }
    } catch (error) {
      await xorg.stop();
      if (attempt >= 3) throw error;
      await delay(1000);
      continue;
    }
    let wm = await startWindowManager('openbox', env);
    return {
      display,
      env,
      windowManager: 'openbox',
      // Swaps the window manager on the running desktop ('openbox' or 'mutter').
      async useWindowManager(name) {
        if (name === this.windowManager) return;
        const next = await startWindowManager(name, env, wm);
        wm = next;
        this.windowManager = name;
      },
      async stop() {
        await wm.stop();
        await xorg.stop();
      },
    };
  }
}
