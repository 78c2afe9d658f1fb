// Scenario for vostrel-window-probe: the colours the real WebKit page
// computes under whatever appearance the probe was started with, before and
// after opening the repository (left on the Insights tab for the screenshot).
(async () => {
  const colour = (node, property) => getComputedStyle(node)[property];
  const report = {};
  try {
    await until('the page module', () => $('status') && $('status').textContent !== '');
    report.lightDarkSupported = CSS.supports('color', 'light-dark(#000, #fff)');
    report.colorScheme = colour(document.documentElement, 'colorScheme');
    report.prefersDark = matchMedia('(prefers-color-scheme: dark)').matches;
    report.body = { background: colour(document.body, 'backgroundColor'), color: colour(document.body, 'color') };

    $('repo-path').value = window.__PROBE__.repo;
    $('open-btn').click();
    await until('the repository', () => !$('repo-view').hidden && $('timeline').querySelector('rect.bar'));
    $('tab-insights-btn').click();
    await sleep(200);
    report.prefersDarkAtEnd = matchMedia('(prefers-color-scheme: dark)').matches;
    report.shown = {
      body: colour(document.body, 'backgroundColor'),
      header: colour(document.querySelector('header'), 'backgroundColor'),
      card: colour($('timeline'), 'backgroundColor'),
      border: colour($('timeline'), 'borderTopColor'),
      bar: colour(document.querySelector('#timeline rect.bar'), 'fill'),
      tick: colour(document.querySelector('#timeline text.tick'), 'fill'),
      track: colour(document.querySelector('#authors .bar-track'), 'backgroundColor'),
      openButton: colour($('open-btn'), 'backgroundColor'),
    };
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
