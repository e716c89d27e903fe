// The program installed with `cmake --install` into a prefix of its own and started from there:
// its launch-at-login entry names the installed executable, also where an earlier entry named
// the build folder's copy.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktop } from '../lib/desktop.mjs';
import { Screen } from '../lib/x11.mjs';
import { startService } from '../lib/service.mjs';
import { autostartPath, buildProgram, freshHome, startProgram } from '../lib/program.mjs';
import { sh, waitFor } from '../lib/run.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = path.resolve(here, '..', 'artifacts');
const work = path.join(artifacts, 'work-installed');

let exe;
let desktop;
let screen;
let service;
let proc;

before(async () => {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  exe = await buildProgram();
  desktop = await startDesktop(work);
  screen = new Screen(desktop.env);
  service = await startService();
}, { timeout: 1500000 });

after(async () => {
  await proc?.stop('SIGKILL');
  await service?.stop();
  await desktop?.stop();
});

// The Exec line of a desktop entry, split as the format quotes it (enough for our own entries).
function execArgs(entry) {
  const line = (entry.match(/^Exec=(.*)$/m) || [])[1];
  assert.ok(line, entry);
  return [...line.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)].map((m) => (m[1] ?? m[2]).replace(/\\(.)/g, '$1'));
}

test('the installed program starts from its prefix and launch at login points there', async () => {
  // A prefix with a blank in it, as install folders often have.
  const prefix = path.join(work, 'prefix with blank');
  await sh('cmake', ['--install', path.dirname(exe), '--prefix', prefix], { timeout: 120000 });
  const installed = path.join(prefix, 'bin', 'tallowick');
  assert.ok(fs.statSync(installed).mode & 0o111, 'installed executable');

  // A user who ran the build folder's copy before: its entry names that copy.
  const home = freshHome(work, 'home');
  fs.mkdirSync(path.dirname(autostartPath(home)), { recursive: true });
  fs.writeFileSync(autostartPath(home), `[Desktop Entry]\nType=Application\nName=Tallowick\nExec="${exe}" --minimized\n`);

  proc = startProgram(installed, { home, desktopEnv: desktop.env, logDir: work, name: 'installed' });
  await proc.waitForLine(/\[Autostart\] Enabled launch at login/, 60000);
  const entry = fs.readFileSync(autostartPath(home), 'utf8');
  assert.deepEqual(execArgs(entry), [fs.realpathSync(installed), '--minimized']);
  const check = await sh('desktop-file-validate', [autostartPath(home)], { allowFailure: true });
  assert.equal(`${check.code} ${check.stdout}${check.stderr}`.trim(), '0', 'a valid desktop entry');

  const main = await waitFor('the main window', async () => (await screen.byRole('main'))[0], { timeoutMs: 60000 });
  assert.equal(main.width, 650);
  await screen.screenshot(path.join(artifacts, 'installed-program.png'));
});
