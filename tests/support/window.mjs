// The real window under Xvfb: isolated environments, the probe that drives
// the embedded page in WebKitGTK, and a PNG reader for its screenshots.
//
// Every program here runs with HOME and the XDG folders pointed at a fresh
// temporary directory and GSETTINGS_BACKEND=memory, so the machine's desktop
// settings neither leak in nor get written.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';

import { BUILD_DIR, tempDir } from './fixture.mjs';

export const run = promisify(execFile);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

export function isolatedEnv() {
  const home = tempDir('vostrel-home-');
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_STATE_HOME: join(home, '.local/state'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    GSETTINGS_BACKEND: 'memory',
    GIT_CONFIG_NOSYSTEM: '1',
    NO_AT_BRIDGE: '1',
  };
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // WebKit's web process may still write (the GL driver's shader cache) for a
  // moment after the application exits; a leftover temporary folder is no fault.
  const cleanup = async () => {
    for (let i = 0; i < 10; ++i) {
      try {
        return rmSync(home, { recursive: true, force: true });
      } catch {
        await sleep(500);
      }
    }
  };
  return { env, cleanup };
}

export async function xprop(win, ...args) {
  return (await run('xprop', ['-id', win, ...args])).stdout;
}

export async function geometry(win) {
  const { stdout } = await run('xwininfo', ['-id', win]);
  return { width: Number(/Width: (\d+)/.exec(stdout)[1]), height: Number(/Height: (\d+)/.exec(stdout)[1]) };
}

// Decodes an 8-bit RGB or RGBA PNG into { width, height, channels, pixels }.
export function decodePng(png) {
  let pos = 8;
  let width, height, channels;
  const data = [];
  while (pos < png.length) {
    const len = png.readUInt32BE(pos);
    const type = png.subarray(pos + 4, pos + 8).toString('latin1');
    const body = png.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels, `colour type ${body[9]}`);
    } else if (type === 'IDAT') {
      data.push(body);
    }
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// Runs the probe with a scenario file (see tests/window/probe.cpp) on `repo`
// and answers the scenario's report; the screenshot is left at `screenshot`.
// `env` adds to (or, with undefined values, removes from) the isolated
// environment.
export async function runProbe({ scenario, repo, badPath = join(tempDir(), 'not-a-repository'), screenshot, env = {} }) {
  const iso = isolatedEnv();
  const probeEnv = { ...iso.env, ...env };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete probeEnv[k];
  try {
    const { stdout } = await run(join(BUILD_DIR, 'vostrel-window-probe'), [repo, badPath, screenshot, scenario], {
      env: probeEnv,
      timeout: 90_000,
    });
    return JSON.parse(stdout.trim().split('\n').at(-1)).report;
  } finally {
    await iso.cleanup();
  }
}

// A session bus of the test's own, on which nothing is started on demand (no
// service directories). Answers the daemon's process and its address.
export async function startSessionBus(prefix) {
  const dir = tempDir(prefix);
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>\n`);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    bus.once('error', reject);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
    createInterface({ input: bus.stdout }).once('line', resolve);
  });
  return { bus, address };
}
