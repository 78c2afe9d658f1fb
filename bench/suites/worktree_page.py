#!/usr/bin/env python3
"""A hunk staged from a working-tree file's diff, in headless Chromium on the
100,000-file tree of bench/suites/worktree.py: from the click on "Stage hunk"
to the frame painted after the card lists the file as staged and the diff is
drawn again (and the same for "Unstage hunk"). Beside it, `git apply --cached`
of that hunk followed by `git status`, what a tool built on the command line
would run to redraw its card. Writes bench/results/worktree_page.md.

    python3 bench/suites/worktree_page.py [--rounds N] [--files N]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
from datetime import date
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
import worktree  # noqa: E402
from benchlib import git, median, nearest_rank  # noqa: E402

TARGET_MS = 150


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--files", type=int, default=100_000)
    args = parser.parse_args()
    load = benchlib.load_average()
    repo = worktree.prepare(args.files)
    rel = worktree.tracked(args.files // 5 + 11)
    worktree.two_hunk_file(repo, rel)
    worktree.settle()
    git(repo, "status", "--porcelain")

    out = subprocess.run(["node", str(benchlib.DRIVERS / "hunk_page.mjs"), repo, rel, str(args.rounds)],
                         env=benchlib.ENV, check=True, stdout=subprocess.PIPE).stdout
    figures = json.loads(out)

    # The command line's way: the hunk applied to the index, then the whole status read again.
    diff = git(repo, "diff", "--no-color", "--", rel)
    head, first = diff.split("\n@@", 1)[0], diff.split("\n@@")[1]
    patch = os.path.join(repo, "..", "worktree-page-hunk.patch")
    with open(patch, "w") as f:
        f.write(f"{head}\n@@{first}\n")
    cli = []
    for _ in range(args.rounds):
        apply = benchlib.time_process(["git", "apply", "--cached", patch], cwd=repo)
        status = benchlib.time_process(["git", "status", "--porcelain=v2", "-uall"], cwd=repo)
        cli.append((apply.seconds + status.seconds) * 1000)
        git(repo, "reset", "-q", "--", rel)
    os.remove(patch)
    worktree.reset(repo)

    def cell(values: list[float]) -> str:
        return f"{median(values):.0f} / {nearest_rank(values, 95):.0f}"

    stage = median(figures["stage"])
    text = "\n".join([
        "## A hunk staged from the diff (`bench/suites/worktree_page.py`)\n",
        f"Produced by `python3 bench/suites/worktree_page.py --rounds {args.rounds}` on {date.today()} "
        f"({benchlib.cores()} CPUs, load average {load:.1f} at the start). Headless Chromium, real core, one page; "
        f"a file of the {args.files:,}-file tree with a change of two hunks. From the click on the hunk's button to "
        "the frame painted after the card lists the file on its new side and the diff is drawn again; median / "
        "95th percentile of the rounds. The line action answers the one file's status, so the tree's whole "
        "status is not read again.\n",
        "| measure | median / p95 ms | target | met |",
        "|---|---:|---|---|",
        f"| \"Stage hunk\" → card and diff redrawn | {cell(figures['stage'])} | ≤ {TARGET_MS} | "
        f"{'yes' if stage <= TARGET_MS else '**no**'} |",
        f"| \"Unstage hunk\" → card and diff redrawn | {cell(figures['unstage'])} | | |",
        f"| beside it: `git apply --cached` of the hunk + `git status --porcelain=v2 -uall` | {cell(cli)} | | |",
        "",
    ])
    benchlib.write_section("worktree_page", text, echo=True)


if __name__ == "__main__":
    main()
