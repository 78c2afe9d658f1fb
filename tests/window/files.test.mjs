// One file through time in the real window: the files view by keyboard in
// WebKitGTK, its tree, contents, history and blame through the window's
// bridge, blame before a change and back, and travel from a blame run.
import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, git, tempDir } from '../support/fixture.mjs';
import { makeFilesRepo } from '../support/repos.mjs';
import { runProbe } from '../support/window.mjs';

test('"f" shows the files; a file opens, its history and blame show, blame goes before a change and back, and a run travels', async () => {
  const { path: repo, ids } = makeFilesRepo({ parent: tempDir('vostrel-window-') });
  const screenshot = join(BUILD_DIR, 'files-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/files.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);
  assert.equal(report.head, ids[0]);
  assert.equal(report.focus, 'fx-tree');
  const top = git(repo, 'ls-tree', ids[0]).split('\n').map((l) => l.split('\t')[1]);
  assert.deepEqual(report.tree.map(([p]) => p), top);
  assert.equal(report.contents, `${git(repo, 'show', `${ids[0]}:lib/parse.c`)}\n`);
  const history = git(repo, 'log', '--follow', '--format=%h', '--abbrev=7', '--', 'lib/parse.c').split('\n');
  assert.deepEqual(report.history, history);
  // Runs of the blame, as git blame groups its lines.
  const runs = [];
  for (const line of git(repo, 'blame', '--porcelain', ids[0], '--', 'lib/parse.c').split('\n')) {
    const header = /^([0-9a-f]{40}) \d+ \d+/.exec(line);
    if (header && runs.at(-1) !== header[1]) runs.push(header[1]);
  }
  assert.deepEqual(report.runs, runs);
  // Before the change of the fourth run: at its parent, where its lines are older.
  assert.equal(report.before.head, `lib/parse.c at ${ids[2].slice(0, 7)}`);
  assert.equal(report.before.runs.includes(runs[3]), false);
  assert.equal(report.back, `lib/parse.c at ${ids[0].slice(0, 7)}`);
  assert.deepEqual(report.travelled, { selected: runs[1], head: `src/parse.c at ${runs[1].slice(0, 7)}` });
  assert.equal(report.visible, true);
  if (process.env.VOSTREL_UPDATE_SCREENSHOT === '1') copyFileSync(screenshot, join(SOURCE_DIR, 'docs/blame.png'));
});
