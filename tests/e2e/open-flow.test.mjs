// The page shell and the open flow in Chromium against the real core.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { join } from 'node:path';

import { startBrowser } from '../support/browser.mjs';
import { invokeCli, tempDir } from '../support/fixture.mjs';
import { commandsCalled, invokeHolder } from '../support/page.mjs';
import { makeRepo } from '../support/repos.mjs';

let browser;
let repo;
let other;
const notARepo = join(tempDir(), 'not-a-repository');

before(async () => {
  browser = await startBrowser();
  repo = makeRepo({ commits: [{ message: 'first', files: { 'a.txt': 'a\n' } }, { message: 'second', files: { 'b.txt': 'b\n' } }] });
  other = makeRepo({ branch: 'trunk', commits: [{ message: 'only', files: { 'c.txt': 'c\n' } }] });
});
after(() => browser?.close());

const text = (page, sel) => page.locator(sel).textContent();
const hidden = (page, sel) => page.locator(sel).evaluate((n) => n.hidden);

async function openTyped(page, path) {
  await page.fill('#repo-path', path);
  await page.click('#open-btn');
}

async function waitShown(page, root) {
  await page.waitForFunction(
    (want) => !document.getElementById('repo-view').hidden && document.querySelector('#repo-meta h2')?.textContent === want,
    root,
  );
}

async function waitCommands(page, n) {
  await page.waitForFunction((count) => window.__invokeLog.filter((e) => e.event === 'end').length >= count, n);
}

describe('document', () => {
  test('has the fixed structure, texts and labels', async () => {
    const page = await browser.newPage();
    assert.equal(await page.title(), 'Vostrel');
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    const expect = [
      ['header h1', { text: 'Vostrel' }],
      ['header .open-controls #repo-path', { type: 'text', placeholder: 'Path to a local git repository…', spellcheck: 'false' }],
      ['header .open-controls #open-btn', { text: 'Open repository' }],
      ['header .open-controls #browse-btn', { text: 'Browse…', title: 'Pick a folder' }],
      ['main > p#status.hint', { text: 'Open a local repository to see its history.', hidden: false }],
      ['main > section#repo-view', { hidden: true }],
      ['#repo-view > .tabs', { role: 'tablist', 'aria-label': 'Repository views' }],
      ['#tab-graph-btn.tab', { role: 'tab', text: 'Graph', 'aria-selected': 'true', 'aria-controls': 'tab-graph', tabindex: '0' }],
      ['#tab-insights-btn.tab', { role: 'tab', text: 'Insights', 'aria-selected': 'false', 'aria-controls': 'tab-insights', tabindex: '-1' }],
      ['#tab-graph', { role: 'tabpanel', 'aria-labelledby': 'tab-graph-btn', tabindex: '0', hidden: false }],
      ['#tab-graph > section#working-tree.viz-card', { 'aria-label': 'Working tree', hidden: true }],
      ['#working-tree .card-head h3', { text: 'Working tree' }],
      ['#working-tree p#wt-error.error', { hidden: true }],
      ['.wt-group[data-group="staged"] #wt-staged.wt-list', { role: 'list' }],
      ['.wt-group[data-group="conflicted"] h4', { text: 'Conflicts' }],
      ['.commit-box textarea#commit-message', { placeholder: 'Commit message', rows: '3' }],
      ['.commit-box #commit-btn', { text: 'Commit', disabled: '' }],
      ['.graph-workspace > aside#refs-sidebar.refs-sidebar', { 'aria-label': 'References' }],
      ['.graph-workspace > section#graph-section.viz-card', { 'aria-label': 'Commit graph' }],
      ['#graph-viewport.graph-viewport', { tabindex: '0', role: 'listbox', 'aria-label': 'Commit history graph' }],
      ['#graph-spacer.graph-spacer > svg#graph-rails.graph-rails + div#graph-rows', {}],
      ['.graph-workspace > aside#commit-detail.commit-detail', { 'aria-label': 'Commit details' }],
      ['#cd-placeholder.hint', { text: 'Select a commit to see its details.' }],
      ['#cd-body', { hidden: true }],
      ['#cd-files', { role: 'list', 'aria-label': 'Changed files' }],
      ['#tab-insights', { role: 'tabpanel', 'aria-labelledby': 'tab-insights-btn', tabindex: '0', hidden: true }],
      ['#tab-insights > section#timeline.viz-card', { 'aria-label': 'Commit activity', hidden: true }],
      ['#tab-insights > section#authors.viz-card', { 'aria-label': 'Top authors', hidden: true }],
    ];
    for (const [selector, want] of expect) {
      const node = page.locator(selector);
      assert.equal(await node.count(), 1, selector);
      for (const [key, value] of Object.entries(want)) {
        const got =
          key === 'text' ? (await node.textContent()).trim()
          : key === 'hidden' ? await node.evaluate((n) => n.hidden)
          : await node.getAttribute(key);
        assert.equal(got, value, `${selector} ${key}`);
      }
    }
    assert.equal(await page.locator('body > *:last-child').evaluate((n) => `${n.tagName} ${n.type} ${n.getAttribute('src')}`), 'SCRIPT module main.js');
    assert.equal(await page.locator('script:not([src])').count(), 0, 'no inline script');
    assert.deepEqual(page.pageErrors, []);
  });
});

