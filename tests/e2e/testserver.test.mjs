// The loopback test server's contract, which the browser tests rely on.

import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startServer } from '../support/browser.mjs';
import { makeRepo } from '../support/repos.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
let server;
before(async () => (server = await startServer()));
after(() => server?.stop());

const invoke = (body, headers = {}) =>
  fetch(server.invokeUrl, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify(body) });

test('prints a loopback URL with a token and serves the assets with their headers', async () => {
  assert.match(server.url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/index\.html$/);
  const cases = [
    ['index.html', 200, 'text/html; charset=utf-8'],
    ['main.js', 200, 'text/javascript; charset=utf-8'],
    ['graph.js', 200, 'text/javascript; charset=utf-8'],
    ['viz.js', 200, 'text/javascript; charset=utf-8'],
    ['style.css', 200, 'text/css; charset=utf-8'],
    ['missing.js', 404, 'text/plain; charset=utf-8'],
    ['', 404, 'text/plain; charset=utf-8'],
    ['ui/index.html', 404, 'text/plain; charset=utf-8'],
  ];
  for (const [path, status, type] of cases) {
    const res = await fetch(server.base + path);
    assert.equal(res.status, status, path);
    assert.equal(res.headers.get('content-type'), type, path);
    assert.equal(res.headers.get('content-security-policy'), CSP, path);
  }
  assert.match(await (await fetch(server.url)).text(), /<title>Vostrel<\/title>/);
});

test('answers the dispatcher over POST /TOKEN/invoke', async () => {
  const repo = makeRepo({ commits: [{ message: 'one', files: { 'a': 'a' } }] });
  const ok = await (await invoke({ cmd: 'open_repo', args: { path: repo, limit: 1 } })).json();
  assert.equal(ok.ok.root, `${repo}/`);
  const cases = [
    [{ cmd: 'nope', args: {} }, 'Command nope not found'],
    [{ cmd: 'open_repo', args: {} }, 'invalid args `path` for command `open_repo`: command open_repo missing required key path'],
  ];
  for (const [body, err] of cases) {
    const res = await invoke(body);
    assert.equal(res.status, 200);
    assert.deepEqual(await res.json(), { err });
  }
});

test('refuses requests without the token or from a foreign origin', async () => {
  const { origin, base } = server;
  const token = base.slice(origin.length + 1, -1);
  const refused = [
    fetch(`${origin}/index.html`),
    fetch(`${origin}/${'0'.repeat(32)}/index.html`),
    fetch(`${origin}/invoke`, { method: 'POST', body: '{"cmd":"refs","args":{"path":"."}}' }),
    fetch(`${origin}/${token}x/index.html`),
    fetch(server.url, { headers: { Origin: 'http://evil.example' } }),
    invoke({ cmd: 'refs', args: { path: '.' } }, { Origin: 'http://localhost:1' }),
  ];
  for (const res of await Promise.all(refused)) assert.equal(res.status, 403, res.url);
  assert.equal((await invoke({ cmd: 'nope', args: {} }, { Origin: origin })).status, 200);
});

test("runs a page's numbered calls in call order, whichever reaches the server first", async () => {
  const repo = makeRepo({ commits: [{ message: 'one', files: { a: 'a\n' } }] });
  writeFileSync(join(repo, 'a'), 'changed\n');
  const client = `order-${process.pid}`;
  // Call 1 arrives first; it must not run before call 0, which stages the file.
  const status = invoke({ cmd: 'repo_status', args: { path: repo }, client, seq: 1 });
  await sleep(300);
  const stage = invoke({ cmd: 'stage_paths', args: { path: repo, paths: ['a'] }, client, seq: 0 });
  const [afterStage, seen] = await Promise.all([stage, status].map(async (r) => (await r).json()));
  const expected = { staged: [{ path: 'a', state: 'modified' }], unstaged: [], untracked: [], conflicted: [], clean: false, operation: null };
  assert.deepEqual(afterStage.ok, expected);
  assert.deepEqual(seen.ok, expected);

  // A call whose predecessor never comes is still answered, after a while.
  const t0 = Date.now();
  const lonely = await (await invoke({ cmd: 'repo_status', args: { path: repo }, client: `${client}-gap`, seq: 3 })).json();
  assert.deepEqual(lonely.ok, expected);
  assert.ok(Date.now() - t0 >= 1500, `answered after ${Date.now() - t0} ms`);
});
