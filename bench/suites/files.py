#!/usr/bin/env python3
"""The file commands against the git command line, side by side in one run.

  - tree_entries of a 10,000-entry directory against `git ls-tree -l`;
  - file_at of a 1 MiB text file against `git show COMMIT:FILE`;
  - file_history of a file of the 250,000-commit history (bench/lib/repos.py),
    the whole history asked for in one process call after call
    (build/vostrel-bench-file-history, as the page would), against
    `git log --format=%H --diff-merges=first-parent -- FILE`, and with follow
    against `git log --follow`; with git's commit-graph and without;
  - blame of a 5,000-line file that 2,000 commits touched, and of a file of
    the 250,000-commit history, against `git blame --porcelain`.

Each command runs as a process (vostrel-invoke), interleaved run by run with
git's, start-up included on both sides; tree_entries and file_at are also
timed inside one process (vostrel-repeat), as the window calls them.
Writes bench/results/files.md.

  python3 bench/suites/files.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
import repos  # noqa: E402
from benchlib import BUILD, INVOKE, git, median, rev_parse  # noqa: E402

GENERATOR_VERSION = 1
FILE_HISTORY = BUILD / "vostrel-bench-file-history"
WIDE = 10_000
BLAME_LINES = 5_000
BLAME_COMMITS = 2_000
HISTORY_FILE = "src/mod07/file023.txt"


def _files_stream():
    rng = random.Random(7)
    when = 1700000000
    mark = 0

    def commit(changes, parents, msg):
        nonlocal mark, when
        mark += 1
        when += 600
        who = f"Bench <bench@example.com> {when} +0000"
        return benchlib.commit_command("refs/heads/main", msg, who, author=who, mark=mark, parents=parents,
                                       changes=changes)

    wide = [(f"wide/entry{i:05d}.txt", f"entry {i}\n") for i in range(WIDE)]
    text = "".join(f"line {i:07d} of a file of one mebibyte, plain text\n" for i in range(20000))
    mib = text.encode()[: 1 << 20]
    lines = [f"line {i} {rng.randrange(10**9)}" for i in range(BLAME_LINES)]
    yield commit(wide + [("big/one-mib.txt", mib), ("blame.txt", "\n".join(lines) + "\n")], [], "files")
    for c in range(BLAME_COMMITS):
        # Edits spread over the file, a line or a few at a time; the length stays near 5,000.
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(lines))
            kind = rng.random()
            if kind < 0.6:
                lines[at] = f"edit {c} {rng.randrange(10**9)}"
            elif kind < 0.8 or len(lines) < BLAME_LINES:
                lines.insert(at, f"insert {c} {rng.randrange(10**9)}")
            else:
                del lines[at]
        yield commit([("blame.txt", "\n".join(lines) + "\n")], [mark], f"change {c}")


def files_repo() -> Path:
    def generate(path: Path) -> None:
        benchlib.fast_import(path, _files_stream())
        git(path, "gc", "-q")
        git(path, "reset", "-q", "--hard", "main")

    return benchlib.cached("files", GENERATOR_VERSION, generate)


def invoke_argv(command: str, args: dict) -> list[str]:
    return [str(INVOKE), command, json.dumps(args)]


def in_process(command: str, args: dict, n: int) -> list[float]:
    return benchlib.repeat(n + 1, command, args)[1:]  # the first call reads from a cold start


def row(case: str, t: benchlib.Timing, base: benchlib.Timing | None = None, note: str = "") -> dict:
    return {"case": case, "timing": t, "base": base, "note": note}


def small_commands(runs: int) -> str:
    repo = files_repo()
    head = rev_parse(repo, "HEAD")
    tree_args = {"path": str(repo), "commit": head, "dir": "wide"}
    file_args = {"path": str(repo), "commit": head, "filePath": "big/one-mib.txt"}
    blame_args = {"path": str(repo), "commit": head, "filePath": "blame.txt"}
    t = benchlib.measure_interleaved([
        invoke_argv("tree_entries", tree_args), ["git", "-C", str(repo), "ls-tree", "-l", head, "wide/"],
        invoke_argv("file_at", file_args), ["git", "-C", str(repo), "show", f"{head}:big/one-mib.txt"],
        invoke_argv("blame", blame_args), ["git", "-C", str(repo), "blame", "--porcelain", head, "--", "blame.txt"],
    ], runs=runs)
    tree_in = in_process("tree_entries", tree_args, 20)
    file_in = in_process("file_at", file_args, 20)
    answer = benchlib.invoke("blame", blame_args)
    blamed = len({line["commit"] for line in answer["lines"]})
    out = ["### tree_entries, file_at and blame (a repository of 2,001 commits)\n",
           benchlib.table([
               row(f"git ls-tree -l (a {WIDE:,}-entry directory)", t[1]),
               row("tree_entries", t[0], t[1], f"in one process: {median(tree_in) * 1000:.1f} ms a call (median of 20)"),
               row("git show COMMIT:FILE (1 MiB of text)", t[3]),
               row("file_at", t[2], t[3], f"in one process: {median(file_in) * 1000:.1f} ms a call (median of 20)"),
               row(f"git blame --porcelain ({len(answer['lines']):,} lines, {BLAME_COMMITS:,} commits touched it)",
                   t[5]),
               row("blame", t[4], t[5], f"{blamed:,} commits named"),
           ])]
    return "\n".join(out)


def history_commands(runs: int) -> str:
    repo = repos.history_250k()
    head = rev_parse(repo, "HEAD")
    out = [f"### file_history and blame on the 250,000-commit history (`{HISTORY_FILE}`)\n"]
    for state, title in (("bloom", "commit-graph with changed-path filters (`git commit-graph write --changed-paths`)"),
                         ("v2", "commit-graph as git writes it by default"), ("none", "no commit-graph")):
        repos.set_commit_graph(repo, state)
        log = ["git", "-C", str(repo), "log", "--format=%H", "--diff-merges=first-parent", "--", HISTORY_FILE]
        follow = ["git", "-C", str(repo), "log", "--format=%H", "--follow", "--diff-merges=first-parent", "--",
                  HISTORY_FILE]
        ours = [str(FILE_HISTORY), str(repo), HISTORY_FILE, "2000"]
        t = benchlib.measure_interleaved([ours, log, ours + ["follow"], follow], runs=runs, keep_output_of=(0,))
        runs_out = [json.loads(o) for o in t[0].outputs]
        calls = runs_out[0]["seconds"]
        first_50 = median(r["first_50_seconds"] for r in runs_out)
        git_ids = git(repo, *log[3:]).split()
        ours_ids = runs_out[0]["ids"]
        out.append(f"{title}:\n")
        out.append(benchlib.table([
            row("git log --format=%H --diff-merges=first-parent -- FILE", t[1]),
            row("file_history, the whole history call after call", t[0], t[1],
                f"{len(calls)} calls, slowest {max(calls) * 1000:.0f} ms; first 50 entries after "
                f"{first_50 * 1000:.0f} ms"),
            row("git log --follow", t[3]),
            row("file_history with follow", t[2], t[3]),
        ]))
        out.append(f"Entries: file_history {len(ours_ids):,}, git log {len(git_ids):,} "
                   f"({len(set(ours_ids) & set(git_ids)):,} in both; git log simplifies merges, file_history lists "
                   "every commit whose first-parent diff changes the file).\n")
        if state != "none":
            blame_args = {"path": str(repo), "commit": head, "filePath": HISTORY_FILE}
            b = benchlib.measure_interleaved([
                invoke_argv("blame", blame_args),
                ["git", "-C", str(repo), "blame", "--porcelain", head, "--", HISTORY_FILE],
            ], runs=runs)
            out.append("blame of the same file (its unchanged lines go back to the first commit):\n")
            out.append(benchlib.table([row("git blame --porcelain", b[1]), row("blame", b[0], b[1])]))
    repos.set_commit_graph(repo, "none")
    return "\n".join(out)


WHERE_THE_TIME_GOES = """Where the time goes:
- file_at as a process (`perf stat -r 40 -e task-clock`, CPU time, load average about 8): `/bin/true` 0.8 ms,
  `vostrel-invoke nosuch` 4.8 ms (loading libgit2 and the 20 libraries it needs: Kerberos, OpenSSL, libssh2,
  mbedTLS, and their relocations), file_at 19.2 ms, of which 3.1 ms is libgit2's initialisation parsing the CA
  bundle (/etc/ssl/certs/ca-certificates.crt, 219 kB of base64) for HTTPS, which nothing here uses (16.1 ms with
  that parse stubbed out for the measurement); `git show` 3.0 ms. The call itself, 7.5 ms once warm in one process,
  is mostly libgit2 reading the index (10,000 entries here) for the `diff` attribute lookup, inflating the blob and
  escaping 1 MiB into JSON (about 1 ms). Nothing of that start-up is Vostrel's own: no static initialiser shows.
- blame: 1,975 of its 2,000 diffs go through `git_diff_buffers`, because git's common-tail cut applies (blame's
  answers must match git's, and the cut moves changes in runs of equal lines); libgit2 computes the SHA-1 (with
  collision detection) of both buffers of every buffer diff, about 250 kB per diff here, and then hashes and
  classifies every line for xdiff as git does. Trees are now read from the packs, which the diffs dwarf.
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    sections = ["## File commands (`bench/suites/files.py`)\n",
                "Medians of interleaved process runs (start-up included on both sides); × git is the ratio of "
                "medians, below 1 means Vostrel is faster.\n",
                small_commands(args.runs), history_commands(args.runs), WHERE_THE_TIME_GOES]
    benchlib.write_section("files", "\n".join(sections), echo=True)


if __name__ == "__main__":
    main()
