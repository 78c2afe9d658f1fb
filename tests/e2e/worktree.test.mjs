// The working-tree card in Chromium against the real core: the lists drawn
// from real repositories, staging and unstaging (and their real failures),
// committing, and replies that arrive late.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { GIT_ENV, git, invokeCli, tempDir } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, waitAnswered, waitStarted } from '../support/page.mjs';
import { makeRepo } from '../support/repos.mjs';

const MARKUP = '<i>&amp;"q".txt';

let browser;
before(async () => {
  browser = await startBrowser();
});
after(() => browser?.close());

// A repository with two tracked files and a committer identity of its own
// (the core reads the identity from git's configuration only).
function baseRepo() {
  const repo = makeRepo({ commits: [{ message: 'start', files: { 'a.txt': 'a\n', 'b.txt': 'b\n' } }] });
  git(repo, 'config', 'user.name', 'Ada Tester');
  git(repo, 'config', 'user.email', 'ada@example.com');
  return repo;
}

const write = (repo, file, content) => writeFileSync(join(repo, file), content);

function conflictedRepo() {
  const repo = baseRepo();
  git(repo, 'checkout', '-q', '-b', 'other');
  write(repo, 'a.txt', 'other\n');
  git(repo, 'commit', '-qam', 'other side');
  git(repo, 'checkout', '-q', 'main');
  write(repo, 'a.txt', 'main\n');
  git(repo, 'commit', '-qam', 'main side');
  assert.throws(() => execFileSync('git', ['merge', '-q', 'other'], { cwd: repo, env: GIT_ENV, stdio: 'ignore' }));
  return repo;
}

// Everything the card shows.
function cardState(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const groups = {};
    for (const group of document.querySelectorAll('#working-tree .wt-group')) {
      if (group.hidden) continue;
      groups[group.dataset.group] = [...group.querySelectorAll('.wt-list > .wt-row')].map((row) => {
        const button = row.querySelector('button.wt-action');
        return [
          row.getAttribute('role'),
          row.querySelector('.wt-path').textContent,
          row.querySelector('.wt-state').textContent,
          button ? `${button.textContent} ${button.type} ${button.dataset.action} ${button.dataset.path}` : null,
        ];
      });
    }
    return {
      shown: !$('working-tree').hidden,
      summary: $('wt-summary').textContent,
      error: $('wt-error').hidden ? null : $('wt-error').textContent,
      groups,
      commitEnabled: !$('commit-btn').disabled,
    };
  });
}

async function openRepoPage(repo) {
  const page = await browser.newPage();
  await openAndSettle(page, repo);
  return page;
}

const actionButton = (page, group, path) =>
  page.locator(`.wt-group[data-group="${group}"] button.wt-action[data-path=${JSON.stringify(path)}]`);

