// The commit detail panel in Chromium against the real core: commits and
// their file lists, file diffs, the error lines, and answers arriving late or
// out of order. Commits are selected through the entry module's own
// loadCommitDetail (the graph's rows call the same function).

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { GIT_ENV, git } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, waitAnswered, waitStarted } from '../support/page.mjs';
import { makeRepo } from '../support/repos.mjs';

const lines = (n, tag = 'line') => Array.from({ length: n }, (_, i) => `${tag} ${i + 1}\n`).join('');
const AUTHOR_TIME = 1700100000;

// Runs git with the author and committer dates fixed at AUTHOR_TIME.
function gitAt(repo, ...args) {
  const when = `@${AUTHOR_TIME} +0000`;
  execFileSync('git', args, { cwd: repo, env: { ...GIT_ENV, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when } });
}

function commitAll(repo, args) {
  git(repo, 'add', '-A');
  gitAt(repo, 'commit', '-q', ...args);
  return git(repo, 'rev-parse', 'HEAD');
}

// One repository holding every kind of commit the panel draws.
function buildHistory() {
  const binary = Buffer.from([0, 1, 2, 3, 0, 255, 0, 7]);
  const repo = makeRepo({
    commits: [
      {
        message: 'root commit',
        files: { 'a.txt': lines(20), 'del.txt': 'one\ntwo\nthree\nfour\n', 'empty.txt': '', 'img.bin': binary, 'x<b>&amp;.txt': 'markup\n' },
      },
    ],
  });
  const ids = { root: git(repo, 'rev-parse', 'HEAD') };
  const w = (file, content) => writeFileSync(join(repo, file), content);

  w('a.txt', lines(20).replace('line 10\n', 'line ten\n'));
  w('del.txt', 'one\n');
  w('img.bin', Buffer.from([0, 9, 9, 9, 0, 255, 0, 7]));
  ids.edit = commitAll(repo, ['-m', 'Edit a and trim del', '-m', 'Why:\n  keep it short']);

  git(repo, 'mv', 'a.txt', 'renamed.txt');
  ids.rename = commitAll(repo, ['-m', '<b>bold</b> & "quoted" <img src=x onerror=alert(1)>']);

  git(repo, 'checkout', '-q', '-b', 'side');
  w('side.txt', 'side\n');
  commitAll(repo, ['-m', 'side work']);
  git(repo, 'checkout', '-q', 'main');
  w('main.txt', 'main\n');
  commitAll(repo, ['-m', 'main work']);
  gitAt(repo, 'merge', '-q', '--no-ff', '-m', 'Merge side', 'side');
  ids.merge = git(repo, 'rev-parse', 'HEAD');

  w('big.txt', lines(2100, 'big'));
  ids.big = commitAll(repo, ['-m', 'big file']);
  ids.empty = commitAll(repo, ['--allow-empty', '-m', 'nothing here']);
  return { repo, ids };
}

// A commit that adds 4001 files, written directly and added at once.
function buildHugeCommit() {
  const repo = makeRepo({ commits: [{ message: 'start', files: { 'README': 'r\n' } }] });
  mkdirSync(join(repo, 'many'));
  for (let i = 0; i <= 4000; i++) writeFileSync(join(repo, 'many', `f${String(i).padStart(4, '0')}.txt`), `${i}\n`);
  return { repo, id: commitAll(repo, ['-m', 'four thousand and one files']) };
}

let browser;
let history;
let huge;

before(async () => {
  browser = await startBrowser();
  history = buildHistory();
  huge = buildHugeCommit();
});
after(() => browser?.close());

// Calls an export of the live entry module without waiting for what it returns.
function callMain(page, name, ...args) {
  return page.evaluate(
    async ([fn, list]) => {
      const m = await import('./main.js');
      m[fn](...list);
    },
    [name, args],
  );
}

