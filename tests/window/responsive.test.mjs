// The window stays responsive while commands run on the shell's command
// thread, and closing it during a long read ends the process at once (under
// xvfb-run, driven through tests/window/probe.cpp).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, tempDir } from '../support/fixture.mjs';
import { makeLongHistory } from '../support/repos.mjs';
import { isolatedEnv, run, runProbe, sleep } from '../support/window.mjs';

let repo;
before(() => {
  // Long enough that open_repo with limit 20000 takes well over a second.
  repo = makeLongHistory({ commits: 100_000 });
});
after(() => repo && rmSync(dirname(repo), { recursive: true, force: true }));

test('a slow command leaves the main loop free, and calls are answered in order', async () => {
  const report = await runProbe({
    scenario: join(SOURCE_DIR, 'tests/window/responsive.probe.js'),
    repo,
    screenshot: join(tempDir(), 'responsive.png'),
  });
  assert.equal(report.error, undefined, report.error);
  assert.equal(report.listed, 20000);
  // The second call, sent while the first ran, is answered after it.
  assert.deepEqual(report.order, ['open_repo', 'refs 2']);
  // The 5 ms timer kept ticking through the whole command: no gap over 50 ms
  // that the application caused (time spent waiting for a processor on a
  // busy machine aside; on a quiet one the two are the same).
  const { ticks, maxGapMs, maxHeldMs } = report.ticks;
  assert.ok(report.slowMs > 300, `open_repo took ${report.slowMs} ms: too short to show anything`);
  assert.ok(ticks > report.slowMs / 50, JSON.stringify(report.ticks));
  assert.ok(maxHeldMs <= 50, `the main loop was held for ${maxHeldMs} ms (longest gap ${maxGapMs} ms)`);
  // The folder picker is answered on the main thread while a command runs.
  assert.deepEqual(report.pickOrder, ['picker null', 'open_repo']);
});

test('closing the window during a long open_repo ends the process within a second, with status 0', async () => {
  const iso = isolatedEnv();
  const probe = spawn(
    join(BUILD_DIR, 'vostrel-window-probe'),
    [repo, join(tempDir(), 'nothing'), join(tempDir(), 'close.png'), join(SOURCE_DIR, 'tests/window/close.probe.js')],
    { env: iso.env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let stderr = '';
  probe.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => probe.once('exit', (code, signal) => resolve({ code, signal })));
  const reports = [];
  const started = new Promise((resolve) => {
    createInterface({ input: probe.stdout }).on('line', (line) => {
      const { report } = JSON.parse(line);
      reports.push(report);
      if (report.started) resolve();
    });
  });
  try {
    await Promise.race([started, exited.then(() => assert.fail(`the probe ended early: ${stderr}`))]);
    const found = await run('xdotool', ['search', '--onlyvisible', '--pid', String(probe.pid)], { env: iso.env });
    const win = found.stdout.trim().split('\n')[0];
    const helpers = (await run('pgrep', ['-P', String(probe.pid)]).catch(() => ({ stdout: '' }))).stdout
      .split('\n')
      .filter(Boolean)
      .map(Number);

    // Timed from the moment the close request has been sent.
    await run(join(BUILD_DIR, 'tests/close-window'), [win], { env: iso.env });
    const t0 = Date.now();
    const { code, signal } = await exited;
    const elapsed = Date.now() - t0;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, stderr);
    assert.ok(elapsed < 1000, `the process took ${elapsed} ms to end`);
    // No read was answered: the first was cut short, the queued ones never ran.
    assert.deepEqual(reports, [{ stay: true, started: true }]);
    // WebKit's helper processes follow once they see the connection gone.
    const alive = () =>
      helpers.filter((pid) => {
        try {
          process.kill(pid, 0);
          return true;
        } catch {
          return false;
        }
      });
    for (let i = 0; i < 100 && alive().length > 0; ++i) await sleep(100);
    assert.deepEqual(alive(), []);
  } finally {
    if (probe.exitCode === null && probe.signalCode === null) probe.kill('SIGKILL');
    await iso.cleanup();
  }
});
