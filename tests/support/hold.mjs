// Holding command calls of the page: a held call reaches the core only when
// the test releases it, so tests can make answers arrive in any order.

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

// Waits until `count` calls of `cmd` have been answered (or rejected).
export async function waitAnswered(page, cmd, count) {
  await page.waitForFunction(
    ([c, n]) => window.__invokeLog.filter((e) => e.event === 'end' && e.cmd === c).length >= n,
    [cmd, count],
  );
}

// The arguments of every call of `cmd`, in order.
export async function callsOf(page, cmd) {
  return page.evaluate((c) => window.__invokeLog.filter((e) => e.event === 'start' && e.cmd === c).map((e) => e.args), cmd);
}

// Opens `path` through the header controls and waits for the working-tree
// status (the last step of the open flow) to have been answered.
export async function openAndSettle(page, path) {
  const before = await page.evaluate(() => window.__invokeLog.filter((e) => e.event === 'end' && e.cmd === 'repo_status').length);
  await page.fill('#repo-path', path);
  await page.click('#open-btn');
  await waitAnswered(page, 'repo_status', before + 1);
}