async function openHistory() {
  const page = await browser.newPage();
  await openAndSettle(page, history.repo);
  return page;
}

async function showCommit(page, id) {
  await callMain(page, 'loadCommitDetail', id);
  await page.waitForFunction(() => document.querySelector('#cd-meta .cd-id') || !document.getElementById('cd-error').hidden);
}

// What the file list shows, one entry per row.
function fileRows(page) {
  return page.$$eval('#cd-files > .cd-file', (rows) =>
    rows.map((row) => {
      const status = row.querySelector('.cd-file-status');
      return [
        status.textContent,
        status.className,
        row.querySelector('.cd-file-path').textContent,
        ...[...row.querySelectorAll('.cd-file-stat')].map((s) => `${s.className}:${s.textContent}`),
      ];
    }),
  );
}

const panelState = (page) =>
  page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      placeholder: !$('cd-placeholder').hidden,
      body: !$('cd-body').hidden,
      meta: $('cd-meta').childElementCount,
      files: $('cd-files').childElementCount,
      error: $('cd-error').hidden ? null : $('cd-error').textContent,
      diff: $('cd-diff').hidden ? null : $('cd-diff').textContent,
    };
  });

describe('a commit', () => {
  // [name, commit, summary, body shown, merge notice, file rows, trailing hint]
  const cases = [
    ['root commit', 'root', 'root commit', false, null, [
      ['A', 'cd-file-status added', 'a.txt', 'cd-file-stat add:+20'],
      ['A', 'cd-file-status added', 'del.txt', 'cd-file-stat add:+4'],
      ['A', 'cd-file-status added', 'empty.txt'],
      ['A', 'cd-file-status added', 'img.bin', 'cd-file-stat:binary'],
      ['A', 'cd-file-status added', 'x<b>&amp;.txt', 'cd-file-stat add:+1'],
    ], null],
    ['commit with a body', 'edit', 'Edit a and trim del', true, null, [
      ['M', 'cd-file-status modified', 'a.txt', 'cd-file-stat add:+1', 'cd-file-stat del:-1'],
      ['M', 'cd-file-status modified', 'del.txt', 'cd-file-stat del:-3'],
      ['M', 'cd-file-status modified', 'img.bin', 'cd-file-stat:binary'],
    ], null],
    ['rename with markup in its summary', 'rename', '<b>bold</b> & "quoted" <img src=x onerror=alert(1)>', false, null, [
      ['R', 'cd-file-status renamed', 'a.txt → renamed.txt'],
    ], null],
    ['merge', 'merge', 'Merge side', false, 'Merge commit — 2 parents (diff shown against the first)', [
      ['A', 'cd-file-status added', 'side.txt', 'cd-file-stat add:+1'],
    ], null],
    ['empty commit', 'empty', 'nothing here', false, null, [], 'No file changes.'],
  ];

  for (const [name, key, summary, hasBody, mergeNotice, rows, trailing] of cases) {
    test(name, async () => {
      const page = await openHistory();
      const id = history.ids[key];
      await showCommit(page, id);
      const meta = await page.$$eval('#cd-meta > *', (nodes) => nodes.map((n) => [n.tagName, n.className, n.textContent]));
      const detail = await page.evaluate(async ([path, cid]) => window.__VOSTREL__.invoke('commit_detail', { path, id: cid }), [history.repo, id]);
      const date = await page.evaluate((t) => new Date(t * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' }), detail.time);
      const want = [
        ['P', 'cd-summary', summary],
        hasBody && ['PRE', 'cd-body', detail.body],
        ['P', 'cd-author', `Ada Tester <ada@example.com> · ${date}`],
        ['P', 'cd-id hint', id],
        mergeNotice && ['P', 'hint', mergeNotice],
      ].filter(Boolean);
      assert.deepEqual(meta, want);
      // Nothing but those elements: no stray text beside them.
      assert.equal(await page.locator('#cd-meta').textContent(), want.map((w) => w[2]).join(''));
      if (hasBody) assert.match(detail.body, /^Why:\n {2}keep it short/);
      // Markup in repository text stays text: no element was made from it.
      assert.equal(await page.locator('#commit-detail b, #commit-detail img').count(), 0);
      assert.deepEqual(await fileRows(page), rows);
      const hints = await page.$$eval('#cd-files > p', (ps) => ps.map((p) => `${p.className}:${p.textContent}`));
      assert.deepEqual(hints, trailing ? [`hint:${trailing}`] : []);
      assert.deepEqual(await panelState(page).then(({ placeholder, error, diff }) => ({ placeholder, error, diff })), {
        placeholder: false,
        error: null,
        diff: null,
      });
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('rows carry role, tabindex and the new path; an unknown status gets "?"', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.rename);
    const attrs = await page.$eval('#cd-files .cd-file', (r) => [r.getAttribute('role'), r.getAttribute('tabindex'), r.dataset.path]);
    assert.deepEqual(attrs, ['listitem', '0', 'renamed.txt']);
    // The core only sends the six known labels; the view is given a seventh.
    const row = await page.evaluate(async () => {
      const { fileRow } = await import('./views/detail.js');
      const r = fileRow({ path: 'p', old_path: null, status: 'unmerged', additions: 0, deletions: 2, binary: false });
      return [r.firstChild.className, r.firstChild.textContent, r.textContent];
    });
    assert.deepEqual(row, ['cd-file-status unmerged', '?', '?p-2']);
  });

  test('a commit of more than 4000 files lists 4000 rows and the truncation notice', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, huge.repo);
    await callMain(page, 'loadCommitDetail', huge.id);
    await page.waitForSelector('#cd-files > p.hint', { timeout: 60_000 });
    assert.equal(await page.locator('#cd-files > .cd-file').count(), 4000);
    assert.equal(await page.locator('#cd-files > :last-child').textContent(), 'File list truncated (very large commit).');
    assert.equal(await page.locator('#cd-files > .cd-file').last().getAttribute('data-path'), 'many/f3999.txt');
  });

  test('a failed commit_detail shows the error line and nothing else', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.edit);
    await showCommit(page, 'not-a-commit');
    assert.deepEqual(await panelState(page), {
      placeholder: false,
      body: true,
      meta: 0,
      files: 0,
      error: 'Could not load commit details: invalid commit id',
      diff: null,
    });
  });

  test('clearing returns to the placeholder', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.edit);
    await page.click('#cd-files .cd-file');
    await page.waitForSelector('#cd-diff .cd-hunk-body');
    await callMain(page, 'clearCommitDetail');
    assert.deepEqual(await panelState(page), { placeholder: true, body: false, meta: 0, files: 0, error: null, diff: null });
  });
});

