// The real application window under Xvfb (run by CTest inside `xvfb-run -a`).
//
// Every program here runs with HOME and the XDG folders pointed at a fresh
// temporary directory and GSETTINGS_BACKEND=memory, so the machine's desktop
// settings neither leak in nor get written.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, git, tempDir } from '../support/fixture.mjs';
import { makeRepo } from '../support/repos.mjs';
import { CSP, decodePng, geometry, isolatedEnv, run, runProbe, sleep, xprop } from '../support/window.mjs';

// The icon pixels compiled into the application, RGBA.
function compiledIcon() {
  const src = readFileSync(join(SOURCE_DIR, 'src/app/icon.cpp'), 'utf8');
  const body = src.slice(src.indexOf('= {'));
  return [...body.matchAll(/0x([0-9a-f]{2})/g)].map((m) => parseInt(m[1], 16));
}

describe('the application window', () => {
  let app;
  let iso;
  let win;

  before(async () => {
    iso = isolatedEnv();
    // xvfb-run starts the server before the tests; should it not take
    // connections yet, wait for it rather than fail the application's start.
    for (let i = 0; i < 50; ++i) {
      if (await run('xdpyinfo', [], { env: iso.env }).then(() => true, () => false)) break;
      await sleep(200);
    }
    app = spawn(join(BUILD_DIR, 'vostrel'), [], { env: iso.env, stdio: ['ignore', 'ignore', 'pipe'] });
    app.stderr.setEncoding('utf8');
    app.stderrText = '';
    app.stderr.on('data', (d) => (app.stderrText += d));
    for (let i = 0; i < 200 && !win; ++i) {
      await sleep(100);
      const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)]).catch(() => ({ stdout: '' }));
      win = found.stdout.trim().split('\n').filter(Boolean)[0];
    }
    assert.ok(win, `no window appeared; stderr: ${app.stderrText}`);
  });

  after(async () => {
    if (app && app.exitCode === null) {
      app.kill('SIGTERM');
      await new Promise((r) => app.once('exit', r));
    }
    await iso?.cleanup();
  });

  test('is titled "Vostrel", labelled "main" and starts at 1280x840', async () => {
    assert.match(await xprop(win, '_NET_WM_NAME'), /= "Vostrel"$/m);
    assert.match(await xprop(win, 'WM_WINDOW_ROLE'), /= "main"$/m);
    assert.deepEqual(await geometry(win), { width: 1280, height: 840 });
  });

  test('cannot be made smaller than 900x600', async () => {
    assert.match(await xprop(win, 'WM_NORMAL_HINTS'), /minimum size: 900 by 600/);
    await run('xdotool', ['windowsize', win, '500', '400']);
    await sleep(700);
    const small = await geometry(win);
    assert.ok(small.width >= 900 && small.height >= 600, JSON.stringify(small));
    await run('xdotool', ['windowsize', win, '1000', '700']);
    await sleep(700);
    assert.deepEqual(await geometry(win), { width: 1000, height: 700 });
  });

  test('carries the compiled-in 32x32 icon', async () => {
    const out = await xprop(win, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON');
    const values = out.slice(out.indexOf('=') + 1).split(',').map((v) => Number(v.trim()));
    assert.deepEqual(values.slice(0, 2), [32, 32]);
    const rgba = compiledIcon();
    assert.equal(rgba.length, 32 * 32 * 4);
    const argb = values.slice(2, 2 + 32 * 32);
    const expected = [];
    for (let i = 0; i < rgba.length; i += 4) {
      expected.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0);
    }
    assert.deepEqual(argb, expected);
  });

  test('closing the window ends the process with status 0', async () => {
    const exited = new Promise((r) => app.once('exit', (code) => r(code)));
    await run(join(BUILD_DIR, 'tests/close-window'), [win]);
    assert.equal(await exited, 0);
    assert.equal(app.stderrText.includes('error while running Vostrel'), false, app.stderrText);
  });

  test('wrote nothing to the user\'s folders (the GL driver\'s shader cache aside)', async () => {
    await sleep(300);
    const { HOME, XDG_RUNTIME_DIR } = iso.env;
    const written = readdirSync(HOME, { recursive: true })
      .map((p) => join(HOME, p))
      .filter((p) => !p.startsWith(XDG_RUNTIME_DIR) && !p.includes('/.cache/mesa_shader_cache'))
      .filter((p) => p !== join(HOME, '.cache'));
    assert.deepEqual(written, []);
  });
});

