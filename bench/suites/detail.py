#!/usr/bin/env python3
"""Benchmarks of commit_detail and diff_file against the git command line.

Generates its repositories into bench/cache/detail-*/ (once), then times each
command in one process over repeated calls (build/vostrel-repeat, as the
window keeps one process) against the same number of git processes:
`git diff-tree -r -M -C --numstat PARENT COMMIT` for commit_detail and
`git diff -U3 PARENT COMMIT -- FILE` for diff_file. Writes medians, peak
memory and ratios to bench/results/detail.md.

Run: python3 bench/suites/detail.py [--runs N]   (after building build/)
"""

import argparse
import os
import random
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
from benchlib import git, rev_parse  # noqa: E402

GENERATOR_VERSION = 3  # bump to regenerate the repositories


# ---------------------------------------------------------------- repositories
# Each builder gets its repository's own seeded random source and writes the
# commits; make_repo imports them.

class Commits:
    """The commits of one repository as a fast-import stream, each a minute
    after the last, all by one author."""

    def __init__(self):
        self.chunks = []
        self.mark = 0
        self.when = 1700000000

    def commit(self, branch, message, changes, parents=(), deletes=()):
        """changes: {path: bytes}; parents: marks or refs (first is 'from')."""
        self.mark += 1
        self.when += 60
        ident = f"Bench <bench@example.com> {self.when} +0000"
        self.chunks.append(benchlib.commit_command(f"refs/heads/{branch}", message, ident, author=ident,
                                                   mark=self.mark, parents=parents, changes=changes.items(),
                                                   deletes=deletes))
        return ":%d" % self.mark

    def base_and_change(self, files, message, changes, deletes=()):
        """A base commit of `files` and one commit of `changes` on it."""
        head = self.commit("main", "base", files)
        self.commit("main", message, changes, parents=[head], deletes=deletes)


def text_file(rng, lines, tag):
    return "".join(f"{tag} line {j} {rng.randrange(10**9)}\n" for j in range(lines)).encode()


def edit(data, rng, count=1):
    lines = data.split(b"\n")
    for _ in range(count):
        lines[rng.randrange(len(lines) - 1)] = b"edited %d" % rng.randrange(10**9)
    return b"\n".join(lines)


def build_ordinary(rng, commits):
    files = {f"src/mod{i:03d}/file{i:04d}.c": text_file(rng, 200, f"f{i}") for i in range(500)}
    head = commits.commit("main", "base", files)
    for k in range(20):  # some history; the last commit edits 5 files
        changed = {}
        for p in rng.sample(sorted(files), 5):
            files[p] = edit(files[p], rng, 3)
            changed[p] = files[p]
        head = commits.commit("main", f"change {k}", changed, parents=[head])


def build_wide(rng, commits):
    files = {f"d{i % 40:02d}/f{i:05d}.txt": text_file(rng, 30, f"w{i}") for i in range(4001)}
    commits.base_and_change(files, "touch 4001 files", {p: edit(d, rng) for p, d in files.items()})


def build_renames(rng, commits):
    files = {f"old/pkg{i % 10}/unit{i:04d}.py": text_file(rng, 80, f"r{i}") for i in range(400)}
    files.update({f"keep/k{i:04d}.py": text_file(rng, 40, f"k{i}") for i in range(200)})
    moved = {}
    deletes = []
    for i in range(400):
        old = f"old/pkg{i % 10}/unit{i:04d}.py"
        moved[f"new/area{i % 7}/renamed{i:04d}.py"] = edit(files[old], rng, 2)
        deletes.append(old)
    for p in rng.sample([p for p in files if p.startswith("keep/")], 30):
        moved[p] = edit(files[p], rng, 2)
    commits.base_and_change(files, "move 400 modules, with edits", moved, deletes)


def build_exact_renames(rng, commits):
    files = {f"a/x{i:04d}.txt": text_file(rng, 60, f"e{i}") for i in range(400)}
    commits.base_and_change(files, "move 400 files unchanged",
                            {f"b/y{i:04d}.txt": files[f"a/x{i:04d}.txt"] for i in range(400)}, list(files))


def build_merge(rng, commits):
    """Both sides of a merge; merge_sides makes the merge itself."""
    files = {f"core/c{i:04d}.rs": text_file(rng, 60, f"m{i}") for i in range(1500)}
    base = commits.commit("main", "base", files)
    side = {f"feature/n{i:04d}.rs": text_file(rng, 60, f"n{i}") for i in range(2000)}
    for p in rng.sample(sorted(files), 500):
        side[p] = edit(files[p], rng, 2)
    commits.commit("feature", "feature work", side, parents=[base])
    main_side = {}
    for p in rng.sample(sorted(set(files) - set(side)), 100):
        main_side[p] = edit(files[p], rng, 1)
    commits.commit("main", "main work", main_side, parents=[base])


