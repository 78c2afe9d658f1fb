// Bidirectional controls and a far-future commit in the real WebKitGTK window
// (run by CTest inside xvfb-run), driven by the scenario in bidi.probe.js.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, GIT_ENV, SOURCE_DIR, git } from '../support/fixture.mjs';
import { makeRepo } from '../support/repos.mjs';
import { decodePng, runProbe } from '../support/window.mjs';

test('tokens for bidi controls and a far-future commit in the window', async () => {
  const repo = makeRepo({ commits: [{ message: 'start', files: { 'a.txt': 'a\n' } }] });
  const far = '@99999999999999 +0000';
  writeFileSync(join(repo, 'doc-\u202Etxt.exe'), 'far\n');
  git(repo, 'add', '-A');
  execFileSync('git', ['commit', '-q', '-m', 'Far future'], { cwd: repo, env: { ...GIT_ENV, GIT_AUTHOR_DATE: far, GIT_COMMITTER_DATE: far } });
  git(repo, 'branch', 'rlo-\u202Egnp.exe');
  writeFileSync(join(repo, 'wt-\u202Egnp.exe'), 'x\n');

  const screenshot = join(BUILD_DIR, 'bidi-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/bidi.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined);
  assert.deepEqual(report.sidebar, { shown: 'rlo-[U+202E]gnp.exe', title: 'rlo-<U+202E>gnp.exe', tokenVisible: true });
  assert.deepEqual(report.badges, ['HEAD', 'main', 'rlo-[U+202E]gnp.exe']);
  assert.deepEqual(report.detail, {
    error: null,
    summary: 'Far future',
    author: 'Ada Tester <ada@example.com>',
    files: ['doc-[U+202E]txt.exe'],
  });
  assert.deepEqual(report.workingTree, ['wt-[U+202E]gnp.exe']);

  const png = decodePng(readFileSync(screenshot));
  assert.ok(png.width >= 900 && png.height >= 600, `${png.width}x${png.height}`);
});
