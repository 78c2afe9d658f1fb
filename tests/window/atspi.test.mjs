// The graph's rows in the desktop's accessibility tree, as a screen reader
// reads it: the real window under Xvfb on a private session bus with
// at-spi2-core's accessibility bus started by the test, and a reader through
// AT-SPI (tests/window/atspi_graph.py) while the window stays open.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { BUILD_DIR, SOURCE_DIR, git, invokeCli, tempDir } from '../support/fixture.mjs';
import { makeLongRepo } from '../support/repos.mjs';
import { runProbe, sleep, startSessionBus } from '../support/window.mjs';

const run = promisify(execFile);
const children = [];
let address;

// A session bus of the test's own, and the accessibility bus launched on it,
// with assistive technology switched on.
before(async () => {
  const started = await startSessionBus('vostrel-a11y-bus-');
  children.push(started.bus);
  started.bus.removeAllListeners('exit');
  address = started.address;
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  children.push(spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], { env, stdio: 'ignore' }));
  for (let i = 0; ; i++) {
    try {
      await run('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
        '--method', 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status', 'IsEnabled', '<true>'], { env });
      break;
    } catch (e) {
      if (i === 50) throw e;
      await sleep(100);
    }
  }
});

after(() => {
  for (const child of children.reverse()) if (child.exitCode === null) child.kill('SIGTERM');
});

test('the graph rows reach AT-SPI with their names, positions in the whole history and the selection', async () => {
  // One commit past the first page: the rows' set size is the whole history's.
  const repo = makeLongRepo(2001, { parent: tempDir('vostrel-window-') });
  const head = invokeCli('open_repo', { path: repo, limit: 3 }).ok.commits;
  const env = { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: undefined };
  const window = runProbe({ scenario: join(SOURCE_DIR, 'tests/window/atspi.probe.js'), repo, screenshot: join(BUILD_DIR, 'atspi-screenshot.png'), env });
  const reader = run('/usr/bin/python3', [join(SOURCE_DIR, 'tests/window/atspi_graph.py'), '40'], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    timeout: 60_000,
  });
  const [report, { stdout }] = await Promise.all([window, reader]);
  assert.equal(report.error, undefined, report.error);
  const tree = JSON.parse(stdout.trim().split('\n').at(-1));
  assert.equal(report.active, 'g-row-1', JSON.stringify(tree));
  assert.equal(tree.error, undefined, JSON.stringify(tree));

  const rows = tree.rows;
  assert.ok(rows.length > 10, `${rows.length} rows`);
  // Each row: a list item named by its text, at its place among all 2,001.
  rows.slice(0, 3).forEach((r, i) => {
    assert.equal(r.role, 'list item');
    assert.equal(r.posinset, String(i + 1));
    assert.equal(r.setsize, '2001');
    assert.ok(r.name.includes(head[i].summary) && r.name.includes(head[i].short_id) && r.name.includes('Ada Tester'), r.name);
    assert.match(r.name, /\d+ years? ago/);
  });
  assert.ok(rows[0].name.startsWith('HEAD main '), rows[0].name);
  assert.deepEqual(rows.map((r, i) => (r.selected ? i : -1)).filter((i) => i >= 0), [1]);
  assert.ok(git(repo, 'rev-list', '--count', 'HEAD').trim() === '2001');
});
