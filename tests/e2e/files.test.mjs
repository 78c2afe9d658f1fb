// One file through time, in the detail panel's files view, against the real
// core and git: the tree at the selected commit, a file as it was there, the
// commits that changed it (each one's diff, the graph following), and its
// blame (travel from a line, blame before a change and back; its lines
// attributed as chunks arrive), by pointer and by keyboard, with late answers
// dropped. The server cuts blames after every step of their walk, so every
// blame here comes in several chunks.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { git } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, waitAnswered, waitInPage } from '../support/page.mjs';
import { makeFilesRepo } from '../support/repos.mjs';

let browser;
let repo;
// Newest first: vendor, parse faster, move, handle empty input, add.
let ids;
before(async () => {
  browser = await startBrowser({ serverArgs: ['--blame-chunk-ms', '0'] });
  ({ path: repo, ids } = makeFilesRepo());
});
after(() => browser?.close());

const [VENDOR, FASTER, MOVE, EMPTY, ADD] = [0, 1, 2, 3, 4];

const selectCommit = (page, id) =>
  page.evaluate(async (commit) => (await import('./main.js')).goToCommit(commit), id);
const selectedId = (page) => page.evaluate(async () => (await import('./session.js')).current().selectedCommitId);
const treeRows = (page) =>
  page.$$eval('#fx-tree > .fx-node', (rows) =>
    rows.map((r) => [r.dataset.path, r.dataset.kind, r.getAttribute('aria-level'), r.getAttribute('aria-expanded')]));
const waitTree = (page, predicate) =>
  waitInPage(page, (p) => [...document.querySelectorAll('#fx-tree > .fx-node')].some((r) => r.dataset.path === p), predicate);
const paneText = (page) => page.locator('#fx-pane').innerText();

// Opens the repository, selects a commit and shows the panel's files.
async function filesAt(commitIndex) {
  const page = await browser.newPage();
  await openAndSettle(page, repo);
  await selectCommit(page, ids[commitIndex]);
  await page.click('#cd-mode-files');
  await waitTree(page, 'README.md');
  return page;
}

// The same, with lib/parse.c open in it.
async function parserAt(commitIndex) {
  const page = await filesAt(commitIndex);
  await page.click('.fx-node[data-path="lib"]');
  await waitTree(page, 'lib/parse.c');
  await page.click('.fx-node[data-path="lib/parse.c"]');
  await page.waitForSelector('#fx-pane .fx-text');
  return page;
}

// git blame's answer: for each line, its commit and its text.
function gitBlame(commit, path) {
  const out = git(repo, 'blame', '--porcelain', commit, '--', path).split('\n');
  const lines = [];
  let current = null;
  for (const line of out) {
    const header = /^([0-9a-f]{40}) \d+ \d+/.exec(line);
    if (header) current = header[1];
    else if (line.startsWith('\t')) lines.push([current, line.slice(1)]);
  }
  return lines;
}

// Waits until the blame standing at `head` ("path at abc1234") is drawn whole.
const blameShown = (page, head) =>
  waitInPage(page, (h) => document.querySelector('.fx-blame-head .hint')?.textContent === h && document.querySelector('#fx-pane .fx-blame[aria-busy="false"]'), head);

// The blame drawn: for each line, its run's full commit id and its text.
const blameDrawn = (page) =>
  page.evaluate(() => {
    const rows = [];
    for (const run of document.querySelectorAll('#fx-pane .fx-run')) {
      const id = run.querySelector('.fx-run-id').dataset.commit;
      const text = run.querySelector('.fx-text').textContent.split('\n');
      const numbers = run.querySelector('.fx-gutter').textContent.split('\n').map(Number);
      text.forEach((t, k) => rows.push([id, t, numbers[k]]));
    }
    return rows;
  });

