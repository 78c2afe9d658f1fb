// The references sidebar in Chromium against the real core: groups and rows,
// jumping from each kind of reference to its commit, references whose commit
// is not loaded, the failure text and bad input.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { git, invokeCli } from '../support/fixture.mjs';
import { callsOf, invokeHolder, openAndSettle, selectedRows, waitAnswered, waitInPage } from '../support/page.mjs';
import { makeLongRepo, makeProjectRepo } from '../support/repos.mjs';

let browser;
let project;
let long;

before(async () => {
  browser = await startBrowser();
  project = makeProjectRepo();
  long = makeLongRepo(2050);
  // A tag on the first commit, beyond the 2000 commits the page loads.
  git(long, 'tag', 'ancient', git(long, 'rev-list', '--max-parents=0', 'HEAD'));
  git(long, 'tag', 'recent', 'HEAD~3');
  git(long, 'update-ref', 'refs/remotes/origin/old', 'HEAD~1500');
});
after(() => browser?.close());

const sidebar = (page) =>
  page.evaluate(() =>
    [...document.getElementById('refs-sidebar').children].map((group) => ({
      cls: group.className,
      head: group.querySelector('.ref-group-head')?.textContent,
      listRole: group.querySelector('.ref-list')?.getAttribute('role'),
      items: [...(group.querySelector('.ref-list')?.children ?? [])].map((n) =>
        n.classList.contains('ref-row')
          ? {
              cls: n.className,
              role: n.getAttribute('role'),
              tabindex: n.getAttribute('tabindex'),
              title: n.getAttribute('title'),
              target: n.dataset.target,
              text: [...n.children].map((c) => `${c.className}:${c.textContent}`).join('|'),
            }
          : `${n.className}:${n.textContent}`,
      ),
    })),
  );

const detailCalls = (page) =>
  page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'start' && e.cmd === 'commit_detail').map((e) => e.args.id));
const toTop = (page) =>
  page.evaluate(() => {
    const viewport = document.getElementById('graph-viewport');
    viewport.scrollTop = 0;
    viewport.dispatchEvent(new Event('scroll'));
  });
const row = (page, name) => page.locator('.ref-row', { has: page.locator('.ref-name', { hasText: name }) }).first();

