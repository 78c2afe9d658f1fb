// Scenario for vostrel-window-probe: lines of a working-tree change. The
// card's unstaged src/forecast.rs shows its diff; the last hunk's "Stage
// hunk" stages it; the pane, drawn again with what is left, takes the focus
// and the first changed line is chosen by keyboard. It ends there for the
// screenshot.
(async () => {
  const report = {};
  const key = (k, extra = {}) =>
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra }));
  const ranges = () => [...document.querySelectorAll('#cd-diff .cd-hunk-range')].map((h) => h.textContent);
  try {
    await openProbeRepo();
    await until('the card', () => document.querySelector('#wt-unstaged .wt-row[data-path="src/forecast.rs"]'));
    document.querySelector('#wt-unstaged .wt-row[data-path="src/forecast.rs"] .wt-path').click();
    await until('the diff with its hunks', () => document.querySelector('#cd-diff .cd-hunk-action'));
    report.hunks = ranges();
    report.tools = [...document.querySelectorAll('#cd-diff .cd-hunk-header')[0].querySelectorAll('button')].map((b) => b.textContent);
    const last = [...document.querySelectorAll('#cd-diff .cd-hunk-header')].at(-1);
    last.querySelector('button[data-action="stage"]').click();
    await until('staged', () => document.querySelector('#wt-staged .wt-row[data-path="src/forecast.rs"]'));
    await until('what is left drawn', () => ranges().length === report.hunks.length - 1 && document.querySelector('#cd-diff .cd-hunk-action'));
    report.left = ranges().length;
    $('cd-diff').focus();
    key('ArrowDown');
    key(' ');
    report.chosen = {
      keys: [...document.querySelectorAll('#cd-diff .cd-diff-line.chosen')].map((l) => l.dataset.key),
      bar: document.querySelector('#cd-lines-bar .cd-lines-count')?.textContent,
    };
    $('graph-section').scrollIntoView({ block: 'start' });
    await sleep(200);
    report.visible = $('cd-diff').getBoundingClientRect().height > 100;
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