describe('open flow', () => {
  test('passes through Opening to Shown and calls open_repo, refs, repo_status one after another', async () => {
    const page = await browser.newPage();
    // Hold open_repo's answer to see the Opening state.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/invoke', async (route) => {
      if (route.request().postDataJSON().cmd === 'open_repo') await held;
      await route.continue();
    });
    await openTyped(page, repo);
    await page.waitForFunction(() => window.__invokeLog.length > 0);
    assert.equal(await text(page, '#status'), `Opening ${repo}…`);
    assert.equal(await hidden(page, '#status'), false);
    assert.equal(await hidden(page, '#repo-view'), true);
    release();

    await waitShown(page, `${repo}/`);
    await waitCommands(page, 3);
    assert.equal(await hidden(page, '#status'), true);
    assert.equal(await page.getAttribute('#tab-graph-btn', 'aria-selected'), 'true');
    assert.equal(await text(page, '#repo-meta .stat:first-child .stat-value'), 'main');
    const log = await page.evaluate(() => window.__invokeLog.map((e) => `${e.event} ${e.cmd} ${e.event === 'start' ? JSON.stringify(e.args) : ''}`.trim()));
    assert.deepEqual(log, [
      `start open_repo ${JSON.stringify({ path: repo, limit: 2000 })}`,
      'end open_repo',
      `start refs ${JSON.stringify({ path: repo })}`,
      'end refs',
      `start repo_status ${JSON.stringify({ path: repo })}`,
      'end repo_status',
    ]);
    assert.deepEqual(page.pageErrors, []);
  });

  test('a failing open shows the core error string and hides a repository shown before', async () => {
    const page = await browser.newPage();
    await openTyped(page, repo);
    await waitShown(page, `${repo}/`);
    await waitCommands(page, 3);

    const expected = invokeCli('open_repo', { path: notARepo, limit: 2000 }).err;
    assert.equal(typeof expected, 'string');
    await openTyped(page, notARepo);
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Could not open repository: '));
    assert.equal(await text(page, '#status'), `Could not open repository: ${expected}`);
    assert.equal(await hidden(page, '#status'), false);
    assert.equal(await hidden(page, '#repo-view'), true);
  });

  test('bad input: a file, a path with a NUL, a bare repository end as the core answers them', async () => {
    const page = await browser.newPage();
    const dir = tempDir();
    const bare = join(dir, 'bare.git');
    const { execFileSync } = await import('node:child_process');
    execFileSync('git', ['init', '-q', '--bare', bare]);
    // [path, opens]: a file inside a work tree and a bare repository open by
    // discovery; a NUL in the path and a missing path fail with the core's text.
    const cases = [
      [join(repo, 'a.txt'), true],
      [`${repo}\u0000x`, false],
      [bare, true],
      [notARepo, false],
    ];
    for (const [path, opens] of cases) {
      await page.evaluate((p) => {
        document.getElementById('repo-path').value = p;
        document.getElementById('open-btn').click();
      }, path);
      await page.waitForFunction(
        () => !document.getElementById('repo-view').hidden || !document.getElementById('status').textContent.startsWith('Opening'),
      );
      const answer = invokeCli('open_repo', { path, limit: 2000 });
      assert.equal('ok' in answer, opens, JSON.stringify(path));
      if (opens) {
        await waitShown(page, answer.ok.root);
        assert.equal(await hidden(page, '#status'), true);
      } else {
        assert.equal(await text(page, '#status'), `Could not open repository: ${answer.err}`);
        assert.equal(await hidden(page, '#repo-view'), true);
      }
    }
  });

  test('a whitespace-only path opens nothing, by button or Enter', async () => {
    const page = await browser.newPage();
    for (const value of ['', '   ', '\t \t']) {
      await page.fill('#repo-path', value);
      await page.click('#open-btn');
      await page.focus('#repo-path');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#repo-path'), value);
    }
    assert.deepEqual(await commandsCalled(page), []);
    assert.equal(await text(page, '#status'), 'Open a local repository to see its history.');
  });

  test('a path typed with surrounding spaces is opened and shown trimmed; Enter opens too', async () => {
    const page = await browser.newPage();
    const typed = `   ${repo} \t`;
    await page.fill('#repo-path', typed);
    await page.focus('#repo-path');
    await page.keyboard.press('Enter');
    await waitShown(page, `${repo}/`);
    const log = await page.evaluate(() => window.__invokeLog);
    assert.deepEqual(log[0].args, { path: repo, limit: 2000 });
    assert.equal(await page.inputValue('#repo-path'), typed, 'the path box keeps its text');

    // The Opening text carries the trimmed path.
    await page.route('**/invoke', () => {}); // never answered
    await page.fill('#repo-path', `  ${other}  `);
    await page.click('#open-btn');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Opening'));
    assert.equal(await text(page, '#status'), `Opening ${other}…`);
  });

  test('refs and repo_status failures are reported in their panels without failing the open', async () => {
    const page = await browser.newPage();
    await page.route('**/invoke', async (route) => {
      const { cmd } = route.request().postDataJSON();
      if (cmd === 'refs') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'refs <b>broke</b>' }) });
      if (cmd === 'repo_status') return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ err: 'status broke' }) });
      return route.continue();
    });
    await openTyped(page, repo);
    await waitShown(page, `${repo}/`);
    await waitCommands(page, 3);
    await page.waitForFunction(() => !document.getElementById('wt-error').hidden);
    assert.deepEqual(await commandsCalled(page), ['open_repo', 'refs', 'repo_status']);
    assert.equal(await page.locator('#refs-sidebar p.hint').textContent(), 'Could not read refs: refs <b>broke</b>');
    assert.equal(await page.locator('#refs-sidebar b').count(), 0);
    assert.equal(await text(page, '#wt-error'), 'Could not read working tree status: status broke');
    assert.equal(await hidden(page, '#working-tree'), false);
    assert.equal(await hidden(page, '#repo-view'), false);
    assert.equal(await hidden(page, '#status'), true);
  });

  test('overlapping opens: the latest open wins', async () => {
    const page = await browser.newPage();
    // Hold the first open_repo until the second open has started.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/invoke', async (route) => {
      const { cmd, args } = route.request().postDataJSON();
      if (cmd === 'open_repo' && args.path === repo) await held;
      await route.continue();
    });
    await openTyped(page, repo);
    await page.waitForFunction(() => window.__invokeLog.length === 1);
    await openTyped(page, other);
    // Answers come in call order, so the first arrives once the second open
    // has started: late for the page, which asked for another repository.
    await page.waitForFunction(() => window.__invokeLog.length === 2);
    release();
    await waitShown(page, `${other}/`);
    await page.waitForFunction(() => window.__invokeLog.filter((e) => e.event === 'end').length === 4);
    await page.waitForTimeout(200);
    assert.equal(await text(page, '#repo-meta h2'), `${other}/`);
    assert.equal(await text(page, '#repo-meta .stat:first-child .stat-value'), 'trunk');
    const log = await page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'start').map((e) => `${e.cmd} ${e.args.path}`));
    assert.deepEqual(log, [`open_repo ${repo}`, `open_repo ${other}`, `refs ${other}`, `repo_status ${other}`]);

    // An earlier open that fails late does not overwrite a newer one either.
    let releaseBad;
    const heldBad = new Promise((r) => (releaseBad = r));
    await page.unrouteAll();
    await page.route('**/invoke', async (route) => {
      const { cmd, args } = route.request().postDataJSON();
      if (cmd === 'open_repo' && args.path === notARepo) await heldBad;
      await route.continue();
    });
    await openTyped(page, notARepo);
    await openTyped(page, repo);
    await page.waitForFunction(() => window.__invokeLog.filter((e) => e.event === 'start').length === 6);
    releaseBad();
    await waitShown(page, `${repo}/`);
    await page.waitForTimeout(300);
    assert.equal(await hidden(page, '#status'), true);
    assert.equal(await hidden(page, '#repo-view'), false);
  });
});

