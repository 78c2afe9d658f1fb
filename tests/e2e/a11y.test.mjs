// Accessibility of the page: axe-core's WCAG 2.1 A and AA rules on every
// view in light and dark, the graph's rows as assistive technology reads
// them, forced colours, reduced motion and 200% zoom, and a walk through the
// page with the keyboard alone.

import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { SOURCE_DIR, git } from '../support/fixture.mjs';
import { openAndSettle, waitInPage } from '../support/page.mjs';
import { makeFilesRepo, makeLongRepo } from '../support/repos.mjs';

// axe's own source, from the pinned package: evaluated through the driver,
// which the page's content-security policy does not govern (no network).
const AXE_SOURCE = readFileSync(join(SOURCE_DIR, 'node_modules/axe-core/axe.min.js'), 'utf8');
const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

let browser;
let repo;
let ids;
before(async () => {
  browser = await startBrowser();
  ({ path: repo, ids } = makeFilesRepo());
  // A working tree with something staged, something changed and something new.
  writeFileSync(join(repo, 'README.md'), '# files\n\nchanged\n');
  writeFileSync(join(repo, 'staged.txt'), 'staged\n');
  git(repo, 'add', 'staged.txt');
  writeFileSync(join(repo, 'untracked.txt'), 'new\n');
  // References enough for the sidebar's arrows to go somewhere.
  git(repo, 'tag', 'v0.1', ids[3]);
  git(repo, 'tag', 'v0.2', ids[1]);
});
after(() => browser?.close());

