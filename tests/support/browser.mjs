// The page in headless Chromium (Debian's /usr/bin/chromium, never a
// downloaded browser) against the real core through vostrel-testserver.
// window.__VOSTREL__ is made by the window's own bridge script, talking
// through a stand-in message handler to the server's invoke endpoint; the
// handler logs every call's start and end so tests can check the order of
// commands. dialog.open is answered with whatever the test put in
// window.__pickResult (a value, or {reject: text}).

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

import { BUILD_DIR, GIT_ENV, SOURCE_DIR } from './fixture.mjs';

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// `args`: the server's options (tests/e2e/files.test.mjs cuts blames finely).
export async function startServer(args = []) {
  const child = spawn(join(BUILD_DIR, 'vostrel-testserver'), args, { env: GIT_ENV, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`vostrel-testserver exited with ${code}`)));
    createInterface({ input: child.stdout }).once('line', resolve);
  });
  const url = new URL(line);
  const base = url.href.replace(/index\.html$/, '');
  return {
    url: url.href,
    base,
    origin: url.origin,
    invokeUrl: `${base}invoke`,
    stop: () =>
      new Promise((resolve) => {
        child.removeAllListeners('exit');
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

// Stands in for the window's WebKit message handler, so that the window's own
// bridge script (src/shell/bridge.js) runs in Chromium unchanged: invoke
// messages go to the server's invoke endpoint and come back as the same
// envelope text; dialog messages are answered from window.__pickResult.
function handlerInit({ invokeUrl }) {
  const log = [];
  window.__invokeLog = log;
  window.__dialogCalls = [];
  // The calls are numbered so that the server runs them in call order, as
  // the window does, whichever connection brings each one.
  const client = `${Date.now()}-${Math.random().toString(16).slice(2)}`;
  let seq = 0;
  const invoke = async ({ cmd, args }) => {
    log.push({ event: 'start', cmd, args });
    const body = JSON.stringify({ cmd, args, client, seq: seq++ });
    try {
      const res = await fetch(invokeUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
      return await res.text();
    } catch (e) {
      throw String(e);
    } finally {
      // The reply has reached the bridge, which settles it once every
      // earlier call has settled.
      log.push({ event: 'end', cmd });
    }
  };
  const dialog = async ({ options }) => {
    window.__dialogCalls.push(options);
    const answer = window.__pickResult;
    if (answer && typeof answer === 'object' && 'reject' in answer) return JSON.stringify({ err: answer.reject });
    return JSON.stringify({ ok: answer === undefined ? null : answer });
  };
  window.webkit = {
    messageHandlers: {
      vostrel: { postMessage: (message) => (message.kind === 'dialog.open' ? dialog(message) : invoke(message)) },
    },
  };
}

// The stand-in handler, then the window's bridge script with the window's
// settings, as one init script (the order of several is not defined).
const BRIDGE_SCRIPT = readFileSync(join(SOURCE_DIR, 'src/shell/bridge.js'), 'utf8');
const bridgeInit = (invokeUrl) =>
  `(${handlerInit})(${JSON.stringify({ invokeUrl })});\n` +
  `${BRIDGE_SCRIPT}(${JSON.stringify({ folderPicker: true, deliverName: '__vostrelDeliver' })});\n`;

// One browser with a fresh user-data dir and one server for a test file.
export async function startBrowser({ serverArgs = [] } = {}) {
  const server = await startServer(serverArgs);
  const userDataDir = mkdtempSync(join(tmpdir(), 'vostrel-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: process.env.VOSTREL_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 840 },
  });
  await context.addInitScript({ content: bridgeInit(server.invokeUrl) });
  return {
    server,
    context,
    async newPage() {
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      page.pageErrors = errors;
      await page.goto(server.url);
      await page.waitForFunction(() => document.getElementById('status')?.textContent !== '');
      return page;
    },
    async close() {
      await context.close();
      await server.stop();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}