describe('progress while opening', () => {
  // The page's clock is paused, so only runFor moves it: what the indicator
  // shows depends on the time the page saw, not on how busy the machine is.
  async function pausedPage(reducedMotion) {
    const page = await browser.newPage();
    await page.emulateMedia({ reducedMotion });
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    return page;
  }

  // The indicator holds no text (the status line's text stays exactly the
  // message); the elapsed seconds are drawn by the stylesheet from an attribute.
  const indicator = (page) =>
    page.evaluate(() => {
      const node = document.querySelector('#status .open-progress');
      if (!node) return null;
      const box = node.getBoundingClientRect();
      return {
        visible: getComputedStyle(node).display !== 'none' && box.width > 0 && box.height > 0,
        hiddenFromReaders: node.getAttribute('aria-hidden'),
        spinning: getComputedStyle(node.querySelector('.open-progress-ring')).animationName !== 'none',
        elapsed: getComputedStyle(node.querySelector('.open-progress-time'), '::after').content,
        status: document.getElementById('status').textContent,
      };
    });

  // [motion preference, whether the ring turns]
  for (const [reducedMotion, spinning] of [['no-preference', true], ['reduce', false]]) {
    test(`a slow open shows the indicator after 200 ms, counting seconds (${reducedMotion} motion)`, async () => {
      const page = await pausedPage(reducedMotion);
      const holder = await invokeHolder(page);
      const gate = holder.hold((c) => c.cmd === 'open_repo');
      await openTyped(page, repo);
      await gate.arrived;
      await page.clock.runFor(150);
      assert.equal(await indicator(page), null);
      const shown = (elapsed) => ({ visible: true, hiddenFromReaders: 'true', spinning, elapsed, status: `Opening ${repo}…` });
      // [ms to run, elapsed text shown then]
      for (const [ms, elapsed] of [[100, '""'], [900, '""'], [100, '"1 s"'], [1000, '"2 s"']]) {
        await page.clock.runFor(ms);
        assert.deepEqual(await indicator(page), shown(elapsed));
      }
      gate.release();
      await page.clock.resume();
      await waitShown(page, `${repo}/`);
      assert.equal(await indicator(page), null);
      assert.deepEqual(page.pageErrors, []);
    });
  }

  test('a fast open or a fast failure never shows it, and nothing keeps counting afterwards', async () => {
    const page = await pausedPage('no-preference');
    const open = (path) => page.evaluate(async (p) => (await import('./main.js')).openRepo(p), path);
    await open(repo);
    await page.clock.runFor(5000);
    assert.equal(await indicator(page), null);
    await open(notARepo);
    await page.clock.runFor(5000);
    assert.equal(await indicator(page), null);
    assert.match(await text(page, '#status'), /^Could not open repository: /);
  });
});

