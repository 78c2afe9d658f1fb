// Lines of a working-tree change in the real window: a file's unstaged
// change shown from the card, one hunk staged through the window's bridge,
// and a line chosen from the keyboard in WebKitGTK.
import assert from 'node:assert/strict';
import { copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { BUILD_DIR, SOURCE_DIR, git, tempDir } from '../support/fixture.mjs';
import { makeProjectRepo } from '../support/repos.mjs';
import { runProbe } from '../support/window.mjs';

const FORECAST = [
  'use crate::stations::Station;',
  'use crate::time::Hour;',
  '',
  '/// One hour of a station\'s forecast.',
  'pub struct Reading {',
  '    pub hour: Hour,',
  '    pub temperature: f32,',
  '    pub rain: f32,',
  '}',
  '',
  'pub fn parse(station: &Station, text: &str) -> Vec<Reading> {',
  '    let mut out = Vec::new();',
  '    for line in text.lines() {',
  '        let fields: Vec<&str> = line.split(\',\').collect();',
  '        if fields.len() < 3 {',
  '            continue;',
  '        }',
  '        out.push(Reading {',
  '            hour: Hour::parse(fields[0]),',
  '            temperature: fields[1].parse().unwrap_or(0.0),',
  '            rain: fields[2].parse().unwrap_or(0.0),',
  '        });',
  '    }',
  '    station.adjust(&mut out);',
  '    out',
  '}',
  '',
  'pub fn round(value: f32) -> f32 {',
  '    (value * 10.0).round() / 10.0',
  '}',
];

test('a hunk staged from the diff, and a line chosen by keyboard, in the real window', async () => {
  const repo = makeProjectRepo({ parent: tempDir('vostrel-window-') });
  const file = join(repo, 'src/forecast.rs');
  writeFileSync(file, `${FORECAST.join('\n')}\n`);
  git(repo, 'add', 'src/forecast.rs');
  git(repo, 'commit', '-qm', 'Forecast readings from station text');
  const edited = FORECAST.slice();
  edited.splice(8, 0, '    pub wind: f32,');
  edited[15] = '        if fields.len() < 4 {';
  edited[28] = 'pub fn round(value: f32, places: i32) -> f32 {';
  edited[29] = '    let scale = 10f32.powi(places);';
  edited.splice(30, 0, '    (value * scale).round() / scale');
  writeFileSync(file, `${edited.join('\n')}\n`);
  writeFileSync(join(repo, 'README.md'), 'Tidewater: forecasts, radar and stations.\n');
  writeFileSync(join(repo, 'src/radar/cache.rs'), 'pub struct Cache;\n');
  const before = git(repo, 'diff', '--no-color', '-U3', '--', 'src/forecast.rs');

  const screenshot = join(BUILD_DIR, 'worktree-screenshot.png');
  const report = await runProbe({ scenario: join(SOURCE_DIR, 'tests/window/worktree.probe.js'), repo, screenshot });
  assert.equal(report.error, undefined, report.error);
  // The hunks as git cuts them, each with its own actions.
  const headers = before.split('\n').filter((l) => l.startsWith('@@')).map((l) => l.replace(/ @@.*$/, ' @@'));
  assert.deepEqual(report.hunks.map((h) => h.replace(/ @@.*$/, ' @@')), headers);
  assert.deepEqual(report.tools, ['Stage hunk', 'Discard hunk']);
  // The last hunk staged: the index has the new round() and nothing else.
  const staged = git(repo, 'diff', '--cached', '--no-color', '--', 'src/forecast.rs');
  assert.match(staged, /\+pub fn round\(value: f32, places: i32\)/);
  assert.doesNotMatch(staged, /wind/);
  assert.equal(report.left, headers.length - 1);
  assert.deepEqual(report.chosen, { keys: ['+9'], bar: '1 line chosen' });
  assert.equal(report.visible, true);
  if (process.env.VOSTREL_UPDATE_SCREENSHOT === '1') copyFileSync(screenshot, join(SOURCE_DIR, 'docs/hunks.png'));
});
