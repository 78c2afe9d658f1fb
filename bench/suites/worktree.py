#!/usr/bin/env python3
"""Working-tree commands against the git command line on a 100,000-file tree.

Also worktree_diff of one file (each side, and a staged new file) against
`git diff [--cached] -- FILE`, and stage_lines of one hunk against
`git apply --cached` of that hunk.

Cases: a clean tree, the tree with 10,000 untracked files in nested
directories, and the tree with 1,000 modified files. Measured:

- repo_status, N calls in one vostrel-repeat process, against N
  `git status --porcelain=v2 -uall` processes;
- stage_paths of one file and commit of one staged change, against N
  `git add` and N `git commit` processes. Both change the repository, so
  before every timed call the same untimed edit is made (a new content for
  one file; for commit also `git add` of it), and every timed call does the
  same work. Our call runs in vostrel-repeat (N=1) and its in-process time is
  taken; the process wall time is reported beside it.

Run: python3 bench/suites/worktree.py [--calls N] [--files N]
Writes bench/results/worktree.md. The repository is generated once into
bench/cache/ with git fast-import and reset to its first commit on each run.
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
from benchlib import git  # noqa: E402


def timed(args, cwd=None):
    """Wall seconds, CPU seconds (user + system) and peak resident KiB of one process."""
    run = benchlib.time_process(args, cwd=cwd)
    return run.seconds, run.cpu_s, run.peak_kib


def repeat(n, command, args):
    """Per-call seconds from vostrel-repeat, its CPU seconds and peak KiB."""
    seconds, run = benchlib.repeat_process(n, command, args)
    return seconds, run.cpu_s, run.peak_kib


class Series:
    """Timings of one side of a comparison."""

    def __init__(self):
        self.seconds, self.cpu, self.peak = [], [], 0

    def add(self, seconds, cpu, peak):
        self.seconds += seconds
        self.cpu.append(cpu / len(seconds))
        self.peak = max(self.peak, peak)

    def row(self):
        return (benchlib.median(self.seconds) * 1000.0, benchlib.median(self.cpu) * 1000.0,
                self.peak / 1024.0)


def settle():
    # Files written within the index's own second are "racy" and re-read by
    # git and libgit2 alike; waiting keeps every timed call on the same path.
    time.sleep(1.1)


# --------------------------------------------------------------- repository

def tracked(i):
    return f"d{i // 10000:02d}/s{(i // 100) % 100:02d}/f{i:06d}.txt"


def prepare(files):
    def generate(repo):
        """One commit of `files` small files, 100 per directory, two levels deep."""
        def body(i):
            return f"file {i}\n{'x' * (i % 200)}\n"
        benchlib.fast_import(repo, [benchlib.commit_command(
            "refs/heads/main", "base", "Bench <bench@example.com> 1700000000 +0000",
            changes=((tracked(i), body(i)) for i in range(files)))])
        git(repo, "config", "user.name", "Bench")
        git(repo, "config", "user.email", "bench@example.com")
        git(repo, "tag", "base", "main")
        git(repo, "checkout", "-q", "-f", "main")

    repo = str(benchlib.cached(f"worktree-{files}", 1, generate))
    reset(repo)
    return repo


def reset(repo):
    git(repo, "checkout", "-q", "-f", "main")
    git(repo, "reset", "-q", "--hard", "base")
    git(repo, "clean", "-q", "-fdx")
    # git status rewrites an index whose entries are as new as the index file
    # itself; otherwise every reader re-hashes those "racy" files each time.
    settle()
    git(repo, "status", "--porcelain")


def add_untracked(repo, count):
    for i in range(count):
        path = os.path.join(repo, "new", f"n{i // 1000:02d}", f"m{(i // 50) % 20:02d}", f"u{i:05d}.txt")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(f"untracked {i}\n")


def modify(repo, count, files):
    step = files // count
    for i in range(0, files, step)[:count]:
        path = os.path.join(repo, tracked(i))
        with open(path, "a") as f:
            f.write("modified\n")


# ---------------------------------------------------------------- measuring

# The machine may be shared: ours and git's calls alternate, so that both
# sides meet the same load.

def bench_status(repo, calls, per_process=3):
    args = {"path": repo}
    repeat(2, "repo_status", args)  # warm the page cache
    ours, theirs = Series(), Series()
    for _ in range(max(1, calls // per_process)):
        ours.add(*repeat(per_process, "repo_status", args))
        for _ in range(per_process):
            wall, cpu, peak = timed(["git", "status", "--porcelain=v2", "-uall"], cwd=repo)
            theirs.add([wall], cpu, peak)
    return ours, theirs


def bench_stage(repo, calls, files):
    target = os.path.join(repo, tracked(files // 2 + 5))
    rel = os.path.relpath(target, repo)
    ours, theirs, with_status = Series(), Series(), Series()
    for i in range(calls):
        with open(target, "a") as f:
            f.write(f"ours {i}\n")
        ours.add(*repeat(1, "stage_paths", {"path": repo, "paths": [rel]}))
        with open(target, "a") as f:
            f.write(f"git {i}\n")
        wall, cpu, peak = timed(["git", "add", "--", rel], cwd=repo)
        theirs.add([wall], cpu, peak)
        # stage_paths answers with the whole status; git needs a second process.
        wall_s, cpu_s, peak_s = timed(["git", "status", "--porcelain=v2", "-uall"], cwd=repo)
        with_status.add([wall + wall_s], cpu + cpu_s, max(peak, peak_s))
    return ours, theirs, with_status


def bench_commit(repo, calls, files):
    target = os.path.join(repo, tracked(files // 3 + 7))
    rel = os.path.relpath(target, repo)
    ours, theirs = Series(), Series()
    for i in range(calls):
        with open(target, "a") as f:
            f.write(f"ours {i}\n")
        git(repo, "add", "--", rel)
        ours.add(*repeat(1, "commit", {"path": repo, "message": f"bench {i}"}))
        with open(target, "a") as f:
            f.write(f"git {i}\n")
        git(repo, "add", "--", rel)
        wall, cpu, peak = timed(["git", "commit", "-q", "--no-verify", "-m", f"bench git {i}"], cwd=repo)
        theirs.add([wall], cpu, peak)
    return ours, theirs


def bench_diff(repo, calls, files, per_process=3):
    """worktree_diff of one file changed twice (staged, then again), and of a
    staged new file (which pairing for renames compares with the whole index),
    against `git diff [--cached] -- FILE`."""
    target = tracked(files // 4 + 3)
    with open(os.path.join(repo, target), "a") as f:
        f.write("staged line\n")
    git(repo, "add", "--", target)
    with open(os.path.join(repo, target), "a") as f:
        f.write("unstaged line\n")
    fresh = "d00/s00/fresh.txt"
    with open(os.path.join(repo, fresh), "w") as f:
        f.write("a new file\n")
    git(repo, "add", "--", fresh)
    settle()
    out = []
    for case, rel, staged, git_args in (
            ("unstaged side of one file", target, False, ["git", "diff", "--", target]),
            ("staged side of one file", target, True, ["git", "diff", "--cached", "--", target]),
            ("a staged new file", fresh, True, ["git", "diff", "--cached", "-M", "--", fresh])):
        args = {"path": repo, "filePath": rel, "staged": staged}
        repeat(2, "worktree_diff", args)  # warm the page cache
        ours, theirs = Series(), Series()
        for _ in range(max(1, calls // per_process)):
            ours.add(*repeat(per_process, "worktree_diff", args))
            for _ in range(per_process):
                wall, cpu, peak = timed(git_args, cwd=repo)
                theirs.add([wall], cpu, peak)
        out.append((f"`worktree_diff`, {case}", " ".join(git_args), ours, theirs))
    return out


def two_hunk_file(repo, rel):
    """Rewrites a tracked file with a change at its top and one at its bottom."""
    lines = [f"line {i}\n" for i in range(1, 41)]
    with open(os.path.join(repo, rel), "w") as f:
        f.writelines(lines)
    git(repo, "add", "--", rel)
    git(repo, "commit", "-q", "--no-verify", "-m", "forty lines")
    lines[0] = "line one\n"
    lines[-1] = "line forty\n"
    with open(os.path.join(repo, rel), "w") as f:
        f.writelines(lines)


def bench_stage_lines(repo, calls, files):
    """stage_lines of the first of a file's two hunks (its version read first,
    untimed, as the page has it from the diff it drew), against `git apply
    --cached` of a patch of that hunk; the index is put back after each."""
    rel = tracked(files // 5 + 11)
    two_hunk_file(repo, rel)
    patch = os.path.join(repo, "..", "worktree-bench-hunk.patch")
    diff = git(repo, "diff", "--no-color", "--", rel)
    head, first = diff.split("\n@@", 1)[0], diff.split("\n@@")[1]
    with open(patch, "w") as f:
        f.write(f"{head}\n@@{first}\n")
    ours, theirs = Series(), Series()
    for _ in range(calls):
        settle()
        version = benchlib.invoke("worktree_diff", {"path": repo, "filePath": rel, "staged": False})["version"]
        ours.add(*repeat(1, "stage_lines", {"path": repo, "filePath": rel, "staged": False, "version": version,
                                            "removed": [1], "added": [1]}))
        git(repo, "reset", "-q", "--", rel)
        settle()
        wall, cpu, peak = timed(["git", "apply", "--cached", patch], cwd=repo)
        theirs.add([wall], cpu, peak)
        git(repo, "reset", "-q", "--", rel)
    os.remove(patch)
    return ours, theirs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=15)
    parser.add_argument("--files", type=int, default=100_000)
    opts = parser.parse_args()
    if not os.access(benchlib.REPEAT, os.X_OK):
        sys.exit(f"{benchlib.REPEAT} is missing: build first (cmake --build build)")

    repo = prepare(opts.files)
    head_count = len(git(repo, "ls-files").splitlines())
    rows = []

    def status_row(case):
        ours, theirs = bench_status(repo, opts.calls)
        rows.append((f"`repo_status`, {case}", "git status --porcelain=v2 -uall", ours, theirs))

    load_before = benchlib.load_average()
    status_row("clean")
    add_untracked(repo, 10_000)
    settle()
    status_row("10,000 untracked files")
    reset(repo)
    modify(repo, 1_000, opts.files)
    settle()
    status_row("1,000 modified files")
    reset(repo)

    ours, theirs, with_status = bench_stage(repo, opts.calls, opts.files)
    rows.append(("`stage_paths`, one file", "git add <file>", ours, theirs))
    rows.append(("`stage_paths`, one file", "git add <file> && git status --porcelain=v2 -uall", ours, with_status))
    reset(repo)
    ours, theirs = bench_commit(repo, opts.calls, opts.files)
    rows.append(("`commit`, one staged change", "git commit -q -m <message>", ours, theirs))
    reset(repo)
    rows += bench_diff(repo, opts.calls, opts.files)
    reset(repo)
    ours, theirs = bench_stage_lines(repo, opts.calls, opts.files)
    rows.append(("`stage_lines`, one hunk of a file", "git apply --cached <hunk>", ours, theirs))
    reset(repo)
    load_after = benchlib.load_average()

    lines = [
        "## Working tree (repo_status, stage_paths, commit, worktree_diff, stage_lines)",
        "",
        f"Repository: {head_count:,} tracked files (100 per directory, two levels deep), one commit, generated "
        f"with git fast-import into bench/cache/. Medians of {opts.calls} calls. Time is wall time per call; CPU "
        "is user + system time per call; peak memory is the largest resident set of one process.",
        "",
        "- Ours: `repo_status` runs 3 calls per `vostrel-repeat` process (time measured inside the process). "
        "`stage_paths` and `commit` change the repository, so each call follows the same untimed edit (a new "
        "content for one file; for `commit` also `git add` of it) and runs in its own `vostrel-repeat 1`.",
        "- Git: one process per call, wall time of the process. Ours and git's calls alternate.",
        "- `stage_paths` answers with the whole working-tree status, which `git add` does not compute; the "
        "second `stage_paths` row compares with `git add` followed by `git status`.",
        "",
        "| Case | Ours (ms) | Ours CPU (ms) | Git command | Git (ms) | Git CPU (ms) | Ratio | Peak ours (MiB) "
        "| Peak git (MiB) |",
        "|---|---:|---:|---|---:|---:|---:|---:|---:|",
    ]
    for name, git_cmd, ours, theirs in rows:
        o_ms, o_cpu, o_peak = ours.row()
        g_ms, g_cpu, g_peak = theirs.row()
        lines.append(f"| {name} | {o_ms:.0f} | {o_cpu:.0f} | `{git_cmd}` | {g_ms:.0f} | {g_cpu:.0f} | "
                     f"{o_ms / g_ms:.2f}x | {o_peak:.1f} | {g_peak:.1f} |")
    lines += ["", f"Produced by `python3 bench/suites/worktree.py --calls {opts.calls} --files {opts.files}` "
              f"(git {git(repo, 'version').split()[-1]}, libgit2 1.5, {benchlib.cores()} CPUs, "
              f"load average {load_before:.1f} before and {load_after:.1f} after the run).", ""]
    benchlib.write_section("worktree", "\n".join(lines), echo=True)


if __name__ == "__main__":
    main()
