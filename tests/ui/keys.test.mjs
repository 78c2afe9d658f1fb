import assert from 'node:assert/strict';
import { test } from 'node:test';

import { KEYMAP, moveForKey } from '../../ui/keys.js';

test('each key event asks for one move, chords of the system for none', () => {
  // [event, move]
  const cases = [
    [{ key: 'ArrowDown' }, 'down'],
    [{ key: 'ArrowUp' }, 'up'],
    [{ key: 'End' }, 'last'],
    [{ key: 'p' }, 'parent'],
    [{ key: 'P', shiftKey: true }, 'secondParent'],
    [{ key: 'N', shiftKey: true }, 'newerRef'],
    [{ key: 'ArrowLeft', altKey: true }, 'back'],
    [{ key: 'ArrowRight', altKey: true }, 'forward'],
    [{ key: 'ArrowLeft' }, null],
    [{ key: 'ArrowDown', altKey: true }, null],
    [{ key: 'p', ctrlKey: true }, null],
    [{ key: 'ArrowDown', metaKey: true }, null],
    [{ key: '?' }, 'keys'],
    [{ key: 'x' }, null],
  ];
  for (const [event, move] of cases) assert.equal(moveForKey(event), move, JSON.stringify(event));
});

test('the table binds every move once and every key once', () => {
  const moves = KEYMAP.map((b) => b.move);
  assert.equal(new Set(moves).size, moves.length);
  const keys = KEYMAP.map((b) => `${b.alt ? 'alt+' : ''}${b.key}`);
  assert.equal(new Set(keys).size, keys.length);
  for (const b of KEYMAP) assert.ok(b.label.length > 0 && b.shown.length > 0, b.move);
});
