// Repositories with many commits, written in one go by `git fast-import`
// (thousands of commits in well under a second). Each commit is
// { time (seconds), name, email, message? }, oldest first, each the parent of
// the next, on branch `branch`; every commit changes one file so that the
// history reads like a real one.

import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import { GIT_ENV, git, tempDir } from './fixture.mjs';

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
