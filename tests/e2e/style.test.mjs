// The stylesheet in Chromium: the colours that carry the design in both
// colour schemes, the fonts, and the workspace layout at the breakpoints with
// nothing clipped sideways. Screenshots land in <build>/screenshots/.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startBrowser } from '../support/browser.mjs';
import { BUILD_DIR, tempDir } from '../support/fixture.mjs';
import { makeDatedRepo, noonUtc } from '../support/repos.mjs';

const SHOTS = join(BUILD_DIR, 'screenshots');
const ACCENT = 'rgb(79, 124, 255)';
// The accent as text, deepened (light) or lightened (dark) to AA's 4.5:1.
const ACCENT_TEXT = ['rgb(47, 85, 201)', 'rgb(138, 168, 255)'];
const TAG = 'rgb(214, 184, 60)';

let browser;
let page;
let repo;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  browser = await startBrowser();
  page = await browser.newPage();
  // A root path with no break opportunity, a history over several weeks by
  // a few authors, and uncommitted work so that the working-tree card shows.
  const parent = join(tempDir(), 'a-repository-folder-whose-name-is-far-too-long-to-fit-on-one-narrow-line-anywhere-at-all');
  mkdirSync(parent);
  const names = ['Ada Lovelace', 'Grace Hopper', 'Edsger Dijkstra', 'Barbara Liskov'];
  repo = makeDatedRepo(
    Array.from({ length: 90 }, (_, i) => ({
      time: noonUtc(2026, 0, 1 + Math.floor((i * i) / 180)) + (i % 5) * 3600,
      name: names[(i * 7) % 4],
      email: `${names[(i * 7) % 4].split(' ')[0].toLowerCase()}@example.com`,
      message: `Change number ${i + 1} with a summary long enough to need an ellipsis in a narrow row\n`,
    })),
    { parent },
  );
  writeFileSync(join(repo, 'counter.txt'), 'changed\n');
  writeFileSync(join(repo, 'new file.txt'), 'new\n');
  await page.fill('#repo-path', repo);
  await page.click('#open-btn');
  await page.waitForFunction(() => !document.getElementById('repo-view').hidden);
  await page.waitForFunction(() => window.__invokeLog.filter((e) => e.event === 'end').length >= 3);
});
after(() => browser?.close());