describe('drawing the status', () => {
  // [name, repository, what the card shows]
  const cases = [
    ['a clean tree', () => baseRepo(), { summary: 'Working tree clean.', groups: {}, commitEnabled: false }],
    [
      'one untracked file',
      () => {
        const repo = baseRepo();
        write(repo, 'new.txt', 'n\n');
        return repo;
      },
      { summary: '1 change', groups: { untracked: [['listitem', 'new.txt', 'new', 'Stage button stage new.txt']] }, commitEnabled: false },
    ],
    [
      'a file staged and edited again',
      () => {
        const repo = baseRepo();
        write(repo, 'a.txt', 'a2\n');
        git(repo, 'add', 'a.txt');
        write(repo, 'a.txt', 'a3\n');
        return repo;
      },
      {
        summary: '2 changes',
        groups: {
          staged: [['listitem', 'a.txt', 'modified', 'Unstage button unstage a.txt']],
          unstaged: [['listitem', 'a.txt', 'modified', 'Stage button stage a.txt']],
        },
        commitEnabled: true,
      },
    ],
    [
      'a merge conflict',
      conflictedRepo,
      {
        summary: '1 change',
        groups: { conflicted: [['listitem', 'a.txt', 'conflicted', 'Mark resolved button stage a.txt']] },
        commitEnabled: false,
      },
    ],
    [
      'a path with markup characters',
      () => {
        const repo = baseRepo();
        write(repo, MARKUP, 'x\n');
        rmSync(join(repo, 'b.txt'));
        return repo;
      },
      {
        summary: '2 changes',
        groups: {
          unstaged: [['listitem', 'b.txt', 'deleted', 'Stage button stage b.txt']],
          untracked: [['listitem', MARKUP, 'new', `Stage button stage ${MARKUP}`]],
        },
        commitEnabled: false,
      },
    ],
  ];
  for (const [name, build, want] of cases) {
    test(name, async () => {
      const page = await openRepoPage(build());
      assert.deepEqual(await cardState(page), { shown: true, error: null, ...want });
      assert.equal(await page.locator('#working-tree i').count(), 0);
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('a failed status load empties the card and leaves only the error line', async () => {
    const repo = baseRepo();
    write(repo, 'new.txt', 'n\n');
    git(repo, 'add', 'new.txt');
    const page = await openRepoPage(repo);
    assert.equal((await cardState(page)).commitEnabled, true);
    writeFileSync(join(repo, '.git', 'index'), 'not an index');
    const { err } = invokeCli('repo_status', { path: repo });
    assert.equal(typeof err, 'string');
    await page.evaluate(async (path) => (await import('./main.js')).loadWorkingStatus(path), repo);
    assert.deepEqual(await cardState(page), {
      shown: true,
      summary: '',
      error: `Could not read working tree status: ${err}`,
      groups: {},
      commitEnabled: false,
    });
  });
});

// Something staged, something changed and something new.
function dirtyRepo() {
  const repo = baseRepo();
  write(repo, 'staged.txt', 's\n');
  git(repo, 'add', 'staged.txt');
  write(repo, 'a.txt', 'a2\n');
  write(repo, 'new.txt', 'n\n');
  return repo;
}

describe('opening another repository', () => {
  // Repositories that open but whose status fails. [name, build]
  const failing = [
    [
      'a bare repository',
      () => {
        const bare = join(tempDir(), 'bare.git');
        git(baseRepo(), 'clone', '-q', '--bare', '.', bare);
        return bare;
      },
    ],
    [
      'a repository with a broken index',
      () => {
        const repo = baseRepo();
        writeFileSync(join(repo, '.git', 'index'), 'not an index');
        return repo;
      },
    ],
  ];
  const previous = [
    ['one with changes', dirtyRepo],
    ['a clean one', baseRepo],
  ];
  for (const [name, build] of failing) {
    for (const [before, buildBefore] of previous) {
      test(`${name} after ${before} shows only its error`, async () => {
        const page = await openRepoPage(buildBefore());
        const repo = build();
        const { err } = invokeCli('repo_status', { path: repo });
        assert.equal(typeof err, 'string');
        await openAndSettle(page, repo);
        assert.deepEqual(await cardState(page), {
          shown: true,
          summary: '',
          error: `Could not read working tree status: ${err}`,
          groups: {},
          commitEnabled: false,
        });
        assert.equal(await page.locator('#working-tree button.wt-action').count(), 0);
        assert.equal(await page.locator('#working-tree .wt-row').count(), 0);
      });
    }
  }

  test('the card is empty and hidden until the new status arrives', async () => {
    const page = await openRepoPage(dirtyRepo());
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'repo_status');
    const next = baseRepo();
    write(next, 'other.txt', 'o\n');
    await page.fill('#repo-path', next);
    await page.click('#open-btn');
    await gate.arrived;
    assert.deepEqual(await cardState(page), { shown: false, summary: '', error: null, groups: {}, commitEnabled: false });
    assert.equal(await page.locator('#working-tree .wt-row').count(), 0);
    gate.release();
    await waitAnswered(page, 'repo_status', 2);
    assert.deepEqual((await cardState(page)).groups, { untracked: [['listitem', 'other.txt', 'new', 'Stage button stage other.txt']] });
  });
});

describe('stage and unstage', () => {
  test('staging disables the button at once and moves the file to Staged', async () => {
    const repo = baseRepo();
    write(repo, 'new.txt', 'n\n');
    const page = await openRepoPage(repo);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'stage_paths');
    await actionButton(page, 'untracked', 'new.txt').click();
    assert.deepEqual((await gate.arrived).args, { path: repo, paths: ['new.txt'] });
    assert.equal(await actionButton(page, 'untracked', 'new.txt').isDisabled(), true);
    gate.release();
    await waitAnswered(page, 'stage_paths', 1);
    assert.deepEqual(await cardState(page), {
      shown: true,
      summary: '1 change',
      error: null,
      groups: { staged: [['listitem', 'new.txt', 'new', 'Unstage button unstage new.txt']] },
      commitEnabled: true,
    });
  });

  test('unstaging a new file makes it untracked again', async () => {
    const repo = baseRepo();
    write(repo, 'new.txt', 'n\n');
    git(repo, 'add', 'new.txt');
    const page = await openRepoPage(repo);
    await actionButton(page, 'staged', 'new.txt').click();
    await waitAnswered(page, 'unstage_paths', 1);
    const state = await cardState(page);
    assert.deepEqual(state.groups, { untracked: [['listitem', 'new.txt', 'new', 'Stage button stage new.txt']] });
    assert.equal(state.commitEnabled, false);
  });

  // A locked index makes the real command fail. [action, group, prepare]
  const failures = [
    ['stage', 'untracked', (repo) => write(repo, MARKUP, 'x\n')],
    [
      'unstage',
      'staged',
      (repo) => {
        write(repo, MARKUP, 'x\n');
        git(repo, 'add', '-A');
      },
    ],
  ];
  for (const [action, group, prepare] of failures) {
    test(`a failed ${action} shows the quoted path and the core's message, and the button works again`, async () => {
      const repo = baseRepo();
      prepare(repo);
      const page = await openRepoPage(repo);
      const before = await cardState(page);
      const lock = join(repo, '.git', 'index.lock');
      writeFileSync(lock, '');
      const { err } = invokeCli(`${action}_paths`, { path: repo, paths: [MARKUP] });
      assert.equal(typeof err, 'string');

      await actionButton(page, group, MARKUP).click();
      await waitAnswered(page, `${action}_paths`, 1);
      assert.deepEqual(await cardState(page), { ...before, error: `Could not ${action} "${MARKUP}": ${err}` });
      assert.equal(await page.locator('#working-tree i').count(), 0);

      rmSync(lock);
      await actionButton(page, group, MARKUP).click();
      await waitAnswered(page, `${action}_paths`, 2);
      const after = await cardState(page);
      assert.equal(after.error, null);
      assert.equal(Object.keys(after.groups).join(), action === 'stage' ? 'staged' : 'untracked');
    });
  }

  test('a reply for a repository that is no longer open is dropped', async () => {
    const dirty = baseRepo();
    write(dirty, 'new.txt', 'n\n');
    const clean = baseRepo();
    const page = await openRepoPage(dirty);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'stage_paths');
    await actionButton(page, 'untracked', 'new.txt').click();
    await gate.arrived;
    // Answers come in call order: the stage reply arrives once the other
    // repository's open has started.
    const opened = openAndSettle(page, clean);
    await waitStarted(page, 'open_repo', 2);
    gate.release();
    await opened;
    await waitAnswered(page, 'stage_paths', 1);
    assert.deepEqual(await cardState(page), { shown: true, summary: 'Working tree clean.', error: null, groups: {}, commitEnabled: false });
  });
});