describe('rendering', () => {
  test('branches, remotes grouped by remote, and tags, as the core lists them', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    await page.waitForFunction(() => document.querySelector('.ref-row.outside'));
    const refs = invokeCli('refs', { path: project }).ok;
    const groups = await sidebar(page);

    assert.deepEqual(groups.map((g) => [g.cls, g.head, g.listRole]), [
      ['ref-group', `Branches (${refs.local.length})`, 'list'],
      ['ref-group', `Remotes (${refs.remotes.length})`, 'list'],
      ['ref-group', `Tags (${refs.tags.length})`, 'list'],
    ]);
    // A reference outside HEAD's history says so in its tooltip.
    const history = new Set(git(project, 'rev-list', 'HEAD').trim().split('\n'));
    const rowOf = (label, kind, target, active = false) => ({
      cls: `ref-row ${kind}${active ? ' active' : ''}${history.has(target.trim()) ? '' : ' outside'}`,
      role: 'listitem',
      // One tab stop: the first branch.
      tabindex: kind === 'branch' && label === refs.local[0].name ? '0' : '-1',
      title: history.has(target.trim()) ? label : `${label} — not in HEAD's history`,
      target: target.trim(),
      text: `ref-name:${label}`,
    });
    assert.deepEqual(groups[0].items, refs.local.map((r) => rowOf(r.name, 'branch', r.target, r.is_head)));
    assert.deepEqual(groups[0].items.filter((i) => i.cls.includes('active')).map((i) => i.title), ['main']);
    assert.ok(groups[0].items.some((i) => i.cls.endsWith(' outside')), 'the unmerged branch is marked');
    assert.deepEqual(groups[1].items, [
      'ref-remote-name:origin',
      rowOf('feature/radar', 'remote', git(project, 'rev-parse', 'origin/feature/radar')),
      rowOf('main', 'remote', git(project, 'rev-parse', 'origin/main')),
      'ref-remote-name:upstream',
      rowOf('main', 'remote', git(project, 'rev-parse', 'upstream/main')),
    ]);
    assert.deepEqual(groups[2].items, refs.tags.map((t) => rowOf(t.name, 'tag', t.target)));
    assert.deepEqual(refs.tags.map((t) => t.name), ['v0.1.0', 'v0.2.0']);
    assert.deepEqual(page.pageErrors, []);
  });

  test('without branches, remotes or tags: "Branches (0)" alone; a detached HEAD marks no branch', async () => {
    const repo = makeProjectRepo();
    git(repo, 'checkout', '-q', '--detach', 'HEAD');
    for (const ref of git(repo, 'for-each-ref', '--format=%(refname)').split('\n')) git(repo, 'update-ref', '-d', ref);
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    assert.deepEqual(await sidebar(page), [{ cls: 'ref-group', head: 'Branches (0)', listRole: 'list', items: [] }]);

    const detached = makeProjectRepo();
    git(detached, 'checkout', '-q', '--detach', 'HEAD');
    await openAndSettle(page, detached);
    const [branches] = await sidebar(page);
    assert.ok(branches.items.length > 0);
    assert.equal(branches.items.filter((i) => i.cls.includes('active')).length, 0);
  });

  test('a failing refs call shows "Could not read refs: " and the error, and the graph stays usable', async () => {
    const page = await browser.newPage();
    await page.route('**/invoke', async (route) => {
      if (route.request().postDataJSON().cmd === 'refs') {
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'cannot read <refs> & stuff' }) });
      } else {
        await route.continue();
      }
    });
    await openAndSettle(page, project);
    assert.equal(await page.locator('#refs-sidebar').evaluate((s) => s.innerHTML), '<p class="hint">Could not read refs: cannot read &lt;refs&gt; &amp; stuff</p>');
    await page.locator('.graph-row[data-row="1"]').click();
    assert.deepEqual(await selectedRows(page), [1]);
  });

  test('markup in reference names is shown as text', async () => {
    const repo = makeProjectRepo();
    const branch = '<img/src=x/onerror=window.__xss=1>';
    const tag = '<b>v9</b>&amp;';
    git(repo, 'branch', branch);
    git(repo, 'tag', tag);
    git(repo, 'update-ref', 'refs/remotes/<em>/x"y', 'HEAD');
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    const names = await page.locator('#refs-sidebar .ref-name').allTextContents();
    assert.ok(names.includes(branch) && names.includes(tag) && names.includes('x"y'), names.join(' '));
    assert.ok((await page.locator('#refs-sidebar .ref-remote-name').allTextContents()).includes('<em>'));
    assert.equal(await page.locator('#refs-sidebar img, #refs-sidebar b, #refs-sidebar em').count(), 0);
    assert.equal(await row(page, branch).getAttribute('title'), branch);
    assert.equal(await page.evaluate(() => window.__xss), undefined);
  });

  test('bad input to the sidebar never throws', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, project);
    const result = await page.evaluate(async () => {
      const view = await import('./views/refs.js');
      const errors = [];
      const bad = [
        undefined,
        null,
        'refs',
        { local: 'x', remotes: 5, tags: null },
        { local: [null, { name: 7 }, { name: '' }, { name: 'ok', target: 9, is_head: 'yes' }], remotes: [{ name: '/' }, { name: 'a/' }], tags: [{}] },
      ];
      for (const tree of bad) {
        try {
          view.renderRefsSidebar(tree);
        } catch (e) {
          errors.push(String(e));
        }
      }
      return { errors, heads: [...document.querySelectorAll('.ref-group-head')].map((h) => h.textContent) };
    });
    assert.deepEqual(result, { errors: [], heads: ['Branches (1)', 'Remotes (2)'] });
    // A row without a target does nothing when activated.
    await row(page, 'ok').click();
    assert.deepEqual(await selectedRows(page), []);
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('jumping to a reference', () => {
  test('a branch (click), a remote (Enter) and a tag (Space) scroll to and select their commit', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, long);
    const info = invokeCli('open_repo', { path: long, limit: 2000 }).ok;
    const index = (rev) => info.commits.findIndex((c) => c.id === git(long, 'rev-parse', rev));

    const viewportTop = () => page.evaluate(() => document.getElementById('graph-viewport').scrollTop);
    const inView = (i) =>
      page.evaluate((i) => {
        const v = document.getElementById('graph-viewport');
        return i * 28 >= v.scrollTop && i * 28 + 28 <= v.scrollTop + v.clientHeight;
      }, i);

    // Remote: Enter on the focused row.
    const old = index('origin/old');
    assert.equal(old, 1500);
    await row(page, 'old').focus();
    await page.keyboard.press('Enter');
    assert.deepEqual(await selectedRows(page), [old]);
    assert.ok(await inView(old));
    assert.deepEqual((await detailCalls(page)).at(-1), info.commits[old].id);

    // Tag: Space jumps and does not scroll the sidebar or the page.
    const before = await page.evaluate(() => [window.scrollY, document.getElementById('refs-sidebar').scrollTop]);
    await row(page, 'recent').focus();
    await page.keyboard.press(' ');
    assert.deepEqual(await selectedRows(page), [3]);
    assert.ok(await inView(3));
    assert.deepEqual(await page.evaluate(() => [window.scrollY, document.getElementById('refs-sidebar').scrollTop]), before);

    // Branch: a click.
    await page.evaluate(() => (document.getElementById('graph-viewport').scrollTop = 20000));
    await row(page, 'main').click();
    assert.deepEqual(await selectedRows(page), [0]);
    assert.equal(await viewportTop(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('ref-row')), true);
  });

  test('a reference past the loaded commits loads older pages until it, then selects it; a newer choice cancels it', async () => {
    const page = await browser.newPage();
    const root = git(long, 'rev-list', '--max-parents=0', 'HEAD');
    for (const activate of [() => row(page, 'ancient').click(), async () => { await row(page, 'ancient').focus(); await page.keyboard.press('Enter'); }]) {
      // From the top, so that the open itself loads no older page.
      await toTop(page);
      await openAndSettle(page, long);
      await page.locator('.graph-row[data-row="5"]').click();
      const calls = (await detailCalls(page)).length;
      await activate();
      await waitInPage(page, async (id) => (await import('./session.js')).current().selectedCommitId === id, root);
      assert.deepEqual(await selectedRows(page), [2049]);
      assert.deepEqual((await detailCalls(page)).slice(calls), [root]);
    }

    // A row chosen while the page loads wins over the jump.
    await toTop(page);
    await openAndSettle(page, long);
    const holder = await invokeHolder(page);
    const gate = holder.hold((c) => c.cmd === 'history_page');
    await row(page, 'ancient').click();
    await gate.arrived;
    await toTop(page);
    await page.locator('.graph-row[data-row="5"]').click();
    gate.release();
    await waitAnswered(page, 'history_page', (await callsOf(page, 'history_page')).length);
    await page.waitForTimeout(200);
    assert.deepEqual(await selectedRows(page), [5]);

    // A branch not reachable from HEAD does nothing.
    await openAndSettle(page, project);
    const afterOpen = (await detailCalls(page)).length;
    assert.equal(await row(page, 'feature/alerts').getAttribute('title'), "feature/alerts — not in HEAD's history");
    await row(page, 'feature/alerts').click();
    assert.deepEqual(await selectedRows(page), []);
    assert.equal((await detailCalls(page)).length, afterOpen);
  });
});
