// The commit graph and the references sidebar in the real WebKitGTK window:
// a project with merges, branches, remote-tracking branches and tags is
// drawn, and ArrowDown on the focused graph selects a row. Its screenshot is
// the one the README shows (VOSTREL_UPDATE_SCREENSHOT=1 refreshes it).

import assert from 'node:assert/strict';
import { copyFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, invokeCli, tempDir } from '../support/fixture.mjs';
import { makeLongRepo, makeProjectRepo } from '../support/repos.mjs';
import { decodePng, runProbe } from '../support/window.mjs';

test('the graph draws rows, rails and references, and the keyboard selects', async () => {
  const repo = makeProjectRepo({ parent: tempDir('vostrel-window-'), name: 'tidewater' });
  const info = invokeCli('open_repo', { path: repo, limit: 2000 }).ok;
  const refs = invokeCli('refs', { path: repo }).ok;
  const screenshot = join(BUILD_DIR, 'graph-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/graph.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);

  const n = info.commits.length;
  assert.equal(report.sub, `${n} commits shown`);
  assert.equal(report.rows, n);
  assert.equal(report.nodes, n);
  assert.ok(report.rails >= n - 1, `${report.rails} rails`);
  assert.ok(report.curves >= 4, `${report.curves} curves for the forks and merges`);
  assert.equal(report.gutter, '64');
  assert.ok(Math.abs(report.rowsLeft - 65) <= 1, `rows start right of the gutter (${report.rowsLeft})`);
  assert.deepEqual(report.firstRowBadges, ['HEAD', 'main', 'next']);
  assert.deepEqual(report.refGroups, [`Branches (${refs.local.length})`, 'Remotes (3)', `Tags (${refs.tags.length})`]);
  assert.equal(report.activeRef, 'main');
  assert.equal(report.focused, true);
  assert.deepEqual(report.selected, ['1']);
  assert.deepEqual(report.calls.slice(0, 3), ['open_repo', 'refs', 'repo_status']);
  assert.equal(report.calls.filter((c) => c === 'commit_detail').length, 2);

  // The rails are painted: lane 1 and lane 2 colours are on screen.
  const image = decodePng(readFileSync(screenshot));
  const count = (rgb) => {
    let hits = 0;
    for (let i = 0; i < image.pixels.length; i += image.channels) {
      if (image.pixels[i] === rgb[0] && image.pixels[i + 1] === rgb[1] && image.pixels[i + 2] === rgb[2]) ++hits;
    }
    return hits;
  };
  assert.ok(count([0xe0, 0x79, 0x3c]) > 50, 'lane 1 rails');
  assert.ok(count([0x3c, 0xae, 0x6b]) > 20, 'lane 2 rails');
  if (process.env.VOSTREL_UPDATE_SCREENSHOT === '1') copyFileSync(screenshot, join(SOURCE_DIR, 'docs/screenshot.png'));
});

test('showing the Graph tab again redraws a window drawn while it was hidden, with no call from the tabs', async () => {
  const repo = makeLongRepo(300, { parent: tempDir('vostrel-window-') });
  const screenshot = join(BUILD_DIR, 'tabs-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/tabs.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);

  const band = (height) => Array.from({ length: Math.min(300, Math.ceil(height / 28) + 15) }, (_, i) => i);
  assert.ok(report.clientHeight > 0);
  assert.deepEqual(report.rowsBefore, band(report.clientHeight));
  // WebKit reports the hidden viewport as empty and the shown one at its size.
  assert.ok(report.sizes.includes(0), JSON.stringify(report.sizes));
  assert.ok(report.sizes.at(-1) > 0, JSON.stringify(report.sizes));
  // Drawn while hidden: the buffer rows only; shown again: the full band.
  assert.deepEqual(report.rowsHidden, band(0));
  assert.deepEqual(report.rowsShown, band(report.clientHeight));
  assert.deepEqual(report.selected, ['0']);
});
