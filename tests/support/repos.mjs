// Fixture repositories for the page and window tests, every one written by
// `git fast-import` in one go (a hundred thousand commits in seconds, where a
// `git commit` per commit would take many minutes) into a temporary directory
// and checked out. A history is a `FastImport` stream; `buildRepo` imports it.
// The histories the tests share are the short functions below it.

import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { GIT_ENV, git, tempDir } from './fixture.mjs';

// Who wrote a commit or a tag: { name, email, time (seconds, UTC) }.
const identity = ({ name, email, time }) => `${name} <${email}> ${time} +0000`;

// fast-import reads a path to the end of the line unless it starts with a quote.
const quotePath = (path) =>
  /^"|\n/.test(path) ? `"${path.replace(/[\\"]/g, '\\$&').replace(/\n/g, '\\n')}"` : path;

// One fast-import stream. Commits get marks 1, 2, 3… in the order written and
// answer their mark; a commit without `from` continues its branch, as in
// fast-import. Contents are strings (UTF-8) or Buffers, written as given.
export class FastImport {
  #chunks = [];
  #text = '';
  #tips = new Map();
  // Commits written so far, which is also the last mark.
  size = 0;

  #data(content) {
    if (typeof content === 'string') {
      this.#text += `data ${Buffer.byteLength(content)}\n${content}\n`;
    } else {
      this.#chunks.push(Buffer.from(`${this.#text}data ${content.length}\n`), content);
      this.#text = '\n';
    }
  }

  // A commit on `branch` by `who` (author and committer), changing `files`
  // ({ path: content }) from its first parent; `merge` names further parents.
  commit(branch, { who, message, files = {}, from, merge = [] }) {
    const mark = ++this.size;
    const ref = `refs/heads/${branch}`;
    this.#text += `commit ${ref}\nmark :${mark}\nauthor ${identity(who)}\ncommitter ${identity(who)}\n`;
    this.#data(message);
    if (from) this.#text += `from :${from}\n`;
    for (const parent of merge) this.#text += `merge :${parent}\n`;
    for (const [path, content] of Object.entries(files)) {
      this.#text += `M 100644 inline ${quotePath(path)}\n`;
      this.#data(content);
    }
    this.#tips.set(ref, mark);
    return mark;
  }

  // The last commit on `branch` so far.
  tip(branch) {
    return this.#tips.get(`refs/heads/${branch}`);
  }

  // Points any ref (a branch, a lightweight tag, a remote-tracking branch) at a commit.
  ref(ref, mark) {
    this.#text += `reset ${ref}\nfrom :${mark}\n\n`;
    this.#tips.set(ref, mark);
  }

  // An annotated tag, refs/tags/`name`.
  tag(name, mark, { who, message }) {
    this.#text += `tag ${name}\nfrom :${mark}\ntagger ${identity(who)}\n`;
    this.#data(message);
  }

  bytes() {
    return Buffer.concat([...this.#chunks, Buffer.from(this.#text)]);
  }
}

// A repository at `parent`/`name` whose HEAD is `branch`, holding the history
// `stream` with HEAD's commit checked out. Answers its path.
export function buildRepo(stream, { parent = tempDir(), name = 'repo', branch = 'main' } = {}) {
  const path = join(parent, name);
  mkdirSync(path, { recursive: true });
  git(path, 'init', '-q', '-b', branch);
  if (stream.size === 0) return path;
  // Without the padding glibc gives memory back after nearly every object
  // fast-import frees, and a long import takes twenty times as long.
  const env = { ...GIT_ENV, MALLOC_TOP_PAD_: String(64 << 20) };
  execFileSync('git', ['fast-import', '--quiet'], { cwd: path, env, input: stream.bytes(), maxBuffer: 1 << 30 });
  git(path, 'reset', '-q', '--hard');
  return path;
}

// Seconds since the epoch of noon UTC on the given day (month 0-based,
// overflowing into later years as Date.UTC does).
export const noonUtc = (year, month, day) => Date.UTC(year, month, day, 12) / 1000;

const TESTER = { name: GIT_ENV.GIT_AUTHOR_NAME, email: GIT_ENV.GIT_AUTHOR_EMAIL };

// A message as `git commit -m` stores it: trailing blanks and surrounding and
// repeated empty lines dropped, one newline at the end.
const cleanMessage = (message) =>
  `${message.split('\n').map((line) => line.trimEnd()).join('\n').replace(/\n{3,}/g, '\n\n').replace(/^\n+|\n+$/g, '')}\n`;

// A small repository on branch `branch` with the given commits, each
// { message, files: { path: content } }, by the tester, dated one day apart
// from 1700000000; tests go on staging and committing in its working tree.
export function makeRepo({ parent, name = 'repo', branch = 'main', commits = [] } = {}) {
  const stream = new FastImport();
  commits.forEach(({ message, files }, i) =>
    stream.commit(branch, { who: { ...TESTER, time: 1700000000 + i * 86400 }, message: cleanMessage(message), files }));
  return buildRepo(stream, { parent, name, branch });
}

// Each commit is { time, name, email, message? }, oldest first, each the
// parent of the next, on branch `branch`; every commit changes one file so
// that the history reads like a real one.
export function makeDatedRepo(commits, { parent, name = 'repo', branch = 'main' } = {}) {
  const stream = new FastImport();
  commits.forEach((who, i) =>
    stream.commit(branch, { who, message: who.message ?? `change ${i + 1}\n`, files: { 'counter.txt': `${i + 1}\n` } }));
  return buildRepo(stream, { parent, name, branch });
}

const AUTHORS = {
  ada: ['Ada Lovelace', 'ada@tidewater.dev'],
  grace: ['Grace Hopper', 'grace@tidewater.dev'],
  linus: ['Linus Nilsson', 'linus@tidewater.dev'],
  margaret: ['Margaret Hamilton', 'margaret@tidewater.dev'],
  ken: ['Ken Okafor', 'ken@tidewater.dev'],
  barbara: ['Barbara Liskov', 'barbara@tidewater.dev'],
};

// A project of 14 commits: two merged feature branches, an unmerged one, a
// release branch, tags (light and annotated) and two remotes' branches. HEAD
// is `main`. Dates run up to about a day ago, so ages read like a live project.
export function makeProjectRepo({ parent, name = 'tidewater' } = {}) {
  const stream = new FastImport();
  let when = Math.floor(Date.now() / 1000) - 40 * 86400;
  // Every commit, merge and tag comes one step of two days and an hour later.
  const by = (who) => {
    when += 2 * 86400 + 3671;
    return { name: AUTHORS[who][0], email: AUTHORS[who][1], time: when };
  };
  // What each branch changed, for the merge that takes it into main.
  const changed = {};
  const commit = (branch, who, message, files, from) => {
    Object.assign((changed[branch] ??= {}), files);
    return stream.commit(branch, { who: by(who), message: `${message}\n`, files, from });
  };
  const merge = (who, branch) =>
    stream.commit('main', { who: by(who), message: `Merge branch '${branch}'\n`, files: changed[branch], merge: [stream.tip(branch)] });

  commit('main', 'ada', 'Project skeleton, README and licence', { 'README.md': '# tidewater\n', 'LICENSE': 'MIT\n' });
  const preview = commit('main', 'ada', 'Parse station forecasts from the open data feed', { 'src/forecast.rs': 'pub fn parse() {}\n' });
  stream.tag('v0.1.0', preview, { who: by('ada'), message: 'First preview\n' });
  commit('feature/radar', 'grace', 'Radar: fetch tiles from the local cache', { 'src/radar/tiles.rs': 'fn fetch() {}\n' }, preview);
  commit('feature/radar', 'grace', 'Radar: draw the precipitation layer', { 'src/radar/layer.rs': 'fn draw() {}\n' });
  const fix = commit('main', 'linus', 'Fix rounding of wind speeds below 1 km/h', { 'src/forecast.rs': 'pub fn parse() { round() }\n' });
  commit('fix/timezone', 'margaret', 'Parse UTC offsets like +05:45 in station data', { 'src/time.rs': 'fn offset() {}\n' }, fix);
  merge('linus', 'fix/timezone');
  commit('feature/radar', 'grace', 'Radar: legend and colour scale', { 'src/radar/legend.rs': 'fn legend() {}\n' });
  commit('main', 'ken', 'Document the configuration file', { 'docs/config.md': '# Configuration\n' });
  const release = merge('ada', 'feature/radar');
  by('ada'); // tagging v0.2.0 takes its step too
  stream.ref('refs/tags/v0.2.0', release);
  stream.ref('refs/heads/release/0.2', release);
  commit('feature/alerts', 'barbara', 'Alerts: model severe-weather warnings', { 'src/alerts.rs': 'struct Alert;\n' }, release);
  const behind = commit('main', 'ada', 'Speed up station lookup with a sorted index', { 'src/stations.rs': 'fn lookup() {}\n' });
  commit('main', 'ken', 'Show feels-like temperature in the daily view', { 'src/daily.rs': 'fn feels_like() {}\n' });
  commit('main', 'margaret', 'Release notes for 0.2.1', { 'CHANGES.md': '## 0.2.1\n' });
  stream.ref('refs/heads/next', stream.tip('main'));

  stream.ref('refs/remotes/origin/main', behind);
  stream.ref('refs/remotes/origin/feature/radar', stream.tip('feature/radar'));
  stream.ref('refs/remotes/upstream/main', release);
  return buildRepo(stream, { parent, name });
}

// `count` commits on main by the tester a minute apart, each with one changed file.
export function makeLongRepo(count, { parent, name = 'long' } = {}) {
  const stream = new FastImport();
  for (let i = 1; i <= count; i++) {
    const who = { ...TESTER, time: 1600000000 + i * 60 };
    stream.commit('main', { who, message: `Commit number ${i}\n`, files: { 'file.txt': `line ${i}\n` } });
  }
  return buildRepo(stream, { parent, name });
}

// A long history for commands that take a while: `commits` commits on main
// (a merge of a one-commit side branch every 50) by 37 developers, each
// touching one of 100 files; `messageBytes` pads every message with a body.
export function makeLongHistory({ parent = tempDir('vostrel-long-'), commits, messageBytes = 0 }) {
  const stream = new FastImport();
  const filler = 'x'.repeat(messageBytes);
  const commit = (branch, message, from, merge) => {
    const mark = stream.size + 1;
    const who = { name: `Dev ${mark % 37}`, email: `dev${mark % 37}@example.com`, time: 1_500_000_000 + mark * 600 };
    const text = filler ? `${message}\n\n${filler}\n` : message;
    return stream.commit(branch, { who, message: text, files: { [`src/file${mark % 100}.txt`]: `line ${mark}\n` }, from, merge });
  };
  let tip = 0;
  for (let i = 0; i < commits; ++i) {
    if (tip && i % 50 === 0) {
      const side = commit('side', `Side work ${i}`, tip);
      tip = commit('main', `Merge side work ${i}`, tip, [side]);
      ++i;
    } else {
      tip = commit('main', `Change ${i}`);
    }
  }
  return buildRepo(stream, { parent, name: 'long-history' });
}

// A wide history: `branches` long-lived topic branches worked on at once
// beside main, each merged into main now and then and carrying on after,
// interleaved by date as in a busy project, so that the lane layout needs
// about `branches` + 1 lanes. Deterministic for a given seed. Branch tips are
// `topic/NN`; HEAD is main.
export function makeWideRepo({ commits, branches, parent, name = 'wide', seed = 7 }) {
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
  const stream = new FastImport();
  let when = 1_600_000_000;
  const commit = (branch, message, from, merge) => {
    const mark = stream.size + 1;
    when += 300 + Math.floor(random() * 600);
    const n = names[Math.floor(random() * names.length)];
    const who = { name: n, email: `${n.split(' ')[0].toLowerCase()}@example.com`, time: when };
    return stream.commit(branch, { who, message, files: { [`src/module${mark % 97}.txt`]: `change ${mark}\n` }, from, merge });
  };
  const topic = (k) => `topic/${String(k).padStart(2, '0')}`;
  let main = commit('main', 'Initial layout of the project');
  const tips = [];
  for (let k = 0; k < branches; k++) tips.push(commit(topic(k), `Start ${topic(k)}`, main));
  while (stream.size < commits) {
    const r = random();
    const k = Math.floor(random() * branches);
    if (r < 0.1) {
      main = commit('main', `Merge branch '${topic(k)}'`, main, [tips[k]]);
    } else if (r < 0.25) {
      main = commit('main', `Mainline fix number ${stream.size + 1}`, main);
    } else {
      tips[k] = commit(topic(k), `Work on ${topic(k)}: step ${stream.size + 1}`, tips[k]);
    }
  }
  return buildRepo(stream, { parent, name });
}

// A small project whose files travel: a parser written, edited, moved into
// lib/ and edited again by different people on different days; an executable
// script, a binary image, a log past 1 MiB, a symbolic link, a submodule, a
// file whose name is markup, a file without a final newline, and a file deleted and added again.
// Made with git's own commands, which fast-import's inline files cannot say
// (modes, links, submodules). Answers { path, ids }: ids newest first.
export function makeFilesRepo({ parent = tempDir('vostrel-files-'), name = 'files' } = {}) {
  const path = join(parent, name);
  mkdirSync(path);
  const run = (args, env = {}) => execFileSync('git', args, { cwd: path, env: { ...GIT_ENV, ...env }, encoding: 'utf8' }).trim();
  run(['init', '-q', '-b', 'main']);
  const write = (file, content) => {
    mkdirSync(join(path, file, '..'), { recursive: true });
    writeFileSync(join(path, file), content);
  };
  const day = 1_700_000_000;
  const commit = (message, who, n, { stage = true } = {}) => {
    const [authorName, email] = who;
    const date = `@${day + n * 86400} +0000`;
    if (stage) run(['add', '-A']);
    run(['commit', '-q', '-m', message], {
      GIT_AUTHOR_NAME: authorName, GIT_AUTHOR_EMAIL: email, GIT_AUTHOR_DATE: date, GIT_COMMITTER_DATE: date,
    });
  };
  const parser = (edits) =>
    Array.from({ length: 12 }, (_, i) => edits[i + 1] ?? `parse line ${i + 1}`).join('\n') + '\n';
  write('src/parse.c', parser({}));
  write('README.md', '# files\n');
  write('bin/run.sh', '#!/bin/sh\necho run\n');
  chmodSync(join(path, 'bin/run.sh'), 0o755);
  write('docs/logo.png', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3, 0, 0, 0, 13]));
  write('notes.txt', 'first note\nlast line without newline');
  // Past the 1 MiB a file's text is cut at.
  write('logs/big.log', Array.from({ length: 20000 }, (_, i) => `log line ${String(i).padStart(5, '0')} ${'.'.repeat(48)}\n`).join(''));
  commit('Add the parser', ['Ada Lovelace', 'ada@example.com'], 0);
  write('src/parse.c', parser({ 3: 'handle empty input', 4: 'return early' }));
  rmSync(join(path, 'notes.txt'));
  commit('Handle empty input', ['Grace Hopper', 'grace@example.com'], 10);
  mkdirSync(join(path, 'lib'));
  run(['mv', 'src/parse.c', 'lib/parse.c']);
  // Moved and, at its end, edited in the same commit.
  write('lib/parse.c', parser({ 3: 'handle empty input', 4: 'return early', 12: 'end of the parser' }));
  commit('Move the parser into lib', ['Ken Okafor', 'ken@example.com'], 20);
  write('lib/parse.c', parser({ 3: 'handle empty input', 4: 'return early', 9: 'parse faster', 10: 'parse much faster', 12: 'end of the parser' }));
  write('notes.txt', 'a note again\n');
  symlinkSync('lib/parse.c', join(path, 'latest'));
  write('<img src=x onerror=alert(1)>.txt', '<i>not markup</i>\n');
  commit('Parse faster', ['Barbara Liskov', 'barbara@example.com'], 30);
  const sub = run(['rev-parse', 'HEAD']);
  run(['update-index', '--add', '--cacheinfo', `160000,${sub},vendor/lib`]);
  // The submodule has no folder in the work tree: staging everything would drop it.
  commit('Vendor the library', ['Ada Lovelace', 'ada@example.com'], 40, { stage: false });
  // An empty folder is how a submodule not checked out looks.
  mkdirSync(join(path, 'vendor', 'lib'), { recursive: true });
  const ids = run(['rev-list', 'HEAD']).split('\n');
  return { path, ids };
}
