// The detail and working-tree panels in the real WebKitGTK window (run by
// CTest inside xvfb-run), driven by the scenario in panels.probe.js.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, git } from '../support/fixture.mjs';
import { makeRepo } from '../support/repos.mjs';
import { decodePng, runProbe } from '../support/window.mjs';

test('a commit, a diff, staging and committing in the window', async () => {
  const repo = makeRepo({
    commits: [
      { message: 'start', files: { 'app.js': 'const a = 1;\nconst b = 2;\nconst c = 3;\n' } },
      { message: 'Change b\n\nb is now twenty.', files: { 'app.js': 'const a = 1;\nconst b = 20;\nconst c = 3;\n' } },
    ],
  });
  // The core reads the committer identity from git's configuration only.
  git(repo, 'config', 'user.name', 'Ada Tester');
  git(repo, 'config', 'user.email', 'ada@example.com');
  writeFileSync(join(repo, 'notes.md'), '# Notes\nfirst & <second>\n');
  writeFileSync(join(repo, 'app.js'), 'const a = 1;\nconst b = 20;\nconst c = 30;\n');

  const screenshot = join(BUILD_DIR, 'panels-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/panels.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined);

  assert.deepEqual(report.opened, {
    summary: '2 changes',
    error: null,
    groups: { unstaged: ['app.jsmodifiedStageDiscard'], untracked: ['notes.mdnewStageDelete'] },
    commitEnabled: false,
  });
  assert.deepEqual(report.detail, { summary: 'Change b', body: 'b is now twenty.\n', files: ['Mapp.js+1-1'] });
  assert.deepEqual(report.diff, [
    'cd-diff-line ctx|\u00a0const a = 1;',
    'cd-diff-line del|-const b = 2;',
    'cd-diff-line add|+const b = 20;',
    'cd-diff-line ctx|\u00a0const c = 3;',
  ]);
  assert.deepEqual(report.staged, {
    summary: '2 changes',
    error: null,
    groups: { staged: ['notes.mdnewUnstage'], unstaged: ['app.jsmodifiedStageDiscard'] },
    commitEnabled: true,
  });
  assert.deepEqual(report.committed, { summary: '1 change', error: null, groups: { unstaged: ['app.jsmodifiedStageDiscard'] }, commitEnabled: false });
  assert.deepEqual(report.newFiles, ['Anotes.md+2']);
  assert.equal(report.chosen, 'notes.md');
  assert.deepEqual(report.newDiff, ['cd-diff-line add|+# Notes', 'cd-diff-line add|+first & <second>']);
  assert.equal(git(repo, 'log', '-1', '--format=%s%n%an <%ae>'), 'Add notes from the window\nAda Tester <ada@example.com>');

  assert.ok(existsSync(screenshot));
  const png = decodePng(readFileSync(screenshot));
  assert.ok(png.width >= 900 && png.height >= 600, `${png.width}x${png.height}`);
});
