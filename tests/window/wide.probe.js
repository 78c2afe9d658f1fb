// Scenario for vostrel-window-probe: a history with far more lanes than the
// graph card can hold, in the real WebKitGTK window. Reports, for the rows in
// view after a scroll, what a user can read of each (its meta line inside the
// row, the room for badges and summary, its node inside the lane gutter), then
// clicks one row's summary and leaves it selected for the screenshot.
(async () => {
  const report = {};
  try {
    await openProbeRepo();
    const viewport = $('graph-viewport');
    viewport.scrollTop = 14000;
    await sleep(300);
    const rails = $('graph-rails');
    report.sub = $('graph-sub').textContent;
    report.viewportWidth = viewport.clientWidth;
    report.railsWidth = Number(rails.getAttribute('width'));
    const vr = viewport.getBoundingClientRect();
    const circles = new Map([...rails.querySelectorAll('circle')].map((c) => [Number(c.getAttribute('cy')), Number(c.getAttribute('cx'))]));
    report.rows = [];
    for (const r of document.querySelectorAll('#graph-rows > .graph-row')) {
      const rr = r.getBoundingClientRect();
      if (rr.bottom <= vr.top || rr.top >= vr.bottom) continue;
      const meta = r.querySelector('.g-meta').getBoundingClientRect();
      const i = Number(r.dataset.row);
      report.rows.push({
        i,
        metaInside: meta.left >= rr.left && meta.right <= Math.min(rr.right, vr.left + viewport.clientLeft + viewport.clientWidth) + 0.5,
        authorWidth: r.querySelector('.g-author').getBoundingClientRect().width,
        front: [...r.querySelectorAll('.g-badge, .g-summary')].reduce((w, n) => w + n.getBoundingClientRect().width, 0),
        cx: circles.get(i * 28 + 14) ?? null,
      });
    }
    const target = report.rows[Math.floor(report.rows.length / 2)].i;
    document.querySelector(`.graph-row[data-row="${target}"] .g-summary`).click();
    await until('the details', () => !$('cd-body').hidden && document.querySelector('#cd-meta .cd-summary'));
    report.clicked = target;
    report.selected = [...document.querySelectorAll('#graph-rows > .graph-row.selected')].map((r) => Number(r.dataset.row));
    report.detailSummary = document.querySelector('#cd-meta .cd-summary').textContent;
    report.rowSummary = document.querySelector(`.graph-row[data-row="${target}"] .g-summary`).textContent;
    // The screenshot shows the graph card with the details beside it.
    document.querySelector('.graph-workspace').scrollIntoView({ block: 'start' });
    await sleep(300);
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