describe('commit', () => {
  function stagedRepo() {
    const repo = baseRepo();
    write(repo, 'new.txt', 'n\n');
    git(repo, 'add', 'new.txt');
    write(repo, 'later.txt', 'l\n');
    return repo;
  }

  test('an empty message fails with the core\'s message and keeps the text', async () => {
    const repo = stagedRepo();
    const page = await openRepoPage(repo);
    const before = await cardState(page);
    await page.fill('#commit-message', '  \n\t ');
    await page.click('#commit-btn');
    await waitAnswered(page, 'commit', 1);
    assert.deepEqual(await cardState(page), { ...before, error: 'Commit failed: commit message is empty' });
    assert.equal(await page.inputValue('#commit-message'), '  \n\t ');
    assert.equal((await callsOf(page, 'open_repo')).length, 1);
  });

  test('a successful commit empties the box and reloads history and status', async () => {
    const repo = stagedRepo();
    const page = await openRepoPage(repo);
    await page.fill('#commit-message', '  Add new.txt <b>&</b>\n');
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'commit');
    await page.click('#commit-btn');
    assert.deepEqual((await gate.arrived).args, { path: repo, message: '  Add new.txt <b>&</b>\n' });
    assert.equal(await page.isDisabled('#commit-btn'), true);
    gate.release();
    await waitAnswered(page, 'repo_status', 2);
    assert.equal(await page.inputValue('#commit-message'), '');
    assert.deepEqual(await cardState(page), {
      shown: true,
      summary: '1 change',
      error: null,
      groups: { untracked: [['listitem', 'later.txt', 'new', 'Stage button stage later.txt']] },
      commitEnabled: false,
    });
    const calls = await page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'start').map((e) => e.cmd));
    assert.deepEqual(calls.slice(-4), ['commit', 'open_repo', 'refs', 'repo_status']);
    const head = await page.evaluate(async () => (await import('./session.js')).current().repoInfo.commits[0].summary);
    assert.equal(head, 'Add new.txt <b>&</b>');
    assert.equal(git(repo, 'log', '-1', '--format=%s'), 'Add new.txt <b>&</b>');
  });

  test('a stage reply during a commit does not enable the Commit button', async () => {
    const repo = stagedRepo();
    const page = await openRepoPage(repo);
    await page.fill('#commit-message', 'both files');
    const holder = await invokeHolder(page);
    // The stage is asked first and answered while the commit runs: answers
    // come in call order, so that is the only way its reply can meet a commit.
    const staging = holder.hold((c) => c.cmd === 'stage_paths');
    const gate = holder.hold((c) => c.cmd === 'commit');
    await actionButton(page, 'untracked', 'later.txt').click();
    await staging.arrived;
    await page.click('#commit-btn');
    await gate.arrived;
    staging.release();
    await waitAnswered(page, 'stage_paths', 1);
    const during = await cardState(page);
    assert.deepEqual(Object.keys(during.groups), ['staged']);
    assert.equal(during.commitEnabled, false);
    gate.release();
    await waitAnswered(page, 'repo_status', 2);
    assert.deepEqual(await cardState(page), { shown: true, summary: 'Working tree clean.', error: null, groups: {}, commitEnabled: false });
    assert.equal((await callsOf(page, 'commit')).length, 1);
  });
});