def merge_sides(repo):
    # The merge's tree is the union of both sides (no conflicts by construction).
    p1, p2 = rev_parse(repo, "main"), rev_parse(repo, "feature")
    tree = git(repo, "merge-tree", "--write-tree", p1, p2).split()[0]
    env = dict(benchlib.ENV, GIT_AUTHOR_NAME="Bench", GIT_AUTHOR_EMAIL="bench@example.com",
               GIT_COMMITTER_NAME="Bench", GIT_COMMITTER_EMAIL="bench@example.com",
               GIT_AUTHOR_DATE="@1800000000 +0000", GIT_COMMITTER_DATE="@1800000000 +0000")
    new = subprocess.run(["git", "commit-tree", tree, "-p", p1, "-p", p2, "-m", "Merge branch 'feature'"],
                         cwd=repo, env=env, check=True, stdout=subprocess.PIPE).stdout.decode().strip()
    git(repo, "update-ref", "refs/heads/main", new)


def build_hunks(rng, commits):
    # 301 hunks: one changed line every 10 lines, far enough apart not to merge.
    many = [f"line {j} {rng.randrange(10**9)}" for j in range(3010)]
    huge = [f"row {j} {rng.randrange(10**9)}" for j in range(100000)]
    base = {"many_hunks.txt": ("\n".join(many) + "\n").encode(), "huge.txt": ("\n".join(huge) + "\n").encode()}
    for j in range(5, 3010, 10):
        many[j] = "changed " + many[j]
    huge2 = [f"new row {j} {rng.randrange(10**9)}" for j in range(100000)]
    commits.base_and_change(base, "many hunks and a 100,000-line change",
                            {"many_hunks.txt": ("\n".join(many) + "\n").encode(),
                             "huge.txt": ("\n".join(huge2) + "\n").encode()})


# name: (seed, builder)
REPOSITORIES = {
    "ordinary": (1, build_ordinary),
    "wide": (2, build_wide),
    "renames": (3, build_renames),
    "exact-renames": (4, build_exact_renames),
    "merge": (5, build_merge),
    "hunks": (6, build_hunks),
}


def make_repo(name):
    seed, build = REPOSITORIES[name]

    def generate(path):
        commits = Commits()
        build(random.Random(seed), commits)
        benchlib.fast_import(path, commits.chunks)
        if build is build_merge:
            merge_sides(path)
        git(path, "gc", "-q")

    return str(benchlib.cached(f"detail-{name}", GENERATOR_VERSION, generate))


# ---------------------------------------------------------------- timing

def time_repeat(runs, command, args):
    """In-process: runs calls in one vostrel-repeat process; per-call seconds and peak KiB."""
    seconds, run = benchlib.repeat_process(runs + 1, command, args)
    return seconds[1:], run.peak_kib  # first call warms the page cache like git's first run


def time_git(runs, repo, argv):
    done = [benchlib.time_process(["git", *argv], cwd=repo, keep_output=False) for _ in range(runs + 1)]
    return [r.seconds for r in done[1:]], max(r.peak_kib for r in done)


def interleaved(runs, ours, theirs, rounds=3):
    """Alternates the two sides in rounds so that a busy machine hurts both alike."""
    a, b, pa, pb = [], [], 0, 0
    for _ in range(rounds):
        s, p = ours(runs)
        a += s
        pa = max(pa, p)
        s, p = theirs(runs)
        b += s
        pb = max(pb, p)
    return a, b, pa, pb