test('without a display the application stops with "error while running Vostrel"', async () => {
  const iso = isolatedEnv();
  const env = { ...iso.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const res = await run(join(BUILD_DIR, 'vostrel'), [], { env }).then(
    () => ({ code: 0, stderr: '' }),
    (e) => ({ code: e.code, stderr: e.stderr }),
  );
  await iso.cleanup();
  assert.notEqual(res.code, 0);
  assert.match(res.stderr, /^error while running Vostrel: /);
});

test('the real page opens a repository through the real bridge and folder picker', async () => {
  const parent = tempDir('vostrel-window-');
  const repo = makeRepo({
    parent,
    name: 'vostrel-demo',
    commits: [
      { message: 'Start the demo', files: { 'README.md': '# demo\n' } },
      { message: 'Add the core', files: { 'src/core.cpp': 'int main() {}\n' } },
      { message: 'Describe the page', files: { 'ui/index.html': '<!doctype html>\n' } },
    ],
  });
  git(repo, 'branch', 'feature/graph');
  const screenshot = join(BUILD_DIR, 'window-screenshot.png');
  const report = await runProbe({
    scenario: join(SOURCE_DIR, 'tests/window/open.probe.js'),
    repo,
    badPath: join(parent, 'not-a-repository'),
    screenshot,
  });
  assert.equal(report.error, undefined, report.error);

  // The bridge object and its answers.
  assert.equal(report.bridgeFrozen, true);
  assert.equal(report.unknownCommand, 'Command no_such_command not found');
  assert.equal(report.missingArgument, 'invalid args `path` for command `open_repo`: command open_repo missing required key path');
  assert.match(report.badLimit, /^invalid args `limit` for command `open_repo`: /);

  // The policy, the scheme and the asset table as WebKit sees them.
  assert.equal(report.inlineScriptRan, false);
  assert.equal(report.indexStatus, 200);
  assert.equal(report.indexCsp, CSP);
  assert.equal(report.missingStatus, 404);
  assert.equal(report.missingCsp, CSP);
  assert.equal(report.outsideFetch, 'refused');

  // The open flow's states.
  assert.equal(report.emptyStatus, 'Open a local repository to see its history.');
  assert.equal(report.repoViewHiddenAtStart, true);
  assert.match(report.failedStatus, /^Could not open repository: .*not-a-repository/);
  assert.equal(report.cancelled, null);
  assert.equal(report.pathAfterCancel, 'unchanged');
  assert.equal(report.pathAfterPick, repo);
  assert.equal(report.repoRoot, `${repo}/`);
  assert.equal(report.statusHiddenWhenShown, true);
  assert.equal(report.graphTabSelected, 'true');
  assert.deepEqual(report.calls, ['no_such_command', 'open_repo', 'open_repo', 'open_repo', 'open_repo', 'refs', 'repo_status']);

  // The screenshot shows the painted page at the window's size: the filled
  // accent blue of the "Open repository" button (#3563e9) is there.
  const image = decodePng(readFileSync(screenshot));
  assert.deepEqual([image.width, image.height], [1280, 840]);
  let accent = 0;
  for (let i = 0; i < image.pixels.length; i += image.channels) {
    if (image.pixels[i] === 0x35 && image.pixels[i + 1] === 0x63 && image.pixels[i + 2] === 0xe9) ++accent;
  }
  assert.ok(accent > 1000, `${accent} accent pixels`);
});