// The WCAG A and AA violations axe finds in the page as it is now, one line each.
async function violations(page) {
  await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).slice(0, 5).join(', ')}`);
  }, WCAG_TAGS);
  return found;
}

const goToCommit = (page, id) => page.evaluate(async (commit) => (await import('./main.js')).goToCommit(commit), id);

// Each view of the page, reached in turn on one page: its name and how to get there.
const VIEWS = [
  ['the graph with a selection and the working-tree card with staged and unstaged files', async (page) => {
    await openAndSettle(page, repo);
    await page.waitForSelector('#wt-staged .wt-row');
    await page.waitForSelector('#wt-unstaged .wt-row');
    await goToCommit(page, ids[2]);
    await page.waitForSelector('#graph-rows .graph-row.selected');
    await page.waitForSelector('#cd-files .cd-file');
  }],
  ['the detail panel with a diff', async (page) => {
    await page.click('#cd-files .cd-file');
    await page.waitForSelector('#cd-diff .cd-diff-line.add');
  }],
  ['the files view: the tree', async (page) => {
    await page.click('#cd-mode-files');
    await page.waitForSelector('#fx-tree .fx-node[data-path="lib"]');
  }],
  ['the files view: a file', async (page) => {
    await page.click('.fx-node[data-path="lib"]');
    await page.click('.fx-node[data-path="lib/parse.c"]');
    await page.waitForSelector('#fx-pane .fx-text');
  }],
  ['the files view: its history', async (page) => {
    await page.click('#fx-tab-history');
    await page.waitForSelector('#fx-pane .fx-hist-row');
  }],
  ['the files view: its blame', async (page) => {
    await page.click('#fx-tab-blame');
    await page.waitForSelector('#fx-pane .fx-run-id');
  }],
  ['the search bar open, with matches', async (page) => {
    await page.click('#search-btn');
    await page.fill('#search-query', 'parser');
    await waitInPage(page, () => /match/.test(document.getElementById('search-count').textContent));
  }],
  ["a working-tree file's diff with a line chosen and a discard asked about", async (page) => {
    await page.click('#wt-unstaged .wt-row .wt-path');
    await page.waitForSelector('#cd-diff .cd-hunk-action');
    await page.click('#cd-diff .cd-diff-line.choosable');
    await page.click('#cd-lines-bar button[data-action="discard"]');
    await page.waitForSelector('.confirm-loss');
  }],
  ['insights', async (page) => {
    await page.click('#tab-insights-btn');
    await page.waitForSelector('#timeline:not([hidden]) svg');
  }],
];

describe('axe: no WCAG 2.1 A or AA violation', () => {
  for (const scheme of ['light', 'dark']) {
    test(`every view, ${scheme}`, async () => {
      const page = await browser.newPage();
      await page.emulateMedia({ colorScheme: scheme });
      const report = [];
      for (const [name, reach] of VIEWS) {
        await reach(page);
        for (const v of await violations(page)) report.push(`${name}: ${v}`);
      }
      assert.deepEqual(report, []);
      assert.deepEqual(page.pageErrors, []);
      await page.close();
    });
  }
});

// The graph as assistive technology reads it: the option rows, their place in
// the whole history (only a band of rows is in the document), and the
// selection as the list's active descendant.
describe('the graph as a listbox', () => {
  const graphAria = (page) =>
    page.evaluate(() => {
      const viewport = document.getElementById('graph-viewport');
      const rows = [...document.querySelectorAll('#graph-rows > .graph-row')];
      return {
        role: viewport.getAttribute('role'),
        active: viewport.getAttribute('aria-activedescendant'),
        rows: rows.map((r) => [r.id, r.getAttribute('role'), r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize'), r.getAttribute('aria-selected')]),
      };
    });

  test('positions in the whole history while pages load, the selection followed while it is drawn', async () => {
    // One commit past the first page: the open knows the size from its walk.
    const long = makeLongRepo(2001, { parent: join(repo, '..') });
    const page = await browser.newPage();
    await openAndSettle(page, long);
    let got = await graphAria(page);
    assert.equal(got.role, 'listbox');
    assert.equal(got.active, null);
    assert.ok(got.rows.length > 10 && got.rows.length < 100, `a band of rows, not ${got.rows.length}`);
    got.rows.forEach((r, i) => assert.deepEqual(r, [`g-row-${i}`, 'option', String(i + 1), '2001', 'false']));

    // The name is the row's visible text: references, summary, id, author, age.
    await page.focus('#graph-viewport');
    await page.keyboard.press('ArrowDown');
    got = await graphAria(page);
    assert.equal(got.active, 'g-row-0');
    assert.deepEqual(got.rows[0].slice(4), ['true']);
    const head = git(long, 'rev-parse', '--short=10', 'HEAD');
    assert.match(await page.locator('#graph-viewport').ariaSnapshot(),
      new RegExp(`- option "HEAD main Commit number 2001 ${head} · Ada Tester · \\d+ years? ago" \\[selected\\]`));

    // End selects the last loaded row and loads the last commit: the
    // band down there is numbered as in the whole history.
    await page.keyboard.press('End');
    await waitInPage(page, () => document.getElementById('g-row-2000') !== null);
    got = await graphAria(page);
    assert.equal(got.active, 'g-row-1999');
    assert.deepEqual(got.rows.at(-1), ['g-row-2000', 'option', '2001', '2001', 'false']);
    assert.deepEqual(got.rows.filter((r) => r[4] === 'true').map((r) => r[0]), ['g-row-1999']);

    // Scrolled away from the selection, the list points at no row.
    await page.evaluate(() => { document.getElementById('graph-viewport').scrollTop = 0; });
    await waitInPage(page, () => document.getElementById('g-row-0') !== null);
    assert.equal((await graphAria(page)).active, null);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });
});

// Where the focus stands, as one word: the panel of a tab stop.
const FOCUS_STOP = () => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  const place = a.closest('#refs-sidebar') ? 'refs' : a.closest('#cd-files') ? 'files' : a.closest('#wt-staged, #wt-unstaged, #wt-untracked') ? 'worktree-row' : null;
  const style = getComputedStyle(a);
  const ring = (style.outlineStyle !== 'none' && style.outlineWidth !== '0px') || style.boxShadow !== 'none';
  return { id: place ?? (a.id || a.className || a.textContent.trim()), ring };
};

describe('the keyboard alone', () => {
  test('Tab and Shift+Tab reach every panel once, each with a focus ring; arrows move inside', async () => {
    const page = await browser.newPage();
    await openAndSettle(page, repo);
    // "Parse faster": four files.
    await goToCommit(page, ids[1]);
    await page.waitForSelector('#cd-files .cd-file');
    await page.focus('#repo-path');

    const forward = [await page.evaluate(FOCUS_STOP)];
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(FOCUS_STOP);
      // Past the last stop the focus leaves the page.
      if (stop === 'body' || stop.id === forward[0].id) break;
      forward.push(stop);
    }
    // A date box's fields are stops of their own: counted as one.
    const order = forward.map((s) => s.id).filter((id, i, all) => id !== all[i - 1]);
    for (const panel of ['repo-path', 'open-btn', 'tab-graph-btn', 'commit-message', 'refs', 'graph-viewport', 'files', 'cd-mode-commit', 'search-btn', 'keys-btn']) {
      assert.equal(order.filter((id) => id === panel).length, 1, `${panel} once in ${order.join(' ')}`);
    }
    // The sidebar, the graph and the file list in the order they are read.
    assert.ok(order.indexOf('refs') < order.indexOf('graph-viewport') && order.indexOf('graph-viewport') < order.indexOf('files'), order.join(' '));
    assert.deepEqual(forward.filter((s) => !s.ring).map((s) => s.id), [], 'every stop shows a focus ring');

    // Shift+Tab walks the same stops back.
    const back = [forward.at(-1).id];
    while (back.length < 80 && back.at(-1) !== 'repo-path') {
      await page.keyboard.press('Shift+Tab');
      back.push((await page.evaluate(FOCUS_STOP)).id);
    }
    assert.deepEqual(back.filter((id, i, all) => id !== all[i - 1]), [...order].reverse());

    // Inside a one-stop list the arrows, Home and End move the focus, and
    // the stop follows it.
    const focusedName = () => page.evaluate(() => document.activeElement?.dataset.name ?? document.activeElement?.dataset.path);
    await page.focus('#refs-sidebar .ref-row[tabindex="0"]');
    const refNames = await page.$$eval('#refs-sidebar .ref-row', (rows) => rows.map((r) => r.dataset.name));
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedName(), refNames[1]);
    await page.keyboard.press('End');
    assert.equal(await focusedName(), refNames.at(-1));
    assert.deepEqual(await page.$$eval('#refs-sidebar .ref-row[tabindex="0"]', (r) => r.map((n) => n.dataset.name)), [refNames.at(-1)]);
    await page.keyboard.press('Home');
    assert.equal(await focusedName(), refNames[0]);

    const paths = await page.$$eval('#cd-files .cd-file', (rows) => rows.map((r) => r.dataset.path));
    assert.ok(paths.length >= 2, 'a commit with several files');
    await page.focus('#cd-files .cd-file[tabindex="0"]');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedName(), paths[1]);
    await page.keyboard.press('Enter');
    await page.waitForSelector('#cd-diff .cd-diff-line');
    assert.equal(await page.$eval('#cd-files .cd-file.selected', (r) => r.dataset.path), paths[1]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedName(), paths[0]);
    assert.deepEqual(page.pageErrors, []);
    await page.close();
  });
});

// What must stay in view, whatever the display: the header's controls, the
// tabs, the three columns, the graph's tools and the commit box.
const ESSENTIAL = ['#repo-path', '#open-btn', '#browse-btn', '#tab-graph-btn', '#tab-insights-btn', '#refs-sidebar', '#graph-viewport',
  '#commit-detail', '#search-btn', '#keys-btn', '#first-parent', '#commit-message', '#commit-btn', '#wt-staged .wt-action'];
const clipped = (page) =>
  page.evaluate((selectors) => {
    const width = document.documentElement.clientWidth;
    const out = [];
    if (document.documentElement.scrollWidth > width) out.push(`page scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`);
    for (const s of selectors) {
      const node = document.querySelector(s);
      const box = node?.getBoundingClientRect();
      const style = node && getComputedStyle(node);
      if (!node || !box || box.width < 8 || box.height < 8 || style.visibility === 'hidden' || Number(style.opacity) === 0) out.push(`${s} not shown`);
      else if (box.left < 0 || box.right > width + 0.5) out.push(`${s} cut at the side: ${box.left}..${box.right} of ${width}`);
    }
    return out;
  }, ESSENTIAL);

describe('forced colours, reduced motion and 200% zoom', () => {
  // [name, page emulation, viewport]: a 1280 px window at 200% is a 640 px one.
  const CASES = [
    ['forced colours', { forcedColors: 'active' }, { width: 1280, height: 840 }],
    ['reduced motion', { reducedMotion: 'reduce' }, { width: 1280, height: 840 }],
    ['200% zoom of a 1280 px window', {}, { width: 640, height: 420 }],
  ];
  for (const [name, media, viewport] of CASES) {
    test(`${name}: nothing essential clipped or hidden`, async () => {
      const page = await browser.newPage();
      await page.setViewportSize(viewport);
      await page.emulateMedia(media);
      await openAndSettle(page, repo);
      await goToCommit(page, ids[2]);
      await page.waitForSelector('#cd-files .cd-file');
      assert.deepEqual(await clipped(page), []);
      // Every control of the graph tools still answers the keyboard there.
      await page.focus('#keys-btn');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#keys-overlay:not([hidden])');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#keys-overlay', { state: 'hidden' });
      assert.deepEqual(page.pageErrors, []);
      await page.close();
    });
  }

  test('forced colours: the selection and added and removed lines keep marks of their own', async () => {
    const page = await browser.newPage();
    await page.emulateMedia({ forcedColors: 'active' });
    await openAndSettle(page, repo);
    // "Parse faster" rewrites a line of the parser: a removed and an added line.
    await goToCommit(page, ids[1]);
    await page.click('#cd-files .cd-file[data-path="lib/parse.c"]');
    await page.waitForSelector('#cd-diff .cd-diff-line.del');
    const looks = await page.evaluate(() => {
      const look = (node) => {
        const s = getComputedStyle(node);
        return [s.backgroundColor, s.borderLeftStyle, s.textDecorationLine, getComputedStyle(node.lastElementChild).textDecorationLine].join(' ');
      };
      const q = (s) => document.querySelector(s);
      return {
        selected: look(q('#graph-rows .graph-row.selected')),
        unselected: look(q('#graph-rows .graph-row:not(.selected):not(.wip)')),
        chosenFile: look(q('#cd-files .cd-file.selected')),
        otherFile: look(q('#cd-files .cd-file:not(.selected)')),
        add: look(q('#cd-diff .cd-diff-line.add')),
        del: look(q('#cd-diff .cd-diff-line.del')),
        ctx: look(q('#cd-diff .cd-diff-line.ctx')),
        roles: [...document.querySelectorAll('#cd-diff .cd-diff-line')].map((l) => `${l.className.slice(13)}:${l.getAttribute('role')}`),
      };
    });
    assert.notEqual(looks.selected, looks.unselected);
    assert.notEqual(looks.chosenFile, looks.otherFile);
    assert.equal(new Set([looks.add, looks.del, looks.ctx]).size, 3, JSON.stringify(looks));
    // And to a screen reader: insertions and deletions, not bare signs.
    assert.deepEqual([...new Set(looks.roles)].sort(), ['add:insertion', 'ctx:null', 'del:deletion']);
    await page.close();
  });

  test('reduced motion: the work-in-progress row jumps to the working tree at once', async () => {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 500 });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await openAndSettle(page, repo);
    await page.waitForSelector('.graph-row.wip');
    await page.evaluate(() => document.querySelector('.graph-row.wip').scrollIntoView({ block: 'end' }));
    const top = await page.evaluate(() => {
      document.querySelector('.graph-row.wip').click();
      return document.getElementById('working-tree').getBoundingClientRect().top;
    });
    assert.ok(Math.abs(top) < 1, `the card's top at ${top}`);
    await page.close();
  });
});