NOTES = """Notes (from `perf record -g` on the cases above):

- Rename detection uses libgit2's own similarity measure with an index of its sampled hash values
  (src/core/git/similarity.*), so the scores and answers are libgit2's; before it, 400 renames with edits took
  ~0.65 s (5-7x git), nearly all in libgit2's pairwise signature comparison. Files with the same blob share one
  signature.
- The commit touching 4001 files makes 4001 patches. Half of its time used to be libgit2's `.gitattributes` lookup
  for each side of each file (a `realpath` of the file's directory, one `readlink` per path component, then a visit
  of every directory above it): 366 ms against git's 170 ms (2.15x) on a quiet machine. When no attribute file can
  apply to the commit's paths (checked per source: system, XDG, core.attributesfile, info/attributes, the index,
  and the work tree along each path, links resolved as libgit2 resolves them), the patches are made on a bare
  handle of the same repository, whose lookups stay in memory; same answers (tests compare both ways field by
  field). What remains is mostly object reads (zlib) and libgit2's patch making. Three runs on 2026-12-16 with the
  view (load 1-5): 1.13x, 1.24x, 1.34x; on a nearly idle machine 0.89x (table above). The case repositories have
  no checked-out files; with a checkout the
  per-path check adds one `lstat` per file (~10 ms for 4001 files).
- 400 renames without edits: git's exact-rename pass reads no file content at all; libgit2 reads every file for the
  similarity signatures and again for the patches. Blobs are now kept in libgit2's object cache while the command
  runs (so each is read once) and signed once per blob; the rest is signatures and libgit2's pairwise loop.
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7, help="calls per round (3 rounds)")
    opts = ap.parse_args()
    if not os.access(benchlib.REPEAT, os.X_OK):
        sys.exit("build/vostrel-repeat is missing: build first (cmake --build build)")

    repos = {name: make_repo(name) for name in REPOSITORIES}

    cases = []
    detail_cases = [
        ("ordinary commit (5 files of 500)", "ordinary"),
        ("commit touching 4001 files", "wide"),
        ("400 renames with edits + 30 edits", "renames"),
        ("400 renames without edits", "exact-renames"),
        ("merge: 2000 added + 500 changed vs first parent", "merge"),
    ]
    for label, key in detail_cases:
        repo = repos[key]
        commit = rev_parse(repo, "main")
        parent = rev_parse(repo, "main^1")
        cases.append((label, "commit_detail", repo, {"path": repo, "id": commit},
                      ["diff-tree", "-r", "-M", "-C", "--numstat", parent, commit]))

    ordinary = repos["ordinary"]
    changed = git(ordinary, "diff-tree", "-r", "--name-only", "main^1", "main").split()[0]
    hunks = repos["hunks"]
    for label, repo, path in [("diff_file: ordinary file", ordinary, changed),
                              ("diff_file: 301 hunks", hunks, "many_hunks.txt"),
                              ("diff_file: 100,000-line change", hunks, "huge.txt")]:
        commit = rev_parse(repo, "main")
        parent = rev_parse(repo, "main^1")
        cases.append((label, "diff_file", repo, {"path": repo, "commit": commit, "filePath": path},
                      ["diff", "-U3", parent, commit, "--", path]))

    rows = []
    for label, command, repo, args, git_argv in cases:
        ours, theirs, peak_ours, peak_git = interleaved(
            opts.runs,
            lambda n: time_repeat(n, command, args),
            lambda n: time_git(n, repo, git_argv))
        mo, mg = benchlib.median(ours), benchlib.median(theirs)
        shown = git_argv[:-2] if command == "commit_detail" else git_argv[:2]
        rows.append((label, command, mo, mg, mo / mg, peak_ours, peak_git, " ".join(["git", *shown])))
        print(f"{label}: {command} {mo * 1000:.1f} ms, git {mg * 1000:.1f} ms, ratio {mo / mg:.2f}, "
              f"peak {peak_ours // 1024} MiB vs {peak_git // 1024} MiB", flush=True)

    text = ["## Commit detail and file diff\n\n",
            f"Produced by `python3 bench/suites/detail.py --runs {opts.runs}` on {time.strftime('%Y-%m-%d')} "
            f"({benchlib.cores()} CPUs, load average {benchlib.load_average():.1f} at the end: a busy machine "
            f"makes single runs vary by 2x and more). Each case: {3 * opts.runs} calls in one `build/vostrel-repeat` "
            f"process (3 rounds, first call of each round dropped) against as many git processes, "
            f"rounds interleaved. Medians of wall time per call; peak = maximum resident set "
            f"(`/usr/bin/time -f %M`) of the repeat process and of one git process. Ratio = ours / git.\n\n",
            "| Case | Command | Median (ms) | git median (ms) | Ratio | Peak (MiB) | git peak (MiB) | git command |\n",
            "|---|---|---:|---:|---:|---:|---:|---|\n"]
    for label, command, mo, mg, ratio, po, pg, gcmd in rows:
        text.append(f"| {label} | `{command}` | {mo * 1000:.1f} | {mg * 1000:.1f} | {ratio:.2f} | "
                    f"{po / 1024:.1f} | {pg / 1024:.1f} | `{gcmd}` |\n")
    text.append("\n" + NOTES)
    benchlib.write_section("detail", "".join(text))


if __name__ == "__main__":
    main()