describe('the files view', () => {
  test('browses the tree at the selected commit in git\'s order, opens directories, and shows every kind of entry as text', async () => {
    const page = await filesAt(VENDOR);
    const top = git(repo, 'ls-tree', ids[VENDOR]).split('\n').map((l) => l.split('\t')[1]);
    assert.deepEqual((await treeRows(page)).map((r) => r[0]), top);
    assert.equal(await page.locator('#cd-placeholder').isVisible(), false);
    assert.equal(await page.locator('#cd-mode-files').getAttribute('aria-selected'), 'true');

    // A directory opens under itself, one level deeper; a second click closes it.
    await page.click('.fx-node[data-path="bin"]');
    await waitTree(page, 'bin/run.sh');
    const bin = (await treeRows(page)).find((r) => r[0] === 'bin/run.sh');
    assert.deepEqual(bin, ['bin/run.sh', 'file', '2', null]);
    assert.equal(await page.locator('.fx-node[data-path="bin/run.sh"] .fx-tag').textContent(), 'executable');
    assert.equal(await page.locator('.fx-node[data-path="bin"]').getAttribute('aria-expanded'), 'true');
    await page.click('.fx-node[data-path="vendor"]');
    await waitTree(page, 'vendor/lib');
    assert.equal(await page.locator('.fx-node[data-path="vendor/lib"]').getAttribute('data-kind'), 'submodule');
    assert.equal(await page.locator('.fx-node[data-path="latest"] .fx-size').textContent(), 'link');
    assert.equal(await page.locator('.fx-node[data-path="README.md"] .fx-size').textContent(), '8 bytes');
    // A name made of markup is text.
    const odd = '<img src=x onerror=alert(1)>.txt';
    assert.equal(await page.locator(`.fx-node[data-path="${odd}"] .fx-name`).textContent(), odd);
    assert.equal(await page.locator('#fx-view img').count(), 0);
    await page.click('.fx-node[data-path="bin"]');
    await waitInPage(page, () => !document.querySelector('.fx-node[data-path="bin/run.sh"]'));

    // A submodule opens nothing.
    await page.click('.fx-node[data-path="vendor/lib"]');
    assert.equal(await page.locator('#fx-file').isHidden(), true);
    assert.deepEqual(page.pageErrors, []);
  });

  test('opens a file as it was, says what a binary file, a link and a missing file are, and follows the selection', async () => {
    const page = await parserAt(VENDOR);
    const want = git(repo, 'show', `${ids[VENDOR]}:lib/parse.c`);
    assert.equal((await page.locator('#fx-pane .fx-text').textContent()).trimEnd(), want);
    assert.equal(await page.locator('#fx-pane .fx-gutter').textContent(), Array.from({ length: 12 }, (_, i) => i + 1).join('\n'));
    assert.equal(await page.locator('#fx-pane .fx-facts').textContent(), `12 lines · ${Buffer.byteLength(want) + 1} bytes`);
    assert.deepEqual(await page.$$eval('#fx-crumbs > *', (c) => c.map((n) => n.textContent)), [ids[VENDOR].slice(0, 7), '/', 'lib', '/', 'parse.c']);

    // The graph's selection moves: the same file as it was there.
    await selectCommit(page, ids[MOVE]);
    await waitInPage(page, () => !document.querySelector('#fx-pane .fx-text')?.textContent.includes('parse faster'));
    assert.equal((await page.locator('#fx-pane .fx-text').textContent()).trimEnd(), git(repo, 'show', `${ids[MOVE]}:lib/parse.c`));
    // Before the move it had another name: no file by this one.
    await selectCommit(page, ids[EMPTY]);
    await page.waitForSelector('#fx-pane .error');
    assert.equal(await paneText(page), 'Could not load the file: no file "lib/parse.c" at this commit');

    // The breadcrumb leads back to the tree, here one without that folder.
    await page.click('#fx-crumbs button[data-dir="lib"]');
    await waitTree(page, 'src');
    assert.equal(await page.locator('#fx-file').isHidden(), true);
    assert.equal(await page.locator('.fx-node[data-path="lib"]').count(), 0);

    await selectCommit(page, ids[VENDOR]);
    await waitTree(page, 'latest');
    await page.click('.fx-node[data-path="docs"]');
    await waitTree(page, 'docs/logo.png');
    await page.click('.fx-node[data-path="docs/logo.png"]');
    await waitInPage(page, () => document.querySelector('#fx-pane')?.textContent.startsWith('Binary'));
    assert.equal(await paneText(page), 'Binary file — 12 bytes; no text to show.');
    // A file past 1 MiB: its first 1 MiB, and a notice.
    await page.click('#fx-crumbs button[data-dir=""]');
    await page.click('.fx-node[data-path="logs"]');
    await waitTree(page, 'logs/big.log');
    await page.click('.fx-node[data-path="logs/big.log"]');
    await page.waitForSelector('#fx-pane .fx-text');
    // The work tree holds the newest commit's file.
    const big = readFileSync(join(repo, 'logs/big.log'), 'utf8');
    assert.equal(await page.locator('#fx-pane p.hint:not(.fx-facts)').textContent(), `Showing the first 1.0 MiB of ${(Math.floor((big.length / 1048576) * 10) / 10).toFixed(1)} MiB.`);
    const shown = await page.locator('#fx-pane .fx-text').textContent();
    assert.equal(Buffer.byteLength(shown), 1 << 20);
    assert.ok(big.startsWith(shown));

    await page.click('#fx-crumbs button[data-dir=""]');
    await waitTree(page, 'latest');
    await page.click('.fx-node[data-path="latest"]');
    await page.waitForSelector('#fx-pane .fx-link');
    assert.equal(await page.locator('#fx-pane .fx-link').textContent(), 'lib/parse.c');
    assert.deepEqual(page.pageErrors, []);
  });

  test('a changed file\'s History lists the commits that changed it across its rename; each shows its diff and is selected in the graph', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await selectCommit(page, ids[FASTER]);
    await page.waitForSelector('#cd-files .cd-file[data-path="lib/parse.c"]');
    await page.click('#cd-files .cd-file[data-path="lib/parse.c"]');
    await page.waitForSelector('#cd-diff .cd-hunk-header');
    assert.equal(await page.locator('#cd-file-name').textContent(), 'lib/parse.c');
    await page.click('#cd-file-history');

    const want = git(repo, 'log', '--follow', '--format=%H', '--', 'lib/parse.c').split('\n');
    await waitInPage(page, (n) => document.querySelectorAll('#fx-pane .fx-hist-row').length === n, want.length);
    assert.equal(await page.locator('#fx-tab-history').getAttribute('aria-selected'), 'true');
    const rows = await page.$$eval('#fx-pane .fx-hist-row', (r) =>
      r.map((n) => [n.querySelector('.fx-hist-status').textContent, n.querySelector('.fx-hist-id').textContent, n.querySelector('.fx-hist-path')?.textContent ?? null]));
    assert.deepEqual(rows, [
      ['M', ids[FASTER].slice(0, 7), null],
      ['R', ids[MOVE].slice(0, 7), null],
      ['M', ids[EMPTY].slice(0, 7), 'as src/parse.c'],
      ['A', ids[ADD].slice(0, 7), 'as src/parse.c'],
    ]);
    assert.deepEqual(want, [ids[FASTER], ids[MOVE], ids[EMPTY], ids[ADD]]);
    assert.equal(await page.locator('.fx-hist-status-line').textContent(), "4 commits of HEAD's history changed this file.");
    // The selected commit's entry is marked, and its diff shown under the list.
    assert.equal(await page.locator('.fx-hist-row.selected .fx-hist-id').textContent(), ids[FASTER].slice(0, 7));
    await waitInPage(page, () => document.querySelector('#fx-diff')?.textContent.includes('parse much faster'));

    // An entry travels: the graph selects its commit and its diff of the file shows.
    await page.evaluate(() => {
      document.querySelector('#fx-pane .fx-hist').dataset.kept = 'yes';
    });
    await page.click(`.fx-hist-row[data-index="2"]`);
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, ids[EMPTY]);
    await waitInPage(page, () => document.querySelector('#fx-diff')?.textContent.includes('handle empty input'));
    assert.equal(await page.locator('.fx-hist-row.selected .fx-hist-id').textContent(), ids[EMPTY].slice(0, 7));
    const graphSelected = await page.evaluate(async () => {
      const view = await import('./views/graph.js');
      return view.commitAt(view.selectedRowIndex());
    });
    assert.equal(graphSelected, ids[EMPTY]);
    // The list is the same one, its rows kept: travelling does not search again.
    assert.equal(await page.locator('#fx-pane .fx-hist').getAttribute('data-kept'), 'yes');
    assert.equal(await page.locator('#fx-pane .fx-hist-row').count(), 4);
    assert.equal((await callsOf(page, 'file_history')).length, 1);
    // The same entry again: its diff stays.
    await page.click(`.fx-hist-row[data-index="2"]`);
    await waitInPage(page, async () => (await import('./session.js')).current().selectedCommitId !== null);
    await page.waitForTimeout(200);
    assert.match(await page.locator('#fx-diff').textContent(), /handle empty input/);

    // Arrows move through the list and travel as they go.
    await page.focus('#fx-pane .fx-hist');
    await page.keyboard.press('ArrowDown');
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, ids[ADD]);
    await waitInPage(page, () => document.querySelector('#fx-diff .cd-diff-line.add') !== null);
    assert.deepEqual(page.pageErrors, []);
  });

  test('blame attributes every line as git does, travels to a line\'s commit, blames before a change and comes back', async () => {
    const page = await parserAt(VENDOR);
    await page.click('#fx-tab-blame');
    await blameShown(page, `lib/parse.c at ${ids[VENDOR].slice(0, 7)}`);
    assert.ok((await callsOf(page, 'blame_chunk')).length > 1);
    assert.equal(await page.locator('.fx-blame-progress').textContent(), '');
    const want = gitBlame(ids[VENDOR], 'lib/parse.c');
    assert.deepEqual(await blameDrawn(page), want.map(([id, text], k) => [id, text, k + 1]));
    assert.equal(await page.locator('.fx-blame-head .hint').textContent(), `lib/parse.c at ${ids[VENDOR].slice(0, 7)}`);
    // Runs of add, empty input, add, faster, add and move; ages shade them oldest to newest.
    const runs = await page.$$eval('#fx-pane .fx-run', (r) => r.map((n) => [n.querySelector('.fx-run-id').textContent, n.className.match(/age-(\d)/)[1]]));
    assert.deepEqual(runs.map((r) => r[0]), [ADD, EMPTY, ADD, FASTER, ADD, MOVE].map((i) => ids[i].slice(0, 7)));
    assert.deepEqual(runs.map((r) => r[1]), ['0', '2', '0', '7', '0', '5']);
    // The root commit has nothing before it.
    assert.equal(await page.locator('#fx-pane .fx-run').first().locator('.fx-run-before').isDisabled(), true);

    // "b" on the faster run: blame at that commit's parent, where those lines were the first commit's.
    await page.focus('#fx-pane .fx-blame');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('b');
    await blameShown(page, `lib/parse.c at ${ids[MOVE].slice(0, 7)}`);
    const beforeWant = gitBlame(ids[MOVE], 'lib/parse.c');
    assert.deepEqual(await blameDrawn(page), beforeWant.map(([id, text], k) => [id, text, k + 1]));
    assert.equal(await selectedId(page), ids[VENDOR]);
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('fx-blame')), true);
    // Back returns to the blame before the move.
    await page.keyboard.press('Backspace');
    await blameShown(page, `lib/parse.c at ${ids[VENDOR].slice(0, 7)}`);
    assert.equal(await page.locator('.fx-blame-back').count(), 0);

    // Before the move, which also edited the last line: the file under its name there.
    await page.focus('#fx-pane .fx-blame');
    await page.keyboard.press('End');
    await page.keyboard.press('b');
    await blameShown(page, `src/parse.c at ${ids[EMPTY].slice(0, 7)}`);
    assert.deepEqual(await blameDrawn(page), gitBlame(ids[EMPTY], 'src/parse.c').map(([id, text], k) => [id, text, k + 1]));
    await page.click('.fx-blame-back');
    await blameShown(page, `lib/parse.c at ${ids[VENDOR].slice(0, 7)}`);

    // A line's commit travels: the graph selects it and the blame stands there, under the file's name there.
    await page.click(`#fx-pane .fx-run:nth-child(2) .fx-run-id`);
    await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, ids[EMPTY]);
    await blameShown(page, `src/parse.c at ${ids[EMPTY].slice(0, 7)}`);
    assert.deepEqual(await blameDrawn(page), gitBlame(ids[EMPTY], 'src/parse.c').map(([id, text], k) => [id, text, k + 1]));
    assert.deepEqual(await page.$$eval('#fx-crumbs > *', (c) => c.map((n) => n.textContent)), [ids[EMPTY].slice(0, 7), '/', 'src', '/', 'parse.c']);
    assert.deepEqual(page.pageErrors, []);
  });

  test('the file\'s lines show while its blame is still being worked out', async () => {
    const page = await filesAt(VENDOR);
    const holder = await invokeHolder(page);
    await page.click('.fx-node[data-path="README.md"]');
    await page.waitForSelector('#fx-pane .fx-text');
    const held = holder.hold((call) => call.cmd === 'blame_chunk');
    await page.click('#fx-tab-blame');
    await held.arrived;
    await page.waitForSelector('#fx-pane .fx-run.pending');
    assert.equal(await page.locator('#fx-pane .fx-run.pending .fx-text').textContent(), '# files');
    assert.equal(await page.locator('#fx-pane .fx-run.pending .fx-run-who').textContent(), 'Blaming…');
    assert.equal(await page.locator('#fx-pane .fx-blame').getAttribute('aria-busy'), 'true');
    held.release();
    await blameShown(page, `README.md at ${ids[VENDOR].slice(0, 7)}`);
    assert.equal(await page.locator('#fx-pane .fx-run.pending').count(), 0);
    assert.equal(await page.locator('#fx-pane .fx-run-id').getAttribute('data-commit'), ids[ADD]);
  });

  // Leaving the blame while a chunk is on its way: that chunk is the last one
  // asked for, and nothing of it is drawn.
  const leaving = [
    ['the contents', (page) => page.click('#fx-tab-contents'), '#fx-pane .fx-text:not(.fx-run .fx-text)'],
    // Not awaited: the held answer holds the new file's back.
    ['another file', (page) => page.evaluate(async () => { (await import('./main.js')).exploreFile('README.md', 'contents'); }), '#fx-pane .fx-text:not(.fx-run .fx-text)'],
  ];
  for (const [name, leave, shown] of leaving) {
    test(`blame draws lines as their commits arrive, with its progress, and stops asking on leaving it for ${name}`, async () => {
      const page = await parserAt(VENDOR);
      const holder = await invokeHolder(page);
      // The call after the first chunk that attributed lines.
      const held = holder.hold((call) => call.cmd === 'blame_chunk' && call.args.skip > 0);
      await page.click('#fx-tab-blame');
      await held.arrived;
      await page.waitForSelector('#fx-pane .fx-run-id');
      // Some lines have their commit, the others wait for theirs.
      const want = new Map(gitBlame(ids[VENDOR], 'lib/parse.c').map(([id, text], k) => [k + 1, id]));
      const drawn = await page.evaluate(() => [...document.querySelectorAll('#fx-pane .fx-run')].map((run) => [
        run.querySelector('.fx-run-id')?.dataset.commit ?? null, run.querySelector('.fx-gutter').textContent.split('\n').map(Number),
      ]));
      const attributed = drawn.filter(([id]) => id !== null);
      assert.ok(attributed.length > 0 && attributed.length < drawn.length, JSON.stringify(drawn));
      for (const [id, numbers] of attributed) for (const n of numbers) assert.equal(id, want.get(n), `line ${n}`);
      assert.deepEqual(drawn.flatMap(([, numbers]) => numbers), [...want.keys()]);
      assert.match(await page.locator('.fx-blame-progress').textContent(), /^Blaming… \d+ of 12 lines$/);
      assert.equal(await page.locator('#fx-pane .fx-blame').getAttribute('aria-busy'), 'true');

      await leave(page);
      const asked = (await callsOf(page, 'blame_chunk')).length;
      held.release();
      await waitAnswered(page, 'blame_chunk', asked);
      await page.waitForSelector(shown);
      // Time for a call the page would make after that answer.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      assert.equal((await callsOf(page, 'blame_chunk')).length, asked);
      assert.equal(await page.locator('#fx-pane .fx-run').count(), 0);
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('a binary file cannot be blamed, and says so', async () => {
    const page = await filesAt(VENDOR);
    await page.click('.fx-node[data-path="docs"]');
    await waitTree(page, 'docs/logo.png');
    await page.click('.fx-node[data-path="docs/logo.png"]');
    await page.click('#fx-tab-blame');
    await page.waitForSelector('#fx-pane .error');
    assert.equal(await paneText(page), 'Could not blame the file: "docs/logo.png" is a binary file; blame reads text files only');
  });

  test('every step by keyboard: f from the graph, arrows in the tree, Enter, the view tabs, Escape back to the tree', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await selectCommit(page, ids[VENDOR]);
    await page.focus('#graph-viewport');
    await page.keyboard.press('f');
    await waitTree(page, 'README.md');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'fx-tree');
    const active = () => page.evaluate(() => document.getElementById(document.getElementById('fx-tree').getAttribute('aria-activedescendant'))?.dataset.path);
    assert.equal(await active(), '<img src=x onerror=alert(1)>.txt');
    // Down to lib, open it with →, into it with → again, open the file with Enter.
    for (const path of ['README.md', 'bin', 'docs', 'latest', 'lib']) {
      await page.keyboard.press('ArrowDown');
      assert.equal(await active(), path);
    }
    await page.keyboard.press('ArrowRight');
    await waitTree(page, 'lib/parse.c');
    await page.keyboard.press('ArrowRight');
    assert.equal(await active(), 'lib/parse.c');
    // ← on a file goes to its folder; → back down.
    await page.keyboard.press('ArrowLeft');
    assert.equal(await active(), 'lib');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#fx-pane .fx-text');
    // The view tabs move with the arrows.
    await page.focus('#fx-tab-contents');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#fx-pane .fx-hist-row');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'fx-tab-history');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#fx-pane .fx-run-id');
    // Escape: back to the tree, the folder still open and the file active.
    await page.focus('#fx-pane .fx-blame');
    await page.keyboard.press('Escape');
    await waitTree(page, 'lib/parse.c');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'fx-tree');
    assert.equal(await active(), 'lib');
    // f again: the commit's changes; its file rows lead to the files view with o, h and b.
    await page.focus('#graph-viewport');
    await page.keyboard.press('f');
    assert.equal(await page.locator('#cd-commit-view').isVisible(), true);
    await selectCommit(page, ids[FASTER]);
    await page.waitForSelector('#cd-files .cd-file[data-path="lib/parse.c"]');
    await page.focus('#cd-files .cd-file[data-path="lib/parse.c"]');
    await page.keyboard.press('b');
    await page.waitForSelector('#fx-pane .fx-run-id');
    assert.equal(await page.locator('#fx-tab-blame').getAttribute('aria-selected'), 'true');
    // The keys overlay lists the files view's keys.
    await page.focus('#graph-viewport');
    await page.keyboard.press('?');
    assert.match(await page.locator('#keys-list').textContent(), /In the files view.*blame before this change/s);
    assert.deepEqual(page.pageErrors, []);
  });

  test('an answer for a commit no longer selected is dropped', async () => {
    const page = await browser.newPage();
    const holder = await invokeHolder(page);
    await openAndSettle(page, repo);
    await selectCommit(page, ids[VENDOR]);
    await page.click('#cd-mode-files');
    await waitTree(page, 'vendor');
    // Every commit whose tree is drawn, in order.
    await page.evaluate(() => {
      window.treesDrawn = [];
      new MutationObserver(() => window.treesDrawn.push(document.querySelector('#fx-crumbs .fx-crumb')?.textContent))
        .observe(document.getElementById('fx-tree'), { childList: true });
    });
    // The tree of an older commit is held while another commit is selected.
    const held = holder.hold((call) => call.cmd === 'tree_entries' && call.args.commit === ids[ADD]);
    await selectCommit(page, ids[ADD]);
    await held.arrived;
    const late = selectCommit(page, ids[MOVE]);
    held.release();
    await late;
    await waitInPage(page, (id) => document.querySelector('#fx-crumbs .fx-crumb')?.textContent === id, ids[MOVE].slice(0, 7));
    assert.equal((await page.evaluate(() => window.treesDrawn)).includes(ids[ADD].slice(0, 7)), false);
    const paths = (await treeRows(page)).map((r) => r[0]);
    assert.deepEqual(paths, git(repo, 'ls-tree', ids[MOVE]).split('\n').map((l) => l.split('\t')[1]));
  });
});