describe('folder picker', () => {
  test('a picked folder fills the path box and opens; a cancel or failure changes nothing', async () => {
    const page = await browser.newPage();
    await page.fill('#repo-path', 'typed');
    for (const answer of [null, undefined, 42, { reject: 'picker failed' }]) {
      await page.evaluate((a) => (window.__pickResult = a), answer);
      await page.click('#browse-btn');
      await page.waitForTimeout(50);
    }
    assert.equal(await page.inputValue('#repo-path'), 'typed');
    assert.deepEqual(await commandsCalled(page), []);
    assert.equal(await text(page, '#status'), 'Open a local repository to see its history.');

    const picked = ` ${repo}`; // set unchanged, opened as given
    await page.evaluate((a) => (window.__pickResult = a), picked);
    await page.click('#browse-btn');
    await page.waitForFunction(() => window.__invokeLog.length > 0);
    assert.equal(await page.inputValue('#repo-path'), picked);
    const calls = await page.evaluate(() => window.__dialogCalls);
    assert.deepEqual(calls.at(-1), { directory: true, multiple: false, title: 'Open a git repository' });
    assert.equal(calls.length, 5);
    assert.deepEqual((await page.evaluate(() => window.__invokeLog))[0].args, { path: picked, limit: 2000 });
  });
});