// Elements of every panel, built as their views build them, so that the
// stylesheet's rules can be read off whatever the views draw at the moment.
async function sampleStyles() {
  return page.evaluate(() => {
    const host = document.createElement('div');
    host.id = 'style-sample';
    document.querySelector('main').append(host);
    const build = (chain) => {
      let parent = host;
      for (const [tag, cls] of chain) {
        const node = tag === 'rect' || tag === 'text' || tag === 'line' || tag === 'svg'
          ? document.createElementNS('http://www.w3.org/2000/svg', tag)
          : document.createElement(tag);
        if (cls) node.setAttribute('class', cls);
        node.append(document.createTextNode(tag === 'svg' ? '' : 'x'));
        parent.append(node);
        parent = node;
      }
      return parent;
    };
    const read = ([chain, property, pseudo]) => getComputedStyle(build(chain), pseudo ?? null)[property];
    const samples = {
      body: [[['div', '']], 'color'],
      hint: [[['p', 'hint']], 'color'],
      error: [[['p', 'error']], 'color'],
      cardBackground: [[['section', 'viz-card']], 'backgroundColor'],
      cardBorder: [[['section', 'viz-card']], 'borderTopColor'],
      statBackground: [[['div', 'stats'], ['div', 'stat']], 'backgroundColor'],
      statLabel: [[['div', 'stat'], ['div', 'stat-label']], 'color'],
      chartBar: [[['svg', 'chart'], ['rect', 'bar']], 'fill'],
      chartAxis: [[['svg', 'chart'], ['line', 'axis']], 'stroke'],
      chartTick: [[['svg', 'chart'], ['text', 'tick']], 'fill'],
      barTrack: [[['div', 'bar-track']], 'backgroundColor'],
      barFill: [[['div', 'bar-track'], ['div', 'bar-fill']], 'backgroundColor'],
      graphViewport: [[['div', 'graph-viewport']], 'backgroundColor'],
      graphRowSelected: [[['div', 'graph-row selected']], 'backgroundColor'],
      graphRowWip: [[['div', 'graph-row wip']], 'color'],
      badge: [[['span', 'g-badge']], 'backgroundColor'],
      badgeHead: [[['span', 'g-badge head']], 'color'],
      badgeWipStyle: [[['div', 'graph-row wip'], ['span', 'g-badge wip']], 'fontStyle'],
      refActive: [[['div', 'ref-row active']], 'backgroundColor'],
      branchDot: [[['div', 'ref-row branch']], 'backgroundColor', '::before'],
      headBranchRing: [[['div', 'ref-row branch active']], 'boxShadow', '::before'],
      remoteDot: [[['div', 'ref-row remote']], 'backgroundColor', '::before'],
      tagDot: [[['div', 'ref-row tag']], 'backgroundColor', '::before'],
      fileSelected: [[['div', 'cd-file selected']], 'backgroundColor'],
      added: [[['span', 'cd-file-status added']], 'color'],
      deleted: [[['span', 'cd-file-status deleted']], 'color'],
      modified: [[['span', 'cd-file-status modified']], 'color'],
      renamed: [[['span', 'cd-file-status renamed']], 'color'],
      copied: [[['span', 'cd-file-status copied']], 'color'],
      typechange: [[['span', 'cd-file-status typechange']], 'color'],
      statAdd: [[['span', 'cd-file-stat add']], 'color'],
      statDel: [[['span', 'cd-file-stat del']], 'color'],
      hunkHeader: [[['div', 'cd-hunk-header']], 'backgroundColor'],
      addLine: [[['div', 'cd-diff-line add']], 'backgroundColor'],
      addText: [[['div', 'cd-diff-line add'], ['span', 'cd-diff-content']], 'color'],
      addOrigin: [[['div', 'cd-diff-line add'], ['span', 'cd-diff-origin']], 'color'],
      delLine: [[['div', 'cd-diff-line del']], 'backgroundColor'],
      delText: [[['div', 'cd-diff-line del'], ['span', 'cd-diff-content']], 'color'],
      ctxOrigin: [[['div', 'cd-diff-line ctx'], ['span', 'cd-diff-origin']], 'color'],
      commitBody: [[['pre', 'cd-body']], 'backgroundColor'],
      wtRow: [[['div', 'wt-row']], 'backgroundColor'],
      header: [[['header', '']], 'backgroundColor'],
    };
    const out = Object.fromEntries(Object.entries(samples).map(([k, s]) => [k, read(s)]));
    host.remove();
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    Object.assign(out, {
      page: css('body', 'backgroundColor'),
      text: css('body', 'color'),
      pathBox: css('#repo-path', 'backgroundColor'),
      openButton: css('#open-btn', 'backgroundColor'),
      openButtonText: css('#open-btn', 'color'),
      browseButton: css('#browse-btn', 'backgroundColor'),
      browseButtonText: css('#browse-btn', 'color'),
      selectedTab: css('.tab[aria-selected="true"]', 'borderBottomColor'),
      selectedTabText: css('.tab[aria-selected="true"]', 'color'),
      otherTab: css('.tab[aria-selected="false"]', 'color'),
    });
    return out;
  });
}

