// Repository content is inert: the content-security policy stops inline
// script, and repository strings only ever reach the page as text.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { join } from 'node:path';

import { startBrowser } from '../support/browser.mjs';
import { git, tempDir } from '../support/fixture.mjs';
import { makeRepo } from '../support/repos.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(() => browser?.close());

test('an inline script put into the served document does not run under the policy', async () => {
  const page = await browser.context.newPage();
  const injected = '<script>window.__inlineRan = true</script><img src="data:," onerror="window.__handlerRan = true">' +
    '<img src="data:x" onload="window.__handlerRan = true">';
  const serve = async (route, { keepPolicy }) => {
    const response = await route.fetch();
    const headers = response.headers();
    assert.equal(headers['content-security-policy'], "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    if (!keepPolicy) delete headers['content-security-policy'];
    const body = (await response.text()).replace('<body>', `<body>${injected}`);
    await route.fulfill({ response, headers, body });
  };

  // Control: the same document without the policy runs the injected script,
  // so the check below can fail.
  await page.route('**/index.html', (route) => serve(route, { keepPolicy: false }));
  await page.goto(browser.server.url);
  await page.waitForFunction(() => document.getElementById('status')?.textContent !== '');
  assert.equal(await page.evaluate(() => window.__inlineRan), true);

  await page.unrouteAll();
  await page.route('**/index.html', (route) => serve(route, { keepPolicy: true }));
  await page.goto(browser.server.url);
  await page.waitForFunction(() => document.getElementById('status')?.textContent !== '');
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
  assert.equal(await page.evaluate(() => window.__handlerRan), undefined);
  // The page's own module still runs.
  assert.equal(await page.locator('#status').textContent(), 'Open a local repository to see its history.');
});

test('markup in a path, a branch name and a commit message is shown as text', async () => {
  const page = await browser.newPage();
  const dirName = '<img src=x onerror="window.__pwned=1">&amp;';
  const branch = '<svg/onload=window.__pwned=2>';
  const repo = makeRepo({
    parent: tempDir(),
    name: dirName,
    branch,
    commits: [{ message: '<script>window.__pwned=3</script> <b>bold</b>\n\n<img src=x onerror=window.__pwned=4>', files: { 'x.txt': 'x' } }],
  });
  assert.equal(git(repo, 'symbolic-ref', '--short', 'HEAD'), branch);

  await page.fill('#repo-path', repo);
  await page.click('#open-btn');
  await page.waitForFunction(() => !document.getElementById('repo-view').hidden);
  await page.waitForFunction(() => window.__invokeLog.filter((e) => e.event === 'end').length >= 3);
  assert.equal(await page.locator('#repo-meta h2').textContent(), `${repo}/`);
  assert.equal(await page.locator('#repo-meta .stat:first-child .stat-value').textContent(), branch);

  // A failing open whose error text embeds the markup path.
  const missing = join(repo, '<b>missing</b>');
  await page.fill('#repo-path', missing);
  await page.click('#open-btn');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Could not open repository: '));
  assert.ok((await page.locator('#status').textContent()).includes('<b>missing</b>'));

  assert.equal(await page.locator('main img, main svg:not(#graph-rails, .chart), main b, main script').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});
