// The bridge's user script (src/shell/bridge.js), run in node as the window
// runs it, against a stand-in WebKit message handler whose replies the test
// releases in any order: answers settle in call order, errors arrive as bare
// strings, pushed answers are taken only with the document's key, and the
// bridge object cannot be replaced.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { webcrypto } from 'node:crypto';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const SOURCE = readFileSync(new URL('../../src/shell/bridge.js', import.meta.url), 'utf8');
const DELIVER = '__vostrelDeliver';

// A window with a handler that records every message and replies only when
// the test says so.
function load({ folderPicker = true, handler = true } = {}) {
  const messages = [];
  const context = { crypto: { getRandomValues: (a) => webcrypto.getRandomValues(a) } };
  context.window = context;
  if (handler) {
    context.webkit = {
      messageHandlers: {
        vostrel: {
          postMessage(message) {
            let reply;
            const promise = new Promise((resolve, reject) => (reply = { resolve, reject }));
            messages.push({ message, reply });
            return promise;
          },
        },
      },
    };
  }
  vm.createContext(context);
  vm.runInContext(`${SOURCE}(${JSON.stringify({ folderPicker, deliverName: DELIVER })});`, context);
  return { window: context, messages };
}

const tick = () => new Promise((r) => setImmediate(r));

describe('bridge script', () => {
  test('answers settle in call order whatever order the replies come in', async () => {
    const { window, messages } = load();
    const order = [];
    const a = window.__VOSTREL__.invoke('refs', { path: '/a' }).then((v) => order.push(['a', v]));
    const b = window.__VOSTREL__.invoke('repo_status', { path: '/b' }).then((v) => order.push(['b', v]));
    const c = window.__VOSTREL__.invoke('open_repo').catch((e) => order.push(['c', e]));
    assert.deepEqual(messages.map((m) => [m.message.kind, m.message.cmd, JSON.stringify(m.message.args)]), [
      ['invoke', 'refs', '{"path":"/a"}'],
      ['invoke', 'repo_status', '{"path":"/b"}'],
      ['invoke', 'open_repo', '{}'],
    ]);
    messages[2].reply.resolve('{"err":"Command open_repo failed"}');
    messages[1].reply.resolve('{"ok":{"clean":true}}');
    await tick();
    assert.deepEqual(order, [], 'nothing settles before the first call');
    messages[0].reply.resolve('{"ok":[1,2]}');
    await Promise.all([a, b, c]);
    assert.deepEqual(JSON.parse(JSON.stringify(order)), [
      ['a', [1, 2]],
      ['b', { clean: true }],
      ['c', 'Command open_repo failed'],
    ]);
  });

  test('failures reject with a bare string, and a failed call does not hold the next', async () => {
    const { window, messages } = load();
    const cases = [
      [(r) => r.resolve('{"err":"no such <repo>"}'), 'no such <repo>'],
      [(r) => r.reject(new Error('handler went away')), 'handler went away'],
      [(r) => r.reject('plain'), 'plain'],
      [(r) => r.resolve(undefined), 'the bridge gave no answer'],
      [(r) => r.resolve('{"pushed":9}'), 'the answer could not be read'],
    ];
    const calls = cases.map(() => window.__VOSTREL__.invoke('refs', {}).then(() => 'resolved', (e) => e));
    const last = window.__VOSTREL__.invoke('refs', {});
    cases.forEach(([release], i) => release(messages[i].reply));
    messages[cases.length].reply.resolve('{"ok":"after"}');
    assert.deepEqual(await Promise.all(calls), cases.map(([, want]) => want));
    assert.equal(await last, 'after');
  });

  test('a pushed answer is joined from its pieces, and only the holder of the key can push', async () => {
    const { window, messages } = load();
    const call = window.__VOSTREL__.invoke('open_repo', { path: '/big' });
    const { key } = messages[0].message;
    assert.match(key, /^[0-9a-f]{32}$/);
    const deliver = window[DELIVER];
    const envelope = JSON.stringify({ ok: { commits: ['é', 'x'.repeat(1000)] } });
    assert.equal(deliver('0'.repeat(32), 4, '{"ok":"forged"}'), false, 'another key');
    assert.equal(deliver(key, '4', envelope), false, 'a number that is no number');
    assert.equal(deliver(key, 4, envelope.slice(0, 10)), true);
    assert.equal(deliver(key, 4, envelope.slice(10)), true);
    messages[0].reply.resolve('{"pushed":4}');
    assert.deepEqual(JSON.parse(JSON.stringify(await call)), { commits: ['é', 'x'.repeat(1000)] });
    // Taken once: the same number again is no answer.
    const again = window.__VOSTREL__.invoke('open_repo', {});
    messages[1].reply.resolve('{"pushed":4}');
    await assert.rejects(again, (e) => e === 'the answer could not be read');
  });

  test('the bridge and the delivery function cannot be replaced; dialog only with the folder picker', async () => {
    const { window, messages } = load();
    const bridge = window.__VOSTREL__;
    assert.ok(Object.isFrozen(bridge) && Object.isFrozen(bridge.dialog));
    for (const name of ['__VOSTREL__', DELIVER]) {
      const d = Object.getOwnPropertyDescriptor(window, name);
      assert.deepEqual([d.writable, d.configurable, d.enumerable], [false, false, false], name);
    }
    assert.throws(() => (window.__VOSTREL__ = { invoke: () => 'stolen' }), TypeError);
    assert.throws(() => Object.defineProperty(window, DELIVER, { value: () => true }), TypeError);
    assert.equal(window.__VOSTREL__, bridge);
    const picked = bridge.dialog.open({ directory: true });
    assert.deepEqual(JSON.parse(JSON.stringify(messages[0].message.options)), { directory: true });
    assert.equal(messages[0].message.kind, 'dialog.open');
    messages[0].reply.resolve('{"ok":"/home/ada/repo"}');
    assert.equal(await picked, '/home/ada/repo');

    assert.deepEqual(Object.keys(load({ folderPicker: false }).window.__VOSTREL__), ['invoke']);
    assert.equal(load({ handler: false }).window.__VOSTREL__, undefined, 'no handler, no bridge');
  });
});