const PAIRS = {
  // key: [light, dark]; a single value is the same in both.
  page: ['rgb(250, 250, 250)', 'rgb(22, 22, 22)'],
  text: ['rgb(26, 26, 26)', 'rgb(232, 232, 232)'],
  body: ['rgb(26, 26, 26)', 'rgb(232, 232, 232)'],
  hint: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  error: ['rgb(179, 38, 30)', 'rgb(255, 122, 112)'],
  header: ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
  pathBox: ['rgb(250, 250, 250)', 'rgb(22, 22, 22)'],
  // A deeper accent under white text, for AA's contrast.
  openButton: 'rgb(53, 99, 233)',
  openButtonText: 'rgb(255, 255, 255)',
  browseButton: ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
  browseButtonText: ['rgb(26, 26, 26)', 'rgb(232, 232, 232)'],
  selectedTab: ACCENT,
  selectedTabText: ['rgb(26, 26, 26)', 'rgb(232, 232, 232)'],
  otherTab: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  cardBackground: ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
  cardBorder: ['rgb(226, 226, 226)', 'rgb(51, 51, 51)'],
  statBackground: ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
  statLabel: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  chartBar: ACCENT,
  chartAxis: ['rgb(226, 226, 226)', 'rgb(51, 51, 51)'],
  chartTick: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  barTrack: ['rgb(238, 238, 238)', 'rgb(42, 42, 42)'],
  barFill: ACCENT,
  graphViewport: ['rgb(250, 250, 250)', 'rgb(22, 22, 22)'],
  graphRowSelected: ['rgb(228, 235, 255)', 'rgb(34, 48, 92)'],
  graphRowWip: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  badge: ['rgb(255, 255, 255)', 'rgb(31, 31, 31)'],
  badgeHead: ACCENT_TEXT,
  badgeWipStyle: 'normal',
  refActive: ['rgb(228, 235, 255)', 'rgb(34, 48, 92)'],
  branchDot: ACCENT,
  headBranchRing: ['rgb(201, 215, 255) 0px 0px 0px 2px', 'rgb(47, 63, 117) 0px 0px 0px 2px'],
  remoteDot: 'rgba(0, 0, 0, 0)',
  tagDot: TAG,
  fileSelected: ['rgb(228, 235, 255)', 'rgb(34, 48, 92)'],
  added: ['rgb(17, 99, 41)', 'rgb(74, 222, 128)'],
  deleted: ['rgb(179, 38, 30)', 'rgb(255, 122, 112)'],
  modified: ACCENT_TEXT,
  renamed: ['rgb(138, 92, 0)', 'rgb(224, 178, 91)'],
  copied: ['rgb(138, 92, 0)', 'rgb(224, 178, 91)'],
  typechange: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  statAdd: ['rgb(17, 99, 41)', 'rgb(74, 222, 128)'],
  statDel: ['rgb(179, 38, 30)', 'rgb(255, 122, 112)'],
  hunkHeader: ['rgb(238, 242, 255)', 'rgb(32, 40, 64)'],
  addLine: ['rgb(230, 255, 237)', 'rgb(17, 51, 34)'],
  addText: ['rgb(26, 127, 55)', 'rgb(110, 232, 154)'],
  addOrigin: ['rgb(26, 127, 55)', 'rgb(110, 232, 154)'],
  delLine: ['rgb(255, 238, 240)', 'rgb(58, 20, 20)'],
  delText: ['rgb(179, 38, 30)', 'rgb(255, 143, 134)'],
  ctxOrigin: ['rgb(102, 102, 102)', 'rgb(154, 154, 154)'],
  commitBody: ['rgb(250, 250, 250)', 'rgb(22, 22, 22)'],
  wtRow: ['rgb(250, 250, 250)', 'rgb(22, 22, 22)'],
};

describe('colours', () => {
  test('the root declares both schemes', async () => {
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'light dark');
  });

  for (const [index, scheme] of ['light', 'dark'].entries()) {
    test(`${scheme}: every colour of the design`, async () => {
      await page.emulateMedia({ colorScheme: scheme });
      const got = await sampleStyles();
      const want = Object.fromEntries(Object.entries(PAIRS).map(([k, v]) => [k, Array.isArray(v) ? v[index] : v]));
      assert.deepEqual(got, want);
      await page.click('#tab-graph-btn');
      await page.screenshot({ path: join(SHOTS, `style-graph-${scheme}.png`) });
      await page.click('#tab-insights-btn');
      await page.screenshot({ path: join(SHOTS, `style-insights-${scheme}.png`) });
      await page.click('#tab-graph-btn');
    });
  }

  test('a change of scheme recolours the open page without a reload', async () => {
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => (window.__sameDocument = true));
    const light = await sampleStyles();
    await page.emulateMedia({ colorScheme: 'dark' });
    const dark = await sampleStyles();
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    assert.notEqual(light.page, dark.page);
    assert.notEqual(light.cardBackground, dark.cardBackground);
    for (const k of ['openButton', 'chartBar', 'branchDot', 'tagDot']) assert.equal(light[k], dark[k], k);
    await page.emulateMedia({ colorScheme: 'light' });
  });
});