describe('a commit dated beyond what a Date holds', () => {
  test('selected in the graph, its details are drawn without the date', async () => {
    // git accepts the time and fsck finds nothing wrong with it.
    const when = '@99999999999999 +0000';
    const repo = makeRepo({ commits: [{ message: 'start', files: { 'a.txt': 'a\n' } }] });
    writeFileSync(join(repo, 'far.txt'), 'far\n');
    git(repo, 'add', 'far.txt');
    execFileSync('git', ['commit', '-q', '-m', 'Far future'], { cwd: repo, env: { ...GIT_ENV, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when } });
    git(repo, 'fsck', '--no-progress');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await page.click('#graph-rows .graph-row:has-text("Far future")');
    await page.waitForFunction(() => document.querySelector('#cd-files .cd-file') || !document.getElementById('cd-error').hidden);
    assert.deepEqual(await panelState(page).then(({ error, files }) => ({ error, files })), { error: null, files: 1 });
    assert.equal(await page.locator('#cd-meta .cd-summary').textContent(), 'Far future');
    assert.equal(await page.locator('#cd-meta .cd-author').textContent(), 'Ada Tester <ada@example.com>');
    assert.equal(await page.locator('#cd-files .cd-file').getAttribute('data-path'), 'far.txt');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('a file diff', () => {
  async function chooseFile(page, commitKey, path) {
    await showCommit(page, history.ids[commitKey]);
    await page.click(`#cd-files .cd-file[data-path="${path}"]`);
    await page.waitForFunction(() => document.getElementById('cd-diff').textContent !== 'Loading diff…');
  }

  const hunkView = (page) =>
    page.$$eval('#cd-diff > *', (nodes) =>
      nodes.map((n) =>
        n.classList.contains('cd-hunk-body')
          ? [...n.children].map((line) => [line.className, ...[...line.children].map((s) => `${s.className}:${s.textContent}`)])
          : `${n.className}:${n.textContent}`,
      ),
    );

  test('a modified line comes with its context, context origins are no-break spaces', async () => {
    const page = await openHistory();
    await chooseFile(page, 'edit', 'a.txt');
    const ctx = (n) => ['cd-diff-line ctx', 'cd-diff-origin:\u00a0', `cd-diff-content:line ${n}`];
    assert.deepEqual(await hunkView(page), [
      'cd-hunk-header:@@ -7,7 +7,7 @@ line 6',
      [
        ctx(7), ctx(8), ctx(9),
        ['cd-diff-line del', 'cd-diff-origin:-', 'cd-diff-content:line 10'],
        ['cd-diff-line add', 'cd-diff-origin:+', 'cd-diff-content:line ten'],
        ctx(11), ctx(12), ctx(13),
      ],
    ]);
    assert.deepEqual(await callsOf(page, 'diff_file'), [{ path: history.repo, commit: history.ids.edit, filePath: 'a.txt' }]);
    const selected = await page.$$eval('#cd-files .cd-file.selected', (rows) => rows.map((r) => r.dataset.path));
    assert.deepEqual(selected, ['a.txt']);
  });

  // [name, commit, file, what the pane shows]
  const notices = [
    ['binary file', 'edit', 'img.bin', ['hint:Binary file — no text diff.']],
    ['empty file added', 'root', 'empty.txt', ['hint:No textual changes.']],
  ];
  for (const [name, key, path, want] of notices) {
    test(name, async () => {
      const page = await openHistory();
      await chooseFile(page, key, path);
      assert.deepEqual(await hunkView(page), want);
    });
  }

  // A moved file without changes: the diff names where it came from. The core
  // answers such a file with its old path only on a newer branch, so both
  // answers are stand-ins here. [status of the row, hint]
  const moves = [
    ['renamed', 'Renamed from old <b>name</b>.txt without changes.'],
    ['copied', 'Copied from old <b>name</b>.txt without changes.'],
    ['modified', 'Renamed from old <b>name</b>.txt without changes.'],
  ];
  for (const [status, hint] of moves) {
    test(`a ${status} file without hunks names its old path`, async () => {
      const page = await openHistory();
      const oldPath = 'old <b>name</b>.txt';
      const answers = {
        commit_detail: {
          id: history.ids.rename, author: 'A', email: 'a@b', time: AUTHOR_TIME, committer: 'A', committer_email: 'a@b',
          commit_time: AUTHOR_TIME, summary: 'move', body: '', parents: [history.ids.edit], truncated: false,
          files: [{ path: 'new.txt', old_path: oldPath, status, additions: 0, deletions: 0, binary: false }],
        },
        diff_file: { path: 'new.txt', old_path: oldPath, binary: false, hunks: [], truncated: false },
      };
      await page.route('**/invoke', (route) => {
        const { cmd } = route.request().postDataJSON();
        if (!Object.hasOwn(answers, cmd)) return route.continue();
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: answers[cmd] }) });
      });
      await chooseFile(page, 'rename', 'new.txt');
      assert.deepEqual(await hunkView(page), [`hint:${hint}`]);
      assert.equal(await page.locator('#cd-diff b').count(), 0);
    });
  }

  test('a renamed file is asked for by its new path and diffed against its old one', async () => {
    const page = await openHistory();
    await chooseFile(page, 'rename', 'renamed.txt');
    assert.equal((await callsOf(page, 'diff_file'))[0].filePath, 'renamed.txt');
    // The commit moved the file without touching it: no hunks, the move named.
    await page.waitForSelector('#cd-diff > p.hint');
    assert.deepEqual(await hunkView(page), ['hint:Renamed from a.txt without changes.']);
  });

  test('a truncated diff ends with the notice', async () => {
    const page = await openHistory();
    await chooseFile(page, 'big', 'big.txt');
    await page.waitForSelector('#cd-diff > p.hint');
    assert.equal(await page.locator('#cd-diff .cd-diff-line').count(), 2000);
    assert.equal(await page.locator('#cd-diff > :last-child').textContent(), 'Diff truncated (very large file).');
  });

  test('a failed diff_file shows the error line and leaves the list usable', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.edit);
    await callMain(page, 'loadFileDiff', history.ids.edit, 'nope.txt');
    await page.waitForSelector('#cd-diff > p.error');
    assert.equal(await page.locator('#cd-diff').textContent(), 'Could not load diff: no changes found for path: nope.txt');
    await page.click('#cd-files .cd-file[data-path="del.txt"]');
    await page.waitForSelector('#cd-diff .cd-hunk-body');
    assert.equal(await page.locator('#cd-diff .cd-diff-line.del').count(), 3);
  });

  test('Enter and Space on a focused row choose it; other keys and clicks beside rows do not', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.edit);
    await page.evaluate(() => document.addEventListener('keydown', (e) => (window.__prevented = e.defaultPrevented)));
    const rowSel = (path) => `#cd-files .cd-file[data-path="${path}"]`;

    await page.focus(rowSel('del.txt'));
    await page.keyboard.press('a');
    assert.equal(await page.evaluate(() => window.__prevented), false);
    await page.click('#cd-meta .cd-summary');
    assert.deepEqual(await callsOf(page, 'diff_file'), []);

    const steps = [['Enter', 'del.txt'], ['Space', 'img.bin']];
    for (const [key, path] of steps) {
      await page.focus(rowSel(path));
      await page.keyboard.press(key);
      await page.waitForFunction((p) => document.querySelector('#cd-files .cd-file.selected')?.dataset.path === p, path);
      assert.equal(await page.evaluate(() => window.__prevented), true, key);
    }
    await waitAnswered(page, 'diff_file', 2);
    assert.deepEqual((await callsOf(page, 'diff_file')).map((a) => a.filePath), ['del.txt', 'img.bin']);
    assert.equal(await page.locator('#cd-diff').textContent(), 'Binary file — no text diff.');
  });
});

