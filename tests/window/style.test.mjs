// Light and dark in the real WebKitGTK window: the page takes the desktop's
// appearance from GTK's preference and, where a settings portal answers on
// the session bus, from org.freedesktop.appearance color-scheme, and follows
// the portal's changes while running. The portal here is a stand-in on a
// private bus (tests/window/fake_portal.py).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, tempDir } from '../support/fixture.mjs';
import { makeDatedRepo, noonUtc } from '../support/repos.mjs';
import { decodePng, runProbe, startSessionBus } from '../support/window.mjs';

const STYLE_PROBE = join(SOURCE_DIR, 'tests/window/style.probe.js');
const APPEARANCE_PROBE = join(SOURCE_DIR, 'tests/window/appearance.probe.js');
const FAKE_PORTAL = join(SOURCE_DIR, 'tests/window/fake_portal.py');
const SHOTS = join(BUILD_DIR, 'screenshots');

const LIGHT = {
  body: 'rgb(250, 250, 250)', header: 'rgb(255, 255, 255)', card: 'rgb(255, 255, 255)', border: 'rgb(226, 226, 226)',
  bar: 'rgb(79, 124, 255)', tick: 'rgb(102, 102, 102)', track: 'rgb(238, 238, 238)', openButton: 'rgb(53, 99, 233)',
};
const DARK = {
  body: 'rgb(22, 22, 22)', header: 'rgb(31, 31, 31)', card: 'rgb(31, 31, 31)', border: 'rgb(51, 51, 51)',
  bar: 'rgb(79, 124, 255)', tick: 'rgb(154, 154, 154)', track: 'rgb(42, 42, 42)', openButton: 'rgb(53, 99, 233)',
};

let repo;
// GTK's own dark preference, as a desktop without a portal would set it.
let gtkDarkConfig;

before(() => {
  mkdirSync(SHOTS, { recursive: true });
  const names = ['Ada', 'Ben', 'Cy'];
  repo = makeDatedRepo(Array.from({ length: 40 }, (_, i) => ({
    time: noonUtc(2026, 0, 1 + Math.floor(i * 0.7)), name: names[i % 3], email: `${names[i % 3].toLowerCase()}@example.com`,
  })));
  gtkDarkConfig = tempDir('vostrel-gtk-config-');
  mkdirSync(join(gtkDarkConfig, 'gtk-3.0'));
  writeFileSync(join(gtkDarkConfig, 'gtk-3.0/settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=true\n');
});

// The painted page, not only the computed style: the screenshot's bottom
// left corner is bare page background.
function paintedBackground(png) {
  const { width, height, channels, pixels } = decodePng(readFileSync(png));
  const at = ((height - 4) * width + 4) * channels;
  assert.ok(width > 800 && height > 500, `screenshot ${width}x${height}`);
  return `rgb(${pixels[at]}, ${pixels[at + 1]}, ${pixels[at + 2]})`;
}

// No session bus at all unless a test starts one.
const NO_BUS = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/vostrel-no-bus' };

describe('the window follows GTK\'s preference where no portal answers', () => {
  const cases = [
    { what: 'the default', env: {}, want: LIGHT, dark: false, shot: 'window-style-light.png' },
    { what: 'GTK_THEME=Adwaita:dark', env: { GTK_THEME: 'Adwaita:dark' }, want: DARK, dark: true, shot: 'window-style-dark.png' },
    { what: 'gtk-application-prefer-dark-theme', env: () => ({ XDG_CONFIG_HOME: gtkDarkConfig }), want: DARK, dark: true, shot: 'window-style-gtk-setting.png' },
  ];
  for (const c of cases) {
    test(`${c.what}: ${c.dark ? 'dark' : 'light'}`, async () => {
      const screenshot = join(SHOTS, c.shot);
      const env = { ...NO_BUS, ...(typeof c.env === 'function' ? c.env() : c.env) };
      const report = await runProbe({ scenario: STYLE_PROBE, repo, screenshot, env });
      assert.equal(report.error, undefined);
      assert.equal(report.lightDarkSupported, true, 'this WebKitGTK resolves light-dark()');
      assert.equal(report.colorScheme, 'light dark');
      assert.equal(report.prefersDark, c.dark);
      assert.equal(report.prefersDarkAtEnd, c.dark);
      assert.equal(report.body.background, c.want.body);
      assert.deepEqual(report.shown, c.want);
      assert.equal(paintedBackground(screenshot), c.want.body);
    });
  }
});

describe('with a settings portal on the session bus', () => {
  let bus;
  let address;
  const started = [];

  before(async () => {
    ({ bus, address } = await startSessionBus('vostrel-bus-'));
  });

  const stop = (child) =>
    child.exitCode !== null || child.signalCode !== null
      ? Promise.resolve()
      : new Promise((resolve) => {
          child.once('exit', resolve);
          child.kill('SIGTERM');
        });

  after(async () => {
    for (const child of started) await stop(child);
    if (bus) {
      bus.removeAllListeners('exit');
      await stop(bus);
    }
  });

  // Starts the stand-in portal; answers its log once it owns its name.
  async function startPortal(...args) {
    const portal = spawn('/usr/bin/python3', [FAKE_PORTAL, ...args], {
      env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    started.push(portal);
    const log = [];
    await new Promise((resolve, reject) => {
      portal.once('error', reject);
      portal.once('exit', (code) => reject(new Error(`the fake portal exited with ${code}`)));
      createInterface({ input: portal.stdout }).on('line', (line) => {
        log.push(line);
        if (line === 'ready') resolve();
      });
    });
    portal.removeAllListeners('exit');
    return { portal, log };
  }

  test('a portal preferring dark darkens a light GTK, and its change to light follows at once', async () => {
    const { portal, log } = await startPortal('1', '--then', '2', '--after', '3');
    try {
      const report = await runProbe({
        scenario: APPEARANCE_PROBE, repo, screenshot: join(SHOTS, 'window-portal-follow.png'),
        env: { DBUS_SESSION_BUS_ADDRESS: address },
      });
      assert.equal(report.error, undefined);
      assert.deepEqual(report.seen.slice(-2), [
        { background: DARK.body, dark: true },
        { background: LIGHT.body, dark: false },
      ]);
      assert.deepEqual(log, ['ready', 'ReadOne 1', 'changed 2']);
    } finally {
      await stop(portal);
    }
  });

  const decided = [
    { what: 'an older portal (Read only) preferring light wins over GTK\'s dark', args: ['2', '--read-only'], want: LIGHT, calls: ['ready', 'Read 2'] },
    { what: 'a portal without preference leaves GTK\'s dark', args: ['0'], want: DARK, calls: ['ready', 'ReadOne 0'] },
  ];
  for (const c of decided) {
    test(c.what, async () => {
      const { portal, log } = await startPortal(...c.args);
      try {
        const report = await runProbe({
          scenario: STYLE_PROBE, repo, screenshot: join(SHOTS, 'window-portal.png'),
          env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_CONFIG_HOME: gtkDarkConfig },
        });
        assert.equal(report.error, undefined);
        // The portal answers while the page loads; by the end it has.
        assert.equal(report.shown.body, c.want.body);
        assert.deepEqual(report.shown, c.want);
        assert.deepEqual(log, c.calls);
      } finally {
        await stop(portal);
      }
    });
  }
});
