// Driving the page and reading what it did: opening a repository and waiting
// for the open to settle, the calls the page made (logged by the stand-in
// message handler in browser.mjs), held answers, and the selected rows.

// The logged calls of `cmd` (every command when null) that reached `event`:
// 'start' when the page made the call, 'end' when its reply came back.
const logged = (page, event, cmd = null) =>
  page.evaluate(
    ([ev, c]) => window.__invokeLog.filter((e) => e.event === ev && (c === null || e.cmd === c)).map((e) => e.args ?? null),
    [event, cmd],
  );

// The commands the page called, in order of their start.
export async function commandsCalled(page) {
  return page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'start').map((e) => e.cmd));
}

// The arguments of every call of `cmd`, in order.
export const callsOf = (page, cmd) => logged(page, 'start', cmd);

async function waitLogged(page, event, cmd, count) {
  await page.waitForFunction(
    ([ev, c, n]) => window.__invokeLog.filter((e) => e.event === ev && e.cmd === c).length >= n,
    [event, cmd, count],
  );
}

// Waits until the page has made `count` calls of `cmd`.
export const waitStarted = (page, cmd, count) => waitLogged(page, 'start', cmd, count);

// Waits until `count` calls of `cmd` have been answered (or rejected).
export const waitAnswered = (page, cmd, count) => waitLogged(page, 'end', cmd, count);

// Opens `path` through the header controls and waits until the open flow has
// settled: its working-tree status (the flow's last step) answered.
export async function openAndSettle(page, path) {
  const before = (await logged(page, 'end', 'repo_status')).length;
  await page.fill('#repo-path', path);
  await page.click('#open-btn');
  await waitAnswered(page, 'repo_status', before + 1);
}

// The row indices the graph shows as selected.
export const selectedRows = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#graph-rows > .graph-row.selected')].map((r) => Number(r.dataset.row)));

// Holding command calls of the page: a held call reaches the core only when
// the test releases it. The bridge settles answers in call order, as the
// window's does, so a held call also holds the answers of every later call
// back from the page (not from the core).
//
// Installs the route once per page. hold(match) holds the next call whose
// { cmd, args } satisfies match; it answers { arrived, release }: `arrived`
// resolves with the call once the page made it, release() lets it through.
export async function invokeHolder(page) {
  const rules = [];
  await page.route('**/invoke', async (route) => {
    const call = route.request().postDataJSON();
    const i = rules.findIndex((rule) => rule.match(call));
    if (i >= 0) {
      const [rule] = rules.splice(i, 1);
      rule.arrive(call);
      await rule.released;
    }
    await route.continue();
  });
  return {
    hold(match) {
      let arrive;
      let release;
      const arrived = new Promise((r) => (arrive = r));
      const released = new Promise((r) => (release = r));
      rules.push({ match, arrive, released });
      return { arrived, release };
    },
  };
}

// Waits until `predicate` (run in the page, and it may be async, unlike
// page.waitForFunction's, which takes a promise for a truthy answer) answers
// something truthy; answers that.
export async function waitInPage(page, predicate, arg, { timeout = 30_000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const answer = await page.evaluate(predicate, arg);
    if (answer) return answer;
    if (Date.now() > end) throw new Error(`waitInPage: still false after ${timeout} ms: ${predicate}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}
