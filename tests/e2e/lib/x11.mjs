// What a person sees on the test desktop: the managed windows with their role (the program's
// window label), state and geometry; screenshots; real input through XTEST.
import { sh, delay } from './run.mjs';

export class Screen {
  constructor(env) {
    this.env = env;
  }

  x(cmd, args, options = {}) {
    return sh(cmd, args, { env: this.env, ...options });
  }

  // Every window the window manager manages (mapped, not hidden).
  async clients() {
    const { stdout } = await this.x('xprop', ['-root', '_NET_CLIENT_LIST'], { allowFailure: true });
    const ids = [...stdout.matchAll(/0x[0-9a-f]+/g)].map((m) => m[0]);
    const out = [];
    for (const id of ids) {
      const info = await this.window(id).catch(() => null);
      if (info && info.viewable) out.push(info);
    }
    return out;
  }

  async window(id) {
    const props = (await this.x('xprop', ['-id', id, 'WM_WINDOW_ROLE', 'WM_CLASS', 'WM_NAME', '_NET_WM_STATE',
      '_NET_FRAME_EXTENTS', '_MOTIF_WM_HINTS'])).stdout;
    const geo = (await this.x('xwininfo', ['-id', id])).stdout;
    const num = (re) => Number((geo.match(re) || [])[1]);
    const prop = (name) => ((props.match(new RegExp(`^${name}\\(\\w+\\)[ \\t]*=[ \\t]*(.*)$`, 'm')) || [])[1] ?? '');
    const role = (prop('WM_WINDOW_ROLE').match(/"(.*)"/) || [])[1] ?? '';
    return {
      id,
      role,
      name: (prop('WM_NAME').match(/"(.*)"/) || [])[1] ?? '',
      wmClass: prop('WM_CLASS'),
      state: prop('_NET_WM_STATE'),
      frameExtents: prop('_NET_FRAME_EXTENTS'),
      motifHints: prop('_MOTIF_WM_HINTS'),
      x: num(/Absolute upper-left X:\s+(-?\d+)/),
      y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/),
      height: num(/Height:\s+(\d+)/),
      viewable: /Map State:\s+IsViewable/.test(geo),
    };
  }

  async byRole(role) {
    return (await this.clients()).filter((w) => w.role === role);
  }

  async problemWindows() {
    return (await this.clients()).filter((w) => /^leetcode(-\d+)?$/.test(w.role));
  }

  async screenshot(file) {
    await this.x('import', ['-window', 'root', file], { timeout: 60000 });
    return file;
  }

  // Mean brightness (0..1) and spread of a region of a screenshot.
  async regionStats(file, { x, y, width, height }) {
    const { stdout } = await this.x('convert', [file, '-crop', `${width}x${height}+${x}+${y}`, '+repage',
      '-colorspace', 'Gray', '-format', '%[fx:mean] %[fx:standard_deviation]', 'info:']);
    const [mean, spread] = stdout.trim().split(/\s+/).map(Number);
    return { mean, spread };
  }

  // The id of the window the window manager reports active (as a number), null when none.
  async activeWindow() {
    const { stdout } = await this.x('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { allowFailure: true });
    const id = (stdout.match(/window id # (0x[0-9a-f]+)/) || [])[1];
    return id && Number(id) !== 0 ? Number(id) : null;
  }

  async activate(id) {
    await this.x('xdotool', ['windowactivate', '--sync', id], { allowFailure: true, timeout: 10000 });
  }

  async click(id, x, y) {
    await this.x('xdotool', ['mousemove', '--window', id, String(x), String(y)]);
    await delay(100);
    await this.x('xdotool', ['click', '1']);
  }

  // A drag with the primary button held, from one point of the screen to another, in small
  // steps as a hand moves (a drag starts only after the pointer has moved a little).
  async drag(from, to, steps = 12) {
    await this.x('xdotool', ['mousemove', String(from.x), String(from.y)]);
    await delay(200);
    await this.x('xdotool', ['mousedown', '1']);
    try {
      for (let i = 1; i <= steps; i++) {
        const x = Math.round(from.x + ((to.x - from.x) * i) / steps);
        const y = Math.round(from.y + ((to.y - from.y) * i) / steps);
        await this.x('xdotool', ['mousemove', String(x), String(y)]);
        await delay(60);
      }
      await delay(500);
    } finally {
      await this.x('xdotool', ['mouseup', '1']);
    }
  }

  async keyDown(keys) {
    await this.x('xdotool', ['keydown', keys]);
  }

  async keyUp(keys) {
    await this.x('xdotool', ['keyup', keys]);
  }

  // The window manager's close (as a taskbar or Alt+F4 would ask).
  async wmClose(id) {
    await this.x('wmctrl', ['-i', '-c', id]);
  }
}
