// Travelling the whole history in the real window: the pages of older commits
// come through the window's bridge and its command queue, and the keys work
// in WebKitGTK.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { FILE_KEYS, KEYMAP, SEARCH_KEYS, WORKTREE_KEYS } from '../../ui/keys.js';
import { BUILD_DIR, SOURCE_DIR, git, tempDir } from '../support/fixture.mjs';
import { makeLongHistory } from '../support/repos.mjs';
import { runProbe } from '../support/window.mjs';

test('End loads the next page, scrolling loads the rest down to the root, keys move by commit, the first-parent view', async () => {
  const repo = makeLongHistory({ parent: tempDir('vostrel-window-'), commits: 4500 });
  const firstParent = git(repo, 'rev-list', '--first-parent', 'HEAD').trim().split('\n').length;
  const screenshot = join(BUILD_DIR, 'travel-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/travel.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);
  assert.equal(report.first, 2000);
  assert.equal(report.moreShown, true);
  assert.deepEqual(report.afterEnd, { rows: 4000, selected: [1999] });
  assert.equal(report.all, 4500);
  assert.equal(report.moreShownAtEnd, false);
  assert.equal(report.lastIsRoot, true);
  assert.deepEqual(report.head, [0]);
  assert.deepEqual(report.parent, [1]);
  assert.deepEqual(report.back, [0]);
  // The window's locale decides the digit grouping.
  assert.equal(report.firstParent.rows, Math.min(2000, firstParent));
  assert.match(report.firstParent.sub, /^2,?000 commits shown · first parent only$/);
  // The graph's keys, then a heading and the keys of the search field, of the files view and of the working tree.
  assert.deepEqual(report.overlay, {
    shown: true,
    keys: KEYMAP.length + 1 + SEARCH_KEYS.length + 1 + FILE_KEYS.length + 1 + WORKTREE_KEYS.length,
  });
});