describe('tabs', () => {
  test('mouse and keyboard select tabs, wrap, move focus and leave other keys alone', async () => {
    const page = await browser.newPage();
    await openTyped(page, repo);
    await waitShown(page, `${repo}/`);
    const state = () =>
      page.evaluate(() => ({
        selected: document.querySelector('.tab[aria-selected="true"]').id,
        tabindex: [...document.querySelectorAll('.tab')].map((t) => t.tabIndex),
        graphHidden: document.getElementById('tab-graph').hidden,
        insightsHidden: document.getElementById('tab-insights').hidden,
        focus: document.activeElement.id,
      }));
    const graph = { selected: 'tab-graph-btn', tabindex: [0, -1], graphHidden: false, insightsHidden: true };
    const insights = { selected: 'tab-insights-btn', tabindex: [-1, 0], graphHidden: true, insightsHidden: false };

    await page.click('#tab-insights-btn');
    assert.deepEqual({ ...(await state()), focus: undefined }, { ...insights, focus: undefined });
    await page.click('#tab-graph-btn');
    assert.deepEqual({ ...(await state()), focus: undefined }, { ...graph, focus: undefined });

    await page.focus('#tab-graph-btn');
    const steps = [
      ['ArrowLeft', insights], // wraps from the first to the last
      ['ArrowRight', graph], // wraps from the last to the first
      ['ArrowRight', insights],
      ['Home', graph],
      ['Home', graph],
      ['End', insights],
      ['End', insights],
      ['ArrowLeft', graph],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.deepEqual(await state(), { ...want, focus: want.selected }, key);
    }

    // Other keys reach the webview untouched.
    await page.evaluate(() => {
      window.__prevented = [];
      document.addEventListener('keydown', (e) => window.__prevented.push(`${e.key}:${e.defaultPrevented}`));
    });
    for (const key of ['Enter', 'a', 'ArrowDown']) await page.keyboard.press(key);
    await page.focus('#tab-graph-btn');
    await page.keyboard.press('Tab');
    assert.deepEqual(await page.evaluate(() => window.__prevented), ['Enter:false', 'a:false', 'ArrowDown:false', 'Tab:false']);
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tab-graph-btn');

    // A click in the tab list outside a tab does nothing.
    await page.click('#tab-insights-btn');
    await page.locator('.tabs').click({ position: { x: 600, y: 5 } });
    assert.equal((await state()).selected, 'tab-insights-btn');

    // Opening a repository always lands on the Graph tab.
    await openTyped(page, other);
    await waitShown(page, `${other}/`);
    assert.deepEqual({ ...(await state()), focus: undefined }, { ...graph, focus: undefined });
  });
});
