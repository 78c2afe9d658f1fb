#!/usr/bin/env python3
"""Stage, unstage and commit on a scratch clone of a real repository.

Clones SOURCE (default: this project's own repository) into a temporary
directory, changes its working tree in every way the working-tree panel
shows, and drives stage_paths, unstage_paths and commit through
build/vostrel-invoke. After every step repo_status must agree with
`git status --porcelain=v2 -uall --no-renames`; at the end `git fsck --full
--strict` must be clean and the new commit must sit on the branch with the
old tip as its only parent. Exit status 0 when every check holds.

Run: python3 bench/checks/worktree_check.py [SOURCE]
"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

INVOKE = str(benchlib.INVOKE)
STATES = {"A": "new", "M": "modified", "D": "deleted", "T": "typechange"}


class Checker:
    def __init__(self, repo, env):
        self.repo, self.env, self.failures = repo, env, 0

    def git(self, *args):
        return subprocess.run(["git", *args], cwd=self.repo, env=self.env, check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout.decode()

    def invoke(self, command, args):
        p = subprocess.run([INVOKE, command, json.dumps({"path": self.repo, **args})], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        answer = json.loads(p.stdout)
        if p.returncode != 0:
            self.check(False, f"{command} failed: {answer}")
        return answer

    def check(self, ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            self.failures += 1

    def git_lists(self):
        lists = {"staged": [], "unstaged": [], "untracked": [], "conflicted": []}
        out = self.git("status", "--porcelain=v2", "-uall", "--no-renames", "-z")
        for rec in filter(None, out.split("\0")):
            if rec[0] == "?":
                lists["untracked"].append([rec[2:], "new"])
            elif rec[0] == "u":
                lists["conflicted"].append([rec.split(" ", 10)[10], "conflicted"])
            elif rec[0] == "1":
                path = rec.split(" ", 8)[8]
                if rec[2] != ".":
                    lists["staged"].append([path, STATES[rec[2]]])
                if rec[3] != ".":
                    lists["unstaged"].append([path, STATES[rec[3]]])
        return {k: sorted(v) for k, v in lists.items()}

    def agree(self, status, step):
        ours = {k: sorted([e["path"], e["state"]] for e in status[k])
                for k in ("staged", "unstaged", "untracked", "conflicted")}
        theirs = self.git_lists()
        counts = ", ".join(f"{k} {len(v)}" for k, v in ours.items())
        self.check(ours == theirs, f"{step}: repo_status agrees with git status ({counts})")
        if ours != theirs:
            print("  ours: ", json.dumps(ours))
            print("  git:  ", json.dumps(theirs))
        self.check(status["clean"] == (sum(map(len, ours.values())) == 0), f"{step}: clean matches the lists")


def write(repo, rel, text, mode="w"):
    path = os.path.join(repo, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else str(benchlib.ROOT)
    with tempfile.TemporaryDirectory(prefix="vostrel-check-") as tmp:
        home = os.path.join(tmp, "home")
        os.makedirs(home)
        env = dict(benchlib.ENV, HOME=home, XDG_CONFIG_HOME=home)
        repo = os.path.join(tmp, "clone")
        subprocess.run(["git", "clone", "-q", "--no-hardlinks", source, repo], env=env, check=True)
        c = Checker(repo, env)
        c.git("config", "user.name", "Scratch Check")
        c.git("config", "user.email", "check@example.com")
        tracked = [p for p in c.git("ls-files", "-z").split("\0") if p and os.path.isfile(os.path.join(repo, p))
                   and not os.path.islink(os.path.join(repo, p))]
        old_tip = c.git("rev-parse", "HEAD").strip()
        branch = c.git("symbolic-ref", "-q", "--short", "HEAD").strip()
        print(f"clone of {source}: {len(tracked)} tracked files, branch {branch}, tip {old_tip}")

        c.agree(c.invoke("repo_status", {}), "fresh clone")

        # Every kind of change the panel shows.
        edited, removed, kept_on_disk = tracked[0], tracked[1], tracked[2]
        write(repo, edited, "\nscratch edit\n", "a")
        os.remove(os.path.join(repo, removed))
        write(repo, "scratch/new file.txt", "new\n")
        write(repo, "scratch/deep/er/one.txt", "one\n")
        write(repo, "a*", "pattern name\n")
        write(repo, "ab", "looks like a match\n")
        c.git("rm", "-q", "--cached", "--", kept_on_disk)
        c.agree(c.invoke("repo_status", {}), "after edits")

        paths = [edited, removed, "scratch/new file.txt", "scratch/deep/er/one.txt", "a*", "ab"]
        c.agree(c.invoke("stage_paths", {"paths": paths}), "stage_paths of six paths")

        status = c.invoke("unstage_paths", {"paths": ["a*"]})
        c.agree(status, "unstage_paths of 'a*'")
        staged = {e["path"] for e in status["staged"]}
        c.check("a*" not in staged and "ab" in staged, "unstaging 'a*' left 'ab' staged")

        status = c.invoke("unstage_paths", {"paths": [edited]})
        c.agree(status, "unstage_paths of an edited file")
        c.check(open(os.path.join(repo, edited)).read().endswith("scratch edit\n"),
                "the working-tree edit survived unstaging")

        c.agree(c.invoke("stage_paths", {"paths": [edited, "a*"]}), "stage_paths again")
        refused = subprocess.run([INVOKE, "stage_paths", json.dumps({"path": repo, "paths": ["ab", "../x"]})],
                                 env=env, stdout=subprocess.PIPE)
        c.check(refused.returncode == 1 and json.loads(refused.stdout) ==
                "refusing to stage a path containing '..': ../x", "'..' refused")

        new_id = c.invoke("commit", {"message": "\n  Scratch commit from the working-tree check\n\n"})
        c.check(c.git("rev-parse", "HEAD").strip() == new_id, f"commit {new_id} is HEAD")
        c.check(c.git("rev-parse", branch).strip() == new_id, f"branch {branch} moved to it")
        c.check(c.git("log", "-1", "--format=%P", new_id).strip() == old_tip, "its only parent is the old tip")
        c.check(c.git("log", "-1", "--format=%B", new_id) == "Scratch commit from the working-tree check\n",
                "message trimmed")
        status = c.invoke("repo_status", {})
        c.agree(status, "after commit")
        c.check(status["staged"] == [], "nothing staged after commit")
        refused = subprocess.run([INVOKE, "commit", json.dumps({"path": repo, "message": "again"})],
                                 env=env, stdout=subprocess.PIPE)
        c.check(json.loads(refused.stdout) == "nothing staged to commit", "a second commit is refused")

        fsck = subprocess.run(["git", "fsck", "--full", "--strict", "--no-dangling"], cwd=repo, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        c.check(fsck.returncode == 0 and fsck.stdout.strip() == b"", "git fsck --full --strict is clean")
        if fsck.stdout.strip():
            print(fsck.stdout.decode(errors="replace"))

        print("all checks passed" if c.failures == 0 else f"{c.failures} check(s) failed")
        return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