describe('the message draft', () => {
  function stagedOnly() {
    const repo = baseRepo();
    write(repo, 'new.txt', 'n\n');
    git(repo, 'add', 'new.txt');
    return repo;
  }
  const box = (page) => page.inputValue('#commit-message');

  test('each repository keeps its own message, in its own card only', async () => {
    const [a, b] = [stagedOnly(), stagedOnly()];
    const page = await openRepoPage(a);
    await page.fill('#commit-message', 'for A');
    await openAndSettle(page, b);
    assert.equal(await box(page), '');
    await page.fill('#commit-message', 'for B');
    // [repository opened, message shown]
    for (const [repo, want] of [[a, 'for A'], [b, 'for B'], [b, 'for B'], [a, 'for A']]) {
      await openAndSettle(page, repo);
      assert.equal(await box(page), want);
    }
  });

  test('a commit started before another open commits its own message into its own repository', async () => {
    const [a, b] = [stagedOnly(), stagedOnly()];
    const page = await openRepoPage(a);
    await page.fill('#commit-message', 'for A');
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'commit');
    await page.click('#commit-btn');
    await gate.arrived;
    // Answers come in call order: the commit's arrives once B's open has started.
    const opened = openAndSettle(page, b);
    await waitStarted(page, 'open_repo', 2);
    gate.release();
    await opened;
    assert.equal(await box(page), '');
    await page.fill('#commit-message', 'for B');
    await waitAnswered(page, 'commit', 1);
    assert.deepEqual(await callsOf(page, 'commit'), [{ path: a, message: 'for A' }]);
    assert.equal(git(a, 'log', '-1', '--format=%s'), 'for A');
    assert.equal(git(b, 'log', '-1', '--format=%s'), 'start');
    assert.equal(await box(page), 'for B');
    // A's draft went into its commit; the refreshed repository starts empty.
    await openAndSettle(page, a);
    assert.equal(await box(page), '');
  });
});

describe("a working-tree file's change", () => {
  // The lines of git's diff of one file, as the pane shows them (origin and text).
  const gitLines = (repo, ...args) =>
    git(repo, 'diff', '--no-color', ...args)
      .split('\n')
      .filter((l) => /^[ +-]/.test(l) && !l.startsWith('+++') && !l.startsWith('---'));
  const paneLines = (page) =>
    page.$$eval('#cd-diff .cd-diff-line', (rows) =>
      rows.map((r) => `${r.querySelector('.cd-diff-origin').textContent.replace('\u00a0', ' ')}${r.querySelector('.cd-diff-content').textContent}`));
  const chosenRows = (page) =>
    page.$$eval('#working-tree .wt-row.chosen', (rows) => rows.map((r) => `${r.dataset.group} ${r.dataset.path}`));
  const showsSide = (page, text) =>
    page.waitForFunction((t) => document.querySelector('#cd-meta .cd-author')?.textContent === t, text);

  test('choosing a file in the card shows its staged, unstaged or untracked change, and follows it when it is staged', async () => {
    const repo = baseRepo();
    write(repo, 'a.txt', 'a\nmore a\n');
    git(repo, 'add', 'a.txt');
    write(repo, 'a.txt', 'a, edited\nmore a\n');
    write(repo, 'b.txt', 'b\nb two\n');
    write(repo, 'c.txt', 'new one\nnew two\n');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    // A commit selected first: choosing a file takes the panel to the working tree.
    await page.click('#graph-rows .graph-row[data-row="1"]');
    await page.waitForSelector('#cd-meta .cd-summary');

    await page.click('#wt-staged .wt-row[data-path="a.txt"] .wt-path');
    await showsSide(page, 'Staged (the index against HEAD) · a.txt');
    await page.waitForSelector('#cd-diff .cd-diff-line');
    assert.deepEqual(await paneLines(page), gitLines(repo, '--cached', '--', 'a.txt'));
    assert.equal(await page.evaluate(async () => (await import('./session.js')).current().selectedCommitId), null);
    assert.deepEqual(await page.evaluate(async () => (await import('./views/graph.js')).selectedRowIndex()), 0);
    assert.deepEqual(await chosenRows(page), ['staged a.txt']);

    await page.click('#wt-unstaged .wt-row[data-path="a.txt"] .wt-path');
    await showsSide(page, 'Not staged (the working tree against the index) · a.txt');
    await page.waitForFunction(() => document.querySelector('#cd-diff')?.textContent.includes('a, edited'));
    assert.deepEqual(await paneLines(page), gitLines(repo, '--', 'a.txt'));

    // By keyboard: Enter on the path.
    await page.focus('#wt-untracked .wt-row[data-path="c.txt"] .wt-path');
    await page.keyboard.press('Enter');
    await showsSide(page, 'Untracked (the whole file) · c.txt');
    await page.waitForSelector('#cd-diff .cd-diff-line');
    assert.deepEqual(await paneLines(page), ['+new one', '+new two']);

    // Staging the chosen file: its change shows from the staged side now.
    await page.click('#wt-unstaged .wt-row[data-path="b.txt"] .wt-path');
    await showsSide(page, 'Not staged (the working tree against the index) · b.txt');
    await page.click('#wt-unstaged .wt-row[data-path="b.txt"] button.wt-action');
    await showsSide(page, 'Staged (the index against HEAD) · b.txt');
    await page.waitForSelector('#cd-diff .cd-diff-line');
    assert.deepEqual(await paneLines(page), gitLines(repo, '--cached', '--', 'b.txt'));
    assert.deepEqual(await chosenRows(page), ['staged b.txt']);

    // A commit selected again: the card's choice goes.
    await page.click('#graph-rows .graph-row[data-row="1"]');
    await page.waitForSelector('#cd-meta .cd-id');
    assert.deepEqual(await chosenRows(page), []);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a file in conflict shows its conflict markers against our side', async () => {
    const repo = conflictedRepo();
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await page.click('#wt-conflicted .wt-row[data-path="a.txt"] .wt-path');
    await showsSide(page, 'In conflict · a.txt');
    await page.waitForSelector('#cd-diff .cd-diff-line');
    assert.deepEqual(await paneLines(page), ['+<<<<<<< HEAD', ' main', '+=======', '+other', '+>>>>>>> other']);
  });
});