test('type: the system font at 14px/1.5, the system monospace for ids and diffs', async () => {
  const got = await page.evaluate(() => {
    const host = document.querySelector('main');
    const make = (cls) => {
      const n = document.createElement('div');
      n.className = cls;
      host.append(n);
      const s = getComputedStyle(n);
      const v = [s.fontFamily, s.fontSize];
      n.remove();
      return v;
    };
    const body = getComputedStyle(document.body);
    return {
      body: [body.fontFamily, body.fontSize, body.lineHeight],
      id: make('cd-id'),
      hunk: make('cd-hunk-header'),
      lines: make('cd-hunk-body'),
    };
  });
  assert.deepEqual(got, {
    body: ['system-ui, sans-serif', '14px', '21px'],
    id: ['ui-monospace, monospace', '14px'],
    hunk: ['ui-monospace, monospace', '11px'],
    lines: ['ui-monospace, monospace', '11.5px'],
  });
});

test('hidden panels and groups take no space, whatever display a rule gives them', async () => {
  const got = await page.evaluate(() => {
    const shown = document.getElementById('tab-insights').hidden;
    const group = document.querySelector('.wt-group[hidden]');
    const box = document.querySelector('.graph-workspace');
    box.hidden = true;
    const workspace = [getComputedStyle(box).display, box.getBoundingClientRect().height];
    box.hidden = false;
    return {
      insightsHidden: shown,
      insights: getComputedStyle(document.getElementById('tab-insights')).display,
      group: group ? [getComputedStyle(group).display, group.getBoundingClientRect().height] : null,
      workspace,
    };
  });
  assert.deepEqual(got, { insightsHidden: true, insights: 'none', group: ['none', 0], workspace: ['none', 0] });
});

test('a narrow graph row: the summary gives way with an ellipsis, badges and meta keep their width, nothing wraps', async () => {
  const measure = (width) =>
    page.evaluate((w) => {
      const box = document.createElement('div');
      box.style.cssText = `position: relative; width: ${w}px; height: 28px`;
      const row = document.createElement('div');
      row.className = 'graph-row';
      row.style.cssText = 'top: 0; height: 28px';
      for (const [cls, text] of [['g-badge head', 'HEAD'], ['g-badge', 'feature/rework'], ['g-summary', 'A summary that is much longer than the row can hold'], ['g-meta', '0123456789 · Ada · 3 days ago']]) {
        const s = document.createElement('span');
        s.className = cls;
        s.textContent = text;
        row.append(s);
      }
      box.append(row);
      document.querySelector('main').append(box);
      const [head, badge, summary, meta] = [...row.children];
      const out = {
        head: head.getBoundingClientRect().width,
        badge: badge.getBoundingClientRect().width,
        meta: meta.getBoundingClientRect().width,
        summary: summary.getBoundingClientRect().width,
        summaryClipped: summary.scrollWidth > summary.clientWidth,
        ellipsis: getComputedStyle(summary).textOverflow,
        rowHeight: row.getBoundingClientRect().height,
        rowClips: getComputedStyle(row).overflow,
        metaTop: meta.getBoundingClientRect().top - row.getBoundingClientRect().top,
        headTop: head.getBoundingClientRect().top - row.getBoundingClientRect().top,
      };
      box.remove();
      return out;
    }, width);
  const wide = await measure(1200);
  const narrow = await measure(480);
  const tiny = await measure(120);
  assert.equal(wide.summaryClipped, false);
  assert.equal(narrow.summaryClipped, true);
  assert.equal(narrow.ellipsis, 'ellipsis');
  assert.ok(narrow.summary < wide.summary && narrow.summary > 0);
  for (const k of ['head', 'badge', 'meta']) {
    assert.equal(narrow[k], wide[k], `${k} keeps its width`);
    assert.equal(tiny[k], wide[k], `${k} keeps its width when even it does not fit`);
  }
  assert.equal(tiny.summary, 0);
  for (const m of [wide, narrow, tiny]) {
    assert.equal(m.rowHeight, 28);
    assert.equal(m.rowClips, 'hidden');
    assert.ok(Math.abs(m.metaTop - m.headTop) < 2, 'one line');
  }
});

