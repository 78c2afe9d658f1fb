// Scenario for vostrel-window-probe (bench/suites/window_scroll.py): opens the
// repository through the header controls, then scrolls the graph step by step
// and measures what each step costs the web process: the view's scroll
// handler, and the rendering of the frame after it (style, layout, paint),
// timed from that frame's animation callback to a message that can run only
// once the frame is done. A second pass scrolls once per frame, as a fling
// does, and records the intervals between frames.
(async () => {
  const report = {};
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const afterFrameWork = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(null);
    });
  try {
    await openProbeRepo();
    await sleep(500);
    const viewport = $('graph-viewport');
    viewport.scrollIntoView({ block: 'start' });
    report.sub = $('graph-sub').textContent;
    report.lanes = $('graph-rails').getAttribute('width');
    await sleep(300);

    let handlerStart = 0;
    let handler = 0;
    viewport.addEventListener('scroll', () => (handlerStart = performance.now()), { capture: true });
    viewport.addEventListener('scroll', () => (handler = performance.now() - handlerStart));
    const step = 283;
    const limit = Math.min(viewport.scrollHeight - viewport.clientHeight, step * 120);
    report.steps = [];
    for (let top = step; top <= limit; top += step) {
      await sleep(20);
      await frame();
      viewport.scrollTop = top;
      // The scroll event is handled in the next frame, before its callbacks.
      const t0 = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      const t1 = await afterFrameWork();
      report.steps.push({ handler, render: t1 - t0 });
    }

    viewport.scrollTop = 0;
    await sleep(300);
    report.intervals = [];
    let last = await new Promise((r) => requestAnimationFrame(r));
    for (let top = step; top <= limit; top += step) {
      viewport.scrollTop = top;
      const now = await new Promise((r) => requestAnimationFrame(r));
      report.intervals.push(now - last);
      last = now;
    }
  } catch (e) {
    report.error = String(e && e.message ? e.message : e);
  }
  await window.__VOSTREL__.invoke('__probe_report', report);
})();
