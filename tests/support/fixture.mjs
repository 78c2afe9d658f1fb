// The environment of the page and window tests: where the sources and the
// build are, temporary directories, git and the real core's command line.
// Git's configuration is isolated from the machine (HOME, XDG_CONFIG_HOME,
// GIT_CONFIG_NOSYSTEM point at an empty temporary directory), and the identity
// is given per command.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.VOSTREL_BUILD_DIR ?? join(SOURCE_DIR, 'build');

export function tempDir(prefix = 'vostrel-test-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

const gitHome = tempDir('vostrel-git-home-');
process.on('exit', () => rmSync(gitHome, { recursive: true, force: true }));

export const GIT_ENV = {
  ...process.env,
  HOME: gitHome,
  XDG_CONFIG_HOME: join(gitHome, '.config'),
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_AUTHOR_NAME: 'Ada Tester',
  GIT_AUTHOR_EMAIL: 'ada@example.com',
  GIT_COMMITTER_NAME: 'Ada Tester',
  GIT_COMMITTER_EMAIL: 'ada@example.com',
};

export function git(cwd, ...args) {
  return execFileSync('git', args, { cwd, env: GIT_ENV, encoding: 'utf8' }).trim();
}

// The answer of the real core to one command, as the window would get it.
export function invokeCli(command, args) {
  try {
    const out = execFileSync(join(BUILD_DIR, 'vostrel-invoke'), [command, JSON.stringify(args)], {
      env: GIT_ENV,
      encoding: 'utf8',
    });
    return { ok: JSON.parse(out) };
  } catch (e) {
    if (e.status === 1) return { err: JSON.parse(e.stdout) };
    throw e;
  }
}