describe('staging many files', () => {
  // git's own view of the index: the paths staged against HEAD.
  const gitStaged = (repo) => git(repo, 'diff', '--cached', '--name-only').split('\n').filter(Boolean).sort();
  const folderRows = (page, group) =>
    page.$$eval(`#wt-${group} .wt-folder`, (rows) =>
      rows.map((r) => [r.querySelector('.wt-folder-toggle').textContent, r.querySelector('.wt-folder-toggle').getAttribute('aria-expanded'), r.querySelector('.wt-state').textContent]));
  const filesShown = (page, group) => page.$$eval(`#wt-${group} .wt-row:not(.wt-folder)`, (rows) => rows.map((r) => r.dataset.path));

  test('Stage all and Unstage all act on their whole list', async () => {
    const repo = baseRepo();
    write(repo, 'a.txt', 'a2\n');
    write(repo, 'b.txt', 'b2\n');
    write(repo, 'new.txt', 'n\n');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await page.click('#working-tree .wt-group[data-group="unstaged"] .wt-all');
    await page.waitForFunction(() => document.querySelector('#working-tree .wt-group[data-group="unstaged"]').hidden);
    assert.deepEqual(gitStaged(repo), ['a.txt', 'b.txt']);
    assert.equal(await page.locator('#working-tree .wt-group[data-group="untracked"]').isHidden(), false);
    await page.click('#working-tree .wt-group[data-group="untracked"] .wt-all');
    await page.waitForFunction(() => document.querySelector('#working-tree .wt-group[data-group="untracked"]').hidden);
    assert.deepEqual(gitStaged(repo), ['a.txt', 'b.txt', 'new.txt']);
    await page.click('#working-tree .wt-group[data-group="staged"] .wt-all');
    await page.waitForFunction(() => document.querySelector('#working-tree .wt-group[data-group="staged"]').hidden);
    assert.deepEqual(gitStaged(repo), []);
    assert.deepEqual((await callsOf(page, 'stage_paths')).map((a) => a.paths), [['a.txt', 'b.txt'], ['new.txt']]);
  });

  test('a long list is shown by folder: few files open, many closed; a folder opens, closes and stages alone', async () => {
    const repo = baseRepo();
    // 3 at the top, 4 in docs, 30 in src/gen: 37 untracked files.
    for (const name of ['t1', 't2', 't3']) write(repo, `${name}.txt`, 'x\n');
    mkdirSync(join(repo, 'docs'));
    for (let i = 0; i < 4; i++) write(repo, `docs/d${i}.md`, 'd\n');
    mkdirSync(join(repo, 'src', 'gen'), { recursive: true });
    for (let i = 0; i < 30; i++) write(repo, `src/gen/g${String(i).padStart(2, '0')}.c`, 'g\n');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    // Folders in the list's (path) order.
    assert.deepEqual(await folderRows(page, 'untracked'), [
      ['docs/', 'true', '4 files'],
      ['src/gen/', 'false', '30 files'],
      ['(top level)', 'true', '3 files'],
    ]);
    assert.equal((await filesShown(page, 'untracked')).length, 7);
    // Opened by keyboard, then closed by a click.
    await page.focus('#wt-untracked .wt-folder-toggle[data-key$="src/gen"]');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#wt-untracked .wt-row:not(.wt-folder)').length === 37);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.key?.endsWith('src/gen')), true);
    await page.click('#wt-untracked .wt-folder-toggle[data-key$="src/gen"]');
    await page.waitForFunction(() => document.querySelectorAll('#wt-untracked .wt-row:not(.wt-folder)').length === 7);
    // Stage the folder alone: its 30 files and nothing else.
    await page.click('#wt-untracked .wt-folder[data-key$="src/gen"] .wt-action');
    await page.waitForFunction(() => document.querySelectorAll('#wt-staged .wt-row').length === 30);
    assert.deepEqual(gitStaged(repo), Array.from({ length: 30 }, (_, i) => `src/gen/g${String(i).padStart(2, '0')}.c`));
    // 7 left untracked: short enough to show whole.
    assert.deepEqual(await folderRows(page, 'untracked'), []);
    assert.equal((await filesShown(page, 'untracked')).length, 7);
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('amending the last commit', () => {
  const headMessage = (repo) => git(repo, 'log', '-1', '--format=%B').trim();

  test('Amend loads the last message, commits it reworded with the index as its tree, and gives the draft back', async () => {
    const repo = makeRepo({ commits: [
      { message: 'start', files: { 'a.txt': 'a\n' } },
      { message: 'Second, with a typo\n\nIts body.', files: { 'b.txt': 'b\n' } },
    ] });
    git(repo, 'config', 'user.name', 'Ada Tester');
    git(repo, 'config', 'user.email', 'ada@example.com');
    const parent = git(repo, 'rev-parse', 'HEAD~1').trim();
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await page.fill('#commit-message', 'a draft for later');
    assert.equal(await page.locator('#commit-btn').isDisabled(), true);
    await page.check('#commit-amend');
    await page.waitForFunction(() => document.getElementById('commit-message').value.startsWith('Second'));
    assert.equal(await page.locator('#commit-message').inputValue(), 'Second, with a typo\n\nIts body.');
    // Nothing staged, and still the button commits: the message alone changes.
    assert.equal(await page.locator('#commit-btn').isDisabled(), false);
    // Off and on again: the draft comes back, then the message again.
    await page.uncheck('#commit-amend');
    assert.equal(await page.locator('#commit-message').inputValue(), 'a draft for later');
    await page.check('#commit-amend');
    await page.waitForFunction(() => document.getElementById('commit-message').value.startsWith('Second'));

    write(repo, 'c.txt', 'c\n');
    git(repo, 'add', 'c.txt');
    await page.fill('#commit-message', 'Second, fixed\n\nIts body.');
    // Ctrl+Enter in the box commits.
    const before = (await callsOf(page, 'commit')).length;
    await page.focus('#commit-message');
    await page.keyboard.press('Control+Enter');
    await waitAnswered(page, 'repo_status', 2);
    assert.deepEqual((await callsOf(page, 'commit')).slice(before), [{ path: repo, message: 'Second, fixed\n\nIts body.', amend: true }]);
    assert.equal(headMessage(repo), 'Second, fixed\n\nIts body.');
    assert.equal(git(repo, 'rev-parse', 'HEAD~1').trim(), parent);
    assert.equal(git(repo, 'rev-list', '--count', 'HEAD').trim(), '2');
    assert.equal(git(repo, 'ls-tree', '--name-only', 'HEAD').trim(), 'a.txt\nb.txt\nc.txt');
    // After it: amend off, the draft back in the box.
    assert.equal(await page.locator('#commit-amend').isChecked(), false);
    await page.waitForFunction(() => document.getElementById('commit-message').value === 'a draft for later');
    assert.deepEqual(page.pageErrors, []);
  });

  test('a merge cannot be amended: the card says so and nothing moves', async () => {
    const repo = baseRepo();
    git(repo, 'checkout', '-q', '-b', 'other');
    write(repo, 'o.txt', 'o\n');
    git(repo, 'add', 'o.txt');
    git(repo, 'commit', '-qm', 'other side');
    git(repo, 'checkout', '-q', 'main');
    write(repo, 'm.txt', 'm\n');
    git(repo, 'add', 'm.txt');
    git(repo, 'commit', '-qm', 'main side');
    git(repo, 'merge', '-q', '--no-edit', 'other');
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    await page.check('#commit-amend');
    await page.waitForFunction(() => document.getElementById('commit-message').value.startsWith('Merge'));
    await page.click('#commit-btn');
    await page.waitForSelector('#wt-error:not([hidden])');
    assert.equal(await page.locator('#wt-error').textContent(), 'Commit failed: the last commit is a merge; it cannot be amended here');
    assert.equal(git(repo, 'rev-parse', 'HEAD').trim(), head);
  });
});

describe('a merge in progress', () => {
  test('the card names it; a resolved file is marked so; the commit records both parents and ends the merge', async () => {
    const repo = conflictedRepo();
    const head = git(repo, 'rev-parse', 'HEAD').trim();
    const other = git(repo, 'rev-parse', 'other').trim();
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    assert.equal(await page.locator('#wt-operation').textContent(), 'Merging: fix the conflicts and stage them, then commit to conclude the merge.');
    assert.equal(await page.locator('#commit-btn').isDisabled(), true);

    write(repo, 'a.txt', 'resolved\n');
    await page.click('#wt-conflicted .wt-row[data-path="a.txt"] button.wt-action');
    await page.waitForFunction(() => document.querySelector('#working-tree .wt-group[data-group="conflicted"]').hidden);
    assert.equal(await page.locator('#wt-operation').textContent(), 'Merging: all conflicts fixed — commit to conclude the merge.');
    assert.equal(git(repo, 'diff', '--cached', '--name-only').trim(), 'a.txt');

    await page.fill('#commit-message', 'Merge other');
    await page.click('#commit-btn');
    // The commit's reopen reads the status again.
    await waitAnswered(page, 'repo_status', 2);
    await page.waitForFunction(() => document.getElementById('wt-operation').hidden);
    assert.equal(git(repo, 'log', '-1', '--format=%P').trim(), `${head} ${other}`);
    assert.equal(git(repo, 'status', '--porcelain').trim(), '');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('staging, unstaging and discarding lines', () => {
  const numbered = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}\n`).join('');
  // A tracked file with a change at its top and one at its bottom: two hunks.
  function twoHunkRepo() {
    const repo = makeRepo({ commits: [{ message: 'start', files: { 'a.txt': numbered(1, 20), 'b.txt': 'b\n' } }] });
    write(repo, 'a.txt', `line one\n${numbered(2, 19)}line 20 changed\n`);
    return repo;
  }
  const hunkHeaders = (page) => page.$$eval('#cd-diff .cd-hunk-range', (hs) => hs.map((h) => h.textContent));
  const hunkButtons = (page) =>
    page.$$eval('#cd-diff .cd-hunk-action', (bs) => bs.map((b) => b.textContent));
  const readIndex = (repo) => execFileSync('cat', [join(repo, '.git', 'index')]);
  const showFile = async (page, group, path) => {
    await page.click(`#wt-${group} .wt-row[data-path="${path}"] .wt-path`);
    await page.waitForSelector('#cd-diff .cd-hunk-action');
  };

  test('a hunk staged and one line unstaged: the index is what git makes of it, with one call each', async () => {
    const repo = twoHunkRepo();
    const page = await openRepoPage(repo);
    await showFile(page, 'unstaged', 'a.txt');
    assert.deepEqual(await hunkHeaders(page), ['@@ -1,4 +1,4 @@', '@@ -17,4 +17,4 @@ line 16']);
    assert.deepEqual(await hunkButtons(page), ['Stage hunk', 'Discard hunk', 'Stage hunk', 'Discard hunk']);
    const statusCalls = (await callsOf(page, 'repo_status')).length;
    const diffCalls = (await callsOf(page, 'worktree_diff')).length;

    await page.locator('#cd-diff .cd-hunk-action', { hasText: 'Stage hunk' }).nth(1).click();
    await page.waitForSelector('#wt-staged .wt-row[data-path="a.txt"]');
    assert.equal(git(repo, 'diff', '--cached', '--no-color', '--', 'a.txt').includes('+line 20 changed'), true);
    assert.equal(git(repo, 'diff', '--cached', '--no-color', '--', 'a.txt').includes('line one'), false);
    // The pane shows what is left unstaged: the first hunk only.
    await page.waitForFunction(() => document.querySelectorAll('#cd-diff .cd-hunk-range').length === 1);
    assert.deepEqual(await hunkHeaders(page), ['@@ -1,4 +1,4 @@']);
    assert.equal((await callsOf(page, 'stage_lines')).length, 1);
    assert.deepEqual((await callsOf(page, 'stage_lines'))[0].removed, [20]);
    assert.deepEqual((await callsOf(page, 'stage_lines'))[0].added, [20]);
    assert.equal((await callsOf(page, 'repo_status')).length, statusCalls, "the card takes the one file's answer");
    assert.equal((await callsOf(page, 'worktree_diff')).length, diffCalls, 'and the pane the diff it brought');

    // From the staged side, one added line chosen by a click and unstaged.
    await showFile(page, 'staged', 'a.txt');
    await page.click('#cd-diff .cd-diff-line.add');
    assert.equal(await page.textContent('#cd-lines-bar .cd-lines-count'), '1 line chosen');
    await page.click('#cd-lines-bar button[data-action="unstage"]');
    await page.waitForFunction(() => !document.querySelector('#cd-lines-bar .cd-lines-count'));
    // The line removed at the bottom stays staged; the line that replaced it is back out of the index.
    // (git's output comes trimmed.)
    assert.equal(git(repo, 'show', ':a.txt'), numbered(1, 19).trimEnd());
    assert.deepEqual(page.pageErrors, []);
  });

  test('lines chosen by keyboard: arrows move, Space chooses, Shift+arrow a run, Escape leaves them', async () => {
    const repo = twoHunkRepo();
    const page = await openRepoPage(repo);
    await showFile(page, 'unstaged', 'a.txt');
    await page.focus('#cd-diff');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
    assert.equal(await page.textContent('#cd-lines-bar .cd-lines-count'), '1 line chosen');
    await page.keyboard.press('Shift+ArrowDown');
    await page.keyboard.press('Shift+ArrowDown');
    assert.equal(await page.textContent('#cd-lines-bar .cd-lines-count'), '3 lines chosen');
    assert.deepEqual(
      await page.$$eval('#cd-diff .cd-diff-line.chosen', (ls) => ls.map((l) => l.dataset.key)),
      ['-1', '+1', '-20'],
    );
    await page.keyboard.press('Escape');
    assert.equal(await page.$$eval('#cd-diff .cd-diff-line.chosen', (ls) => ls.length), 0);
    // The first line's removal alone, staged: the index loses "line 1" and gains nothing in its place.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Space');
    assert.deepEqual(await page.$$eval('#cd-diff .cd-diff-line.chosen', (ls) => ls.map((l) => l.dataset.key)), ['-1']);
    await page.focus('#cd-lines-bar button[data-action="stage"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#wt-staged .wt-row[data-path="a.txt"]');
    assert.equal(git(repo, 'show', ':a.txt'), numbered(2, 20).trimEnd());
  });

  test('a discard asks first, naming what is lost; Keep changes nothing; an untracked file is asked about twice', async () => {
    const repo = twoHunkRepo();
    write(repo, 'b.txt', 'b changed\n');
    write(repo, 'c.txt', 'untracked\n');
    const page = await openRepoPage(repo);
    await showFile(page, 'unstaged', 'a.txt');

    await page.locator('#cd-diff .cd-hunk-action', { hasText: 'Discard hunk' }).first().click();
    const question = page.locator('.confirm-loss');
    assert.equal(
      await question.locator('.confirm-text').textContent(),
      'Discard 2 changed lines of a.txt? They are not saved anywhere and cannot be recovered.',
    );
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep');
    await page.keyboard.press('Escape');
    assert.equal(await question.count(), 0);
    await page.locator('#cd-diff .cd-hunk-action', { hasText: 'Discard hunk' }).first().click();
    await question.locator('button', { hasText: 'Keep' }).click();
    assert.equal((await callsOf(page, 'discard_lines')).length, 0);

    await page.locator('#cd-diff .cd-hunk-action', { hasText: 'Discard hunk' }).first().click();
    await question.locator('button', { hasText: 'Discard lines' }).click();
    await waitAnswered(page, 'discard_lines', 1);
    await page.waitForFunction(() => document.querySelectorAll('#cd-diff .cd-hunk-range').length === 1);
    assert.equal(execFileSync('cat', [join(repo, 'a.txt')], { encoding: 'utf8' }), `${numbered(1, 19)}line 20 changed\n`);
    assert.equal(git(repo, 'diff', '--cached', '--name-only'), '', 'nothing staged by a discard');

    // A whole file's unstaged change, from the card.
    await page.click('#wt-unstaged .wt-row[data-path="b.txt"] button.wt-loss');
    assert.match(await question.locator('.confirm-text').textContent(), /^Discard the unstaged changes to b\.txt\?/);
    await question.locator('button', { hasText: 'Discard changes' }).click();
    await page.waitForFunction(() => !document.querySelector('#wt-unstaged .wt-row[data-path="b.txt"]'));
    assert.equal(execFileSync('cat', [join(repo, 'b.txt')], { encoding: 'utf8' }), 'b\n');

    // An untracked file: a second, separate question; Keep there deletes nothing.
    await page.click('#wt-untracked .wt-row[data-path="c.txt"] button.wt-loss');
    await question.locator('button', { hasText: 'Delete file' }).click();
    assert.match(await question.locator('.confirm-text').textContent(), /^c\.txt will be gone for good/);
    await question.locator('button', { hasText: 'Keep' }).click();
    assert.equal((await callsOf(page, 'discard_paths')).length, 1, 'only the tracked file was discarded');
    assert.equal(execFileSync('cat', [join(repo, 'c.txt')], { encoding: 'utf8' }), 'untracked\n');
    await page.click('#wt-untracked .wt-row[data-path="c.txt"] button.wt-loss');
    await question.locator('button', { hasText: 'Delete file' }).click();
    await question.locator('button', { hasText: 'Delete for good' }).click();
    await page.waitForFunction(() => !document.querySelector('#wt-untracked .wt-row[data-path="c.txt"]'));
    assert.deepEqual((await callsOf(page, 'discard_paths')).map((a) => a.untracked), [false, true]);
    assert.throws(() => execFileSync('cat', [join(repo, 'c.txt')], { stdio: 'ignore' }));
    assert.deepEqual(page.pageErrors, []);
  });

  test('a file changed on disk after its diff was shown: refused with a clear line, the index unchanged', async () => {
    const repo = twoHunkRepo();
    const page = await openRepoPage(repo);
    await showFile(page, 'unstaged', 'a.txt');
    write(repo, 'a.txt', `line one, again\n${numbered(2, 20)}`);
    const index = readIndex(repo);
    await page.locator('#cd-diff .cd-hunk-action', { hasText: 'Stage hunk' }).first().click();
    await page.waitForSelector('#cd-lines-bar .cd-lines-error');
    assert.equal(
      await page.textContent('#cd-lines-bar .cd-lines-error'),
      'Could not stage the lines: "a.txt" has changed since its diff was shown; look at it again',
    );
    assert.deepEqual(readIndex(repo), index);
    assert.equal(await page.locator('#cd-diff .cd-hunk-action').first().isEnabled(), true);
  });
});
