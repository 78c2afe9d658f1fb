// A search in the real window: the field's keys in WebKitGTK, a search of
// several calls through the window's bridge, and a match past the loaded
// commits selected.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, git, tempDir } from '../support/fixture.mjs';
import { makeLongHistory } from '../support/repos.mjs';
import { runProbe } from '../support/window.mjs';

test('"/" opens the search; its matches are counted, marked, and Enter goes to one past the loaded commits', async () => {
  const repo = makeLongHistory({ parent: tempDir('vostrel-window-'), commits: 4500 });
  const ids = git(repo, 'rev-list', '--topo-order', 'HEAD').trim().split('\n');
  const found = new Set(
    git(repo, 'log', '--regexp-ignore-case', '--fixed-strings', '--grep=side work 1', '--format=%H').trim().split('\n'),
  );
  const want = ids.filter((id) => found.has(id));
  const screenshot = join(BUILD_DIR, 'search-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/search.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);
  assert.deepEqual(report.opened, { shown: true, focus: 'search-query' });
  assert.deepEqual(report.matches, want);
  assert.match(report.count, new RegExp(`^${want.length} matches$`));
  assert.ok(ids.indexOf(want[0]) >= 2000, 'the first match is past the first page');
  assert.equal(report.selectedRow, ids.indexOf(want[0]));
  assert.equal(report.selectedIsRow, true);
  assert.ok(report.marked >= 1, 'the match in view is marked');
  assert.equal(report.bar, true);
});
