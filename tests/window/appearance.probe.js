// Scenario for vostrel-window-probe: watches the page's background while the
// desktop's appearance changes under it, and reports every distinct colour
// seen, in order, with whether the page then matched a dark scheme. Stops
// once it has seen dark turn light, or after 15 seconds.
(async () => {
  const report = { seen: [] };
  try {
    for (let i = 0; i < 300 && !document.getElementById('status')?.textContent; ++i) await sleep(25);
    for (let i = 0; i < 300; ++i) {
      const background = getComputedStyle(document.body).backgroundColor;
      if (report.seen.at(-1)?.background !== background) {
        report.seen.push({ background, dark: matchMedia('(prefers-color-scheme: dark)').matches });
      }
      const [before, now] = report.seen.slice(-2);
      if (before?.dark && now && !now.dark) break;
      await sleep(50);
    }
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
