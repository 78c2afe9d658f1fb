// Bidirectional control characters in repository text, in Chromium against
// the real core: every panel shows them as visible tokens, so no name can
// pose as another by reordering, while the commands get the text unchanged.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { GIT_ENV, git, tempDir } from '../support/fixture.mjs';
import { callsOf, openAndSettle, waitAnswered } from '../support/page.mjs';

const RLO = '\u202E';
const BRANCH = `rlo-${RLO}gnp.exe`;
const FILE = `doc-${RLO}txt.exe`;
const UNTRACKED = `wt-${RLO}gnp.exe`;
const AUTHOR = 'Eve \u2066Mallory\u2069';
const EMAIL = 'eve\u200E@example.com';
const SUMMARY = 'Fix \u202Bdata\u202C now';
const LINE = `say \u2067hello\u2069 ${RLO}dlrow \u061C\u200F`;

let browser;
let repo;
let head;
before(async () => {
  browser = await startBrowser();
  // The repository's own folder name holds one too: the root is shown.
  repo = join(tempDir(), `r${RLO}epo`);
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'main');
  writeFileSync(join(repo, FILE), `${LINE}\n`);
  git(repo, 'add', '-A');
  const who = { GIT_AUTHOR_NAME: AUTHOR, GIT_AUTHOR_EMAIL: EMAIL, GIT_AUTHOR_DATE: '@1700000000 +0000', GIT_COMMITTER_DATE: '@1700000000 +0000' };
  execFileSync('git', ['commit', '-q', '-m', SUMMARY], { cwd: repo, env: { ...GIT_ENV, ...who } });
  git(repo, 'branch', BRANCH);
  writeFileSync(join(repo, UNTRACKED), 'x\n');
  head = git(repo, 'rev-parse', 'HEAD');
});
after(() => browser?.close());

// The text of the first node matching the selector as the user reads it,
// every token written as [its text].
function shown(page, selector) {
  return page.$eval(selector, (node) => {
    const walk = (n) =>
      [...n.childNodes]
        .map((c) => (c.nodeType === Node.TEXT_NODE ? c.data : c.matches('.bidi-control') ? `[${c.textContent}]` : walk(c)))
        .join('');
    return walk(node);
  });
}

// Every text node and tooltip of the page that still holds such a character.
function rawControls(page) {
  return page.evaluate(() => {
    const controls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/;
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) if (controls.test(walker.currentNode.data)) found.push(walker.currentNode.data);
    for (const node of document.querySelectorAll('[title], [aria-label]')) {
      for (const name of ['title', 'aria-label']) {
        if (controls.test(node.getAttribute(name) ?? '')) found.push(`${name}=${node.getAttribute(name)}`);
      }
    }
    return found;
  });
}

test('every panel shows the controls as tokens and the commands get the text unchanged', async () => {
  const page = await browser.newPage();
  await openAndSettle(page, repo);
  await page.click(`#graph-rows .graph-row[data-row="1"]`);
  await page.waitForSelector('#cd-files .cd-file');
  await page.click('#cd-files .cd-file');
  await page.waitForSelector('#cd-diff .cd-diff-line');

  const T = (code) => `[U+${code}]`;
  // [where, selector, what it reads]
  const places = [
    ['repository root', '#repo-meta h2', `${dirname(repo)}/r${T('202E')}epo/`],
    ['sidebar branch', '#refs-sidebar .ref-row[title^="rlo-"] .ref-name', `rlo-${T('202E')}gnp.exe`],
    ['graph badge', '#graph-rows .g-badge:has-text("rlo-")', `rlo-${T('202E')}gnp.exe`],
    ['graph summary', '#graph-rows .graph-row[data-row="1"] .g-summary', `Fix ${T('202B')}data${T('202C')} now`],
    ['detail summary', '#cd-meta .cd-summary', `Fix ${T('202B')}data${T('202C')} now`],
    ['detail author', '#cd-meta .cd-author', `Eve ${T('2066')}Mallory${T('2069')} <eve${T('200E')}@example.com> · `],
    ['detail file path', '#cd-files .cd-file-path', `doc-${T('202E')}txt.exe`],
    ['diff line', '#cd-diff .cd-diff-content', `say ${T('2067')}hello${T('2069')} ${T('202E')}dlrow ${T('061C')}${T('200F')}`],
    ['working-tree path', '#wt-untracked .wt-path', `wt-${T('202E')}gnp.exe`],
    ['insights author', '#authors .bar-name', `Eve ${T('2066')}Mallory${T('2069')}`],
    ['insights address', '#authors .bar-sub', `eve${T('200E')}@example.com`],
  ];
  for (const [where, selector, want] of places) {
    const got = await shown(page, selector);
    // The author line ends with the locale's date.
    assert.equal(where === 'detail author' ? got.slice(0, want.length) : got, want, where);
  }
  assert.deepEqual(await rawControls(page), []);

  // Tooltips cannot hold elements: the control is written out.
  const branchRow = page.locator(`#refs-sidebar .ref-row[title^="rlo-"]`);
  assert.equal(await branchRow.getAttribute('title'), 'rlo-<U+202E>gnp.exe');
  assert.equal(await branchRow.getAttribute('data-target'), head);
  const token = page.locator('#refs-sidebar .ref-row[title^="rlo-"] .bidi-control');
  assert.deepEqual([await token.textContent(), await token.getAttribute('title')], ['U+202E', 'U+202E RIGHT-TO-LEFT OVERRIDE']);

  // Data attributes and command arguments keep the text itself.
  assert.equal(await page.locator('#cd-files .cd-file').getAttribute('data-path'), FILE);
  assert.deepEqual((await callsOf(page, 'diff_file')).map((a) => a.filePath), [FILE]);
  const stage = page.locator('#wt-untracked button.wt-action');
  assert.equal(await stage.getAttribute('data-path'), UNTRACKED);
  await stage.click();
  await waitAnswered(page, 'stage_paths', 1);
  assert.deepEqual(await callsOf(page, 'stage_paths'), [{ path: repo, paths: [UNTRACKED] }]);
  assert.equal(await shown(page, '#wt-staged .wt-path'), `wt-${T('202E')}gnp.exe`);
  assert.equal(git(repo, 'diff', '--cached', '--name-only', '-z').replace(/\0$/, ''), UNTRACKED);

  // The status line: a path that is no repository, and the core's error.
  const missing = `${repo}-${RLO}gone`;
  await page.fill('#repo-path', missing);
  await page.click('#open-btn');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Could not open repository: '));
  assert.match(await shown(page, '#status'), /^Could not open repository: .*-\[U\+202E\]gone/);
  assert.deepEqual((await callsOf(page, 'open_repo')).map((a) => a.path), [repo, missing]);
  assert.deepEqual(await rawControls(page), []);
  assert.deepEqual(page.pageErrors, []);
});