describe('answers out of order', () => {
  const summaryShown = (page) => page.locator('#cd-meta .cd-summary').textContent();

  // Commit A, then commit B, both held; released in the given order.
  for (const order of [['B', 'A'], ['A', 'B']]) {
    test(`two commits, answers released ${order.join(' then ')}: only B is drawn`, async () => {
      const page = await openHistory();
      const holder = await invokeHolder(page);
      const ids = { A: history.ids.edit, B: history.ids.rename };
      const gates = {
        A: holder.hold((c) => c.cmd === 'commit_detail' && c.args.id === ids.A),
        B: holder.hold((c) => c.cmd === 'commit_detail' && c.args.id === ids.B),
      };
      await callMain(page, 'loadCommitDetail', ids.A);
      await gates.A.arrived;
      await callMain(page, 'loadCommitDetail', ids.B);
      await gates.B.arrived;
      for (const [n, name] of order.entries()) {
        gates[name].release();
        await waitAnswered(page, 'commit_detail', n + 1);
      }
      assert.equal(await summaryShown(page), '<b>bold</b> & "quoted" <img src=x onerror=alert(1)>');
      assert.deepEqual(await fileRows(page), [['R', 'cd-file-status renamed', 'a.txt → renamed.txt']]);
    });
  }

  test('a commit answer arriving after the panel was cleared is dropped', async () => {
    const page = await openHistory();
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'commit_detail');
    await callMain(page, 'loadCommitDetail', history.ids.edit);
    await gate.arrived;
    await callMain(page, 'clearCommitDetail');
    gate.release();
    await waitAnswered(page, 'commit_detail', 1);
    assert.deepEqual(await panelState(page), { placeholder: true, body: false, meta: 0, files: 0, error: null, diff: null });
  });

  // File 1 chosen, then file 2, both answers held; released in either order:
  // the pane ends with file 2's diff and file 2 highlighted.
  for (const first of ['second', 'first']) {
    test(`two files, the ${first} file's answer released first: the second file's diff is drawn`, async () => {
      const page = await openHistory();
      await showCommit(page, history.ids.edit);
      const holder = await invokeHolder(page);
      const gates = {
        first: holder.hold((c) => c.cmd === 'diff_file' && c.args.filePath === 'a.txt'),
        second: holder.hold((c) => c.cmd === 'diff_file' && c.args.filePath === 'del.txt'),
      };
      await page.click('#cd-files .cd-file[data-path="a.txt"]');
      await gates.first.arrived;
      await page.click('#cd-files .cd-file[data-path="del.txt"]');
      await gates.second.arrived;
      const other = first === 'first' ? 'second' : 'first';
      gates[first].release();
      await waitAnswered(page, 'diff_file', 1);
      gates[other].release();
      await waitAnswered(page, 'diff_file', 2);
      const lines = await page.$$eval('#cd-diff .cd-diff-line', (ls) => ls.map((l) => l.textContent));
      assert.deepEqual(lines, ['\u00a0one', '-two', '-three', '-four']);
      assert.deepEqual(await page.$$eval('#cd-files .cd-file.selected', (rs) => rs.map((r) => r.dataset.path)), ['del.txt']);
    });
  }

  test('a diff answer arriving after another commit was selected is dropped', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.edit);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'diff_file');
    await page.click('#cd-files .cd-file[data-path="a.txt"]');
    await gate.arrived;
    // Answers come in call order: the diff's arrives once the other commit was asked for.
    const shown = showCommit(page, history.ids.merge);
    await waitStarted(page, 'commit_detail', 2);
    gate.release();
    await shown;
    await waitAnswered(page, 'diff_file', 1);
    assert.equal(await summaryShown(page), 'Merge side');
    assert.equal(await page.locator('#cd-diff').evaluate((n) => n.hidden && n.childElementCount === 0), true);
  });

  test('a newer diff stops a long one still being drawn', async () => {
    const page = await openHistory();
    await showCommit(page, history.ids.big);
    // A synthetic diff far too long for one slice, then a short one at once.
    const state = await page.evaluate(async () => {
      const view = await import('./views/detail.js');
      const hunk = (n) => ({ header: `@@ ${n} @@`, lines: Array.from({ length: 2000 }, (_, i) => ({ origin: '+', content: `${n}:${i}` })) });
      const long = view.renderFileDiff({ binary: false, truncated: true, hunks: Array.from({ length: 50 }, (_, n) => hunk(n)) });
      const short = view.renderFileDiff({ binary: false, truncated: false, hunks: [{ header: '@@ short @@', lines: [{ origin: '-', content: 'x' }] }] });
      const done = await Promise.all([long, short]);
      await new Promise((r) => setTimeout(r, 300));
      return { done, text: document.getElementById('cd-diff').textContent };
    });
    assert.deepEqual(state, { done: [false, true], text: '@@ short @@-x' });
  });
});