describe('layout', () => {
  // Everything outside a scrolling or clipping box lies within the viewport.
  const overflow = () =>
    page.evaluate(() => {
      const clippedByAncestor = (n) => {
        for (let p = n.parentElement; p && p !== document.body; p = p.parentElement) {
          if (getComputedStyle(p).overflowX !== 'visible') return true;
        }
        return false;
      };
      const out = [];
      for (const n of document.body.querySelectorAll('*')) {
        const r = n.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (clippedByAncestor(n)) continue;
        if (r.left < -0.5 || r.right > innerWidth + 0.5) out.push(`${n.tagName}#${n.id}.${n.className}: ${r.left}..${r.right}`);
      }
      return { scrollWidth: document.documentElement.scrollWidth, innerWidth, out };
    });

  const boxes = () =>
    page.evaluate(() => {
      const rect = (sel) => {
        const r = document.querySelector(sel).getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
      };
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        ws: rect('.graph-workspace'),
        sb: rect('#refs-sidebar'),
        gs: rect('#graph-section'),
        cd: rect('#commit-detail'),
        cdMax: cs('#commit-detail').maxHeight,
        sbMax: cs('#refs-sidebar').maxHeight,
        chart: document.querySelector('#timeline svg.chart')?.getBoundingClientRect().width ?? null,
        chartWrap: document.querySelector('#timeline .chart-wrap')?.getBoundingClientRect().width ?? null,
        h2Lines: Math.round(document.querySelector('#repo-meta h2').getBoundingClientRect().height / 22.5),
      };
    });

  const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1, `${what}: ${a} vs ${b}`);

  const widths = [
    {
      width: 1280,
      check(b) {
        near(b.sb.top, b.gs.top, 'sidebar and graph share a row');
        near(b.cd.top, b.gs.top, 'the detail panel shares it too');
        near(b.sb.width, 190, 'sidebar width');
        assert.ok(b.gs.left > b.sb.right && b.cd.left > b.gs.right, 'sidebar, graph, detail from left to right');
        assert.equal(b.cdMax, '508px');
      },
    },
    {
      width: 1000,
      check(b) {
        near(b.sb.top, b.gs.top, 'sidebar and graph share a row');
        near(b.sb.width, 190, 'sidebar width');
        assert.ok(b.cd.top >= b.gs.bottom, 'the detail panel wraps below');
        near(b.cd.width, b.ws.width, 'the detail panel has the full row');
        assert.equal(b.cdMax, '360px');
      },
    },
    {
      width: 700,
      check(b) {
        near(b.sb.width, b.ws.width, 'the sidebar spans the width');
        assert.ok(b.gs.top >= b.sb.bottom, 'the graph stands below the sidebar');
        near(b.gs.width, b.ws.width, 'the graph spans the width');
        near(b.cd.width, b.ws.width, 'the detail panel spans the width');
        assert.equal(b.sbMax, '220px');
      },
    },
  ];

  for (const { width, check } of widths) {
    test(`at ${width} pixels wide: the breakpoint's arrangement, nothing clipped sideways`, async () => {
      await page.setViewportSize({ width, height: 840 });
      await page.click('#tab-graph-btn');
      const b = await boxes();
      check(b);
      assert.ok(b.h2Lines >= 1);
      const o = await overflow();
      assert.ok(o.scrollWidth <= o.innerWidth, `page scrolls sideways: ${o.scrollWidth} > ${o.innerWidth}`);
      assert.deepEqual(o.out, []);
      await page.screenshot({ path: join(SHOTS, `style-layout-${width}.png`), fullPage: true });

      await page.click('#tab-insights-btn');
      const i = await boxes();
      near(i.chart, i.chartWrap, 'the chart scales to its card');
      const oi = await overflow();
      assert.ok(oi.scrollWidth <= oi.innerWidth);
      assert.deepEqual(oi.out, []);
      await page.click('#tab-graph-btn');
    });
  }

  after(() => page.setViewportSize({ width: 1280, height: 840 }));
});

test('no page errors', () => assert.deepEqual(page.pageErrors, []));
