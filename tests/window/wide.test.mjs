// A wide history (a hundred topic branches at once) in the real WebKitGTK
// window: every row in view keeps its id, author and age and room for its
// summary beside the lanes, every node lies inside the gutter, and a click on
// a row's text selects it. Its screenshot is docs/wide-history.png
// (VOSTREL_UPDATE_SCREENSHOT=1 refreshes it).

import assert from 'node:assert/strict';
import { copyFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, tempDir } from '../support/fixture.mjs';
import { makeWideRepo } from '../support/repos.mjs';
import { runProbe } from '../support/window.mjs';

test('a history with far more lanes than fit stays readable and clickable', async () => {
  const repo = makeWideRepo({ commits: 2400, branches: 100, parent: tempDir('vostrel-window-') });
  const screenshot = join(BUILD_DIR, 'wide-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/wide.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);

  assert.match(report.sub, /^[\d,]+ commits shown · \d+ of \d+ lanes folded at the right edge$/);
  assert.ok(report.viewportWidth - report.railsWidth >= 500, `${report.viewportWidth - report.railsWidth} px for the text`);
  assert.ok(report.rows.length >= 15, `${report.rows.length} rows in view`);
  for (const r of report.rows) {
    assert.ok(r.metaInside, `row ${r.i}: id, author and age inside the row`);
    assert.ok(r.authorWidth > 20, `row ${r.i}: author shown`);
    assert.ok(r.front >= 190, `row ${r.i}: ${r.front} px of badges and summary`);
    assert.ok(r.cx !== null && r.cx > 0 && r.cx < report.railsWidth, `row ${r.i}: node inside the gutter`);
  }
  assert.deepEqual(report.selected, [report.clicked]);
  assert.equal(report.detailSummary, report.rowSummary);
  if (process.env.VOSTREL_UPDATE_SCREENSHOT === '1') copyFileSync(screenshot, join(SOURCE_DIR, 'docs/wide-history.png'));
});
