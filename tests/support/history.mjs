// Fixture histories for the page tests, most written in one go by
// `git fast-import` (thousands of commits in well under a second): a long
// history of dated commits by given authors, a small project with several
// authors, branches, merges, remote-tracking branches and tags, and a long
// linear history.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { GIT_ENV, git, tempDir } from './fixture.mjs';

// Each commit is { time (seconds), name, email, message? }, oldest first, each
// the parent of the next, on branch `branch`; every commit changes one file
// so that the history reads like a real one.
export function importRepo(commits, { parent = tempDir(), name = 'repo', branch = 'main' } = {}) {
  const path = join(parent, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', branch);
  const parts = [];
  commits.forEach((c, i) => {
    const ident = `${c.name} <${c.email}> ${c.time} +0000`;
    const message = Buffer.from(c.message ?? `change ${i + 1}\n`);
    const content = Buffer.from(`${i + 1}\n`);
    parts.push(`commit refs/heads/${branch}\nmark :${i + 1}\nauthor ${ident}\ncommitter ${ident}\n`);
    parts.push(`data ${message.length}\n`, message, '\n');
    if (i > 0) parts.push(`from :${i}\n`);
    parts.push(`M 644 inline counter.txt\ndata ${content.length}\n`, content, '\n');
  });
  execFileSync('git', ['fast-import', '--quiet'], { cwd: path, env: GIT_ENV, input: Buffer.concat(parts.map((p) => Buffer.from(p))) });
  git(path, 'reset', '-q', '--hard');
  return path;
}

// Seconds since the epoch of noon UTC on the given day (month 0-based,
// overflowing into later years as Date.UTC does).
export const noonUtc = (year, month, day) => Date.UTC(year, month, day, 12) / 1000;

const AUTHORS = {
  ada: ['Ada Lovelace', 'ada@tidewater.dev'],
  grace: ['Grace Hopper', 'grace@tidewater.dev'],
  linus: ['Linus Nilsson', 'linus@tidewater.dev'],
  margaret: ['Margaret Hamilton', 'margaret@tidewater.dev'],
  ken: ['Ken Okafor', 'ken@tidewater.dev'],
  barbara: ['Barbara Liskov', 'barbara@tidewater.dev'],
};

// A project of 17 commits: two merged feature branches, an unmerged one, a
// release branch, tags (light and annotated) and two remotes. HEAD is `main`.
// Dates run up to about a day ago, so ages read like a live project.
export function makeProjectRepo({ parent = tempDir(), name = 'tidewater' } = {}) {
  const path = join(parent, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', 'main');
  let when = Math.floor(Date.now() / 1000) - 40 * 86400;
  const env = (who) => {
    when += 2 * 86400 + 3671;
    const [n, e] = AUTHORS[who];
    const date = `@${when} +0000`;
    return { ...GIT_ENV, GIT_AUTHOR_NAME: n, GIT_AUTHOR_EMAIL: e, GIT_COMMITTER_NAME: n, GIT_COMMITTER_EMAIL: e, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date };
  };
  const run = (who, ...args) => execFileSync('git', args, { cwd: path, env: env(who), encoding: 'utf8' });
  const commit = (who, message, files) => {
    for (const [file, content] of Object.entries(files)) {
      mkdirSync(dirname(join(path, file)), { recursive: true });
      writeFileSync(join(path, file), content);
    }
    git(path, 'add', '-A');
    run(who, 'commit', '-q', '-m', message);
  };
  const checkout = (...args) => git(path, 'checkout', '-q', ...args);
  const merge = (who, branch) => run(who, 'merge', '-q', '--no-ff', '-m', `Merge branch '${branch}'`, branch);

  commit('ada', 'Project skeleton, README and licence', { 'README.md': '# tidewater\n', 'LICENSE': 'MIT\n' });
  commit('ada', 'Parse station forecasts from the open data feed', { 'src/forecast.rs': 'pub fn parse() {}\n' });
  run('ada', 'tag', '-a', 'v0.1.0', '-m', 'First preview');
  checkout('-b', 'feature/radar');
  commit('grace', 'Radar: fetch tiles from the local cache', { 'src/radar/tiles.rs': 'fn fetch() {}\n' });
  commit('grace', 'Radar: draw the precipitation layer', { 'src/radar/layer.rs': 'fn draw() {}\n' });
  checkout('main');
  commit('linus', 'Fix rounding of wind speeds below 1 km/h', { 'src/forecast.rs': 'pub fn parse() { round() }\n' });
  checkout('-b', 'fix/timezone');
  commit('margaret', 'Parse UTC offsets like +05:45 in station data', { 'src/time.rs': 'fn offset() {}\n' });
  checkout('main');
  merge('linus', 'fix/timezone');
  checkout('feature/radar');
  commit('grace', 'Radar: legend and colour scale', { 'src/radar/legend.rs': 'fn legend() {}\n' });
  checkout('main');
  commit('ken', 'Document the configuration file', { 'docs/config.md': '# Configuration\n' });
  merge('ada', 'feature/radar');
  run('ada', 'tag', 'v0.2.0');
  git(path, 'branch', 'release/0.2');
  checkout('-b', 'feature/alerts');
  commit('barbara', 'Alerts: model severe-weather warnings', { 'src/alerts.rs': 'struct Alert;\n' });
  checkout('main');
  commit('ada', 'Speed up station lookup with a sorted index', { 'src/stations.rs': 'fn lookup() {}\n' });
  const behind = git(path, 'rev-parse', 'HEAD');
  commit('ken', 'Show feels-like temperature in the daily view', { 'src/daily.rs': 'fn feels_like() {}\n' });
  commit('margaret', 'Release notes for 0.2.1', { 'CHANGES.md': '## 0.2.1\n' });
  git(path, 'branch', 'next');

  git(path, 'update-ref', 'refs/remotes/origin/main', behind);
  git(path, 'update-ref', 'refs/remotes/origin/feature/radar', git(path, 'rev-parse', 'feature/radar'));
  git(path, 'update-ref', 'refs/remotes/upstream/main', git(path, 'rev-parse', 'v0.2.0'));
  return path;
}

// `count` commits on main, each with one changed file, made by fast-import.
export function makeLongRepo(count, { parent = tempDir(), name = 'long' } = {}) {
  const path = join(parent, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', 'main');
  const chunks = [];
  for (let i = 1; i <= count; i++) {
    const body = `line ${i}\n`;
    const message = `Commit number ${i}\n`;
    chunks.push(
      `commit refs/heads/main\nmark :${i}\ncommitter Ada Tester <ada@example.com> ${1600000000 + i * 60} +0000\n`,
      `data ${Buffer.byteLength(message)}\n${message}`,
      i > 1 ? `from :${i - 1}\n` : '',
      `M 100644 inline file.txt\ndata ${Buffer.byteLength(body)}\n${body}\n`,
    );
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: path, env: GIT_ENV, input: chunks.join('') });
  git(path, 'reset', '-q', '--hard', 'main');
  return path;
}

// A wide history: `branches` long-lived topic branches worked on at once
// beside main, each merged into main now and then and carrying on after,
// interleaved by date as in a busy project, so that the lane layout needs
// about `branches` + 1 lanes. Deterministic for a given seed; written by
// fast-import. Branch tips are `topic/NN`; HEAD is main.
export function makeWideRepo({ commits, branches, parent = tempDir(), name = 'wide', seed = 7 }) {
  const path = join(parent, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', 'main');
  let state = seed >>> 0;
  // mulberry32: a small seeded generator, so the shape never changes.
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const names = ['Ada Lovelace', 'Grace Hopper', 'Linus Nilsson', 'Margaret Hamilton', 'Ken Okafor', 'Barbara Liskov',
    'Edsger Wybe Dijkstra', 'Frances Allen', 'Donald Ervin Knuth', 'Radia Perlman'];
  const parts = [];
  let mark = 0;
  let when = 1_600_000_000;
  const commit = (ref, parents, message) => {
    mark += 1;
    when += 300 + Math.floor(random() * 600);
    const n = names[Math.floor(random() * names.length)];
    const who = `${n} <${n.split(' ')[0].toLowerCase()}@example.com> ${when} +0000`;
    const data = `change ${mark}\n`;
    parts.push(`commit ${ref}\nmark :${mark}\nauthor ${who}\ncommitter ${who}\n`);
    parts.push(`data ${Buffer.byteLength(message)}\n${message}\n`);
    if (parents.length) parts.push(`from :${parents[0]}\n${parents.slice(1).map((p) => `merge :${p}\n`).join('')}`);
    parts.push(`M 644 inline src/module${mark % 97}.txt\ndata ${data.length}\n${data}\n`);
    return mark;
  };
  const topic = (k) => `topic/${String(k).padStart(2, '0')}`;
  let main = commit('refs/heads/main', [], 'Initial layout of the project');
  const tips = [];
  for (let k = 0; k < branches; k++) tips.push(commit(`refs/heads/${topic(k)}`, [main], `Start ${topic(k)}`));
  while (mark < commits) {
    const r = random();
    const k = Math.floor(random() * branches);
    if (r < 0.1) {
      main = commit('refs/heads/main', [main, tips[k]], `Merge branch '${topic(k)}'`);
    } else if (r < 0.25) {
      main = commit('refs/heads/main', [main], `Mainline fix number ${mark + 1}`);
    } else {
      tips[k] = commit(`refs/heads/${topic(k)}`, [tips[k]], `Work on ${topic(k)}: step ${mark + 1}`);
    }
  }
  execFileSync('git', ['fast-import', '--quiet'], { cwd: path, env: GIT_ENV, input: parts.join(''), maxBuffer: 1 << 30 });
  git(path, 'reset', '-q', '--hard', 'main');
  return path;
}
