#!/usr/bin/env python3
"""The files view's first lines in headless Chromium: a blame and a file's
history, from the call that opens the view to the first of it painted, and to
all of it, beside `git blame --porcelain` and `git log` timed in the same run.

Files: the 5,000-line file that 2,000 commits touched (bench/suites/files.py)
and a file of the 250,000-commit history (bench/lib/repos.py) with and
without a commit-graph. Each round is a fresh page (bench/drivers/files_page.mjs)
that opens the repository and selects HEAD first (not timed).
Writes bench/results/files_page.md.

    python3 bench/suites/files_page.py [--rounds N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from datetime import date
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402
import files  # noqa: E402
import repos  # noqa: E402
from benchlib import median, nearest_rank  # noqa: E402

BLAME_TARGET_MS = 500
HISTORY_TARGET_MS = 200


def run_driver(repo: Path, file: str, rounds: int) -> dict:
    out = subprocess.run(["node", str(benchlib.DRIVERS / "files_page.mjs"), str(repo), file, str(rounds)],
                         env=benchlib.ENV, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def cell(values: list[float]) -> str:
    return f"{median(values):.0f} / {nearest_rank(values, 95):.0f}"


def case(title: str, repo: Path, file: str, rounds: int) -> str:
    head = benchlib.rev_parse(repo, "HEAD")
    figures = run_driver(repo, file, rounds)
    blame = benchlib.measure(["git", "-C", str(repo), "blame", "--porcelain", head, "--", file], runs=rounds)
    log = benchlib.measure(["git", "-C", str(repo), "log", "--format=%H", "--diff-merges=first-parent", "-n", "50",
                            "--", file], runs=rounds)
    first_blame = median(figures["blameFirst"])
    first_history = median(figures["historyFirst"])
    return "\n".join([
        f"{title}: {figures['runs']:,} blame runs, {figures['entries']:,} commits in the file's history.\n",
        "| measure | median / p95 ms | target | met | beside it |",
        "|---|---:|---|---|---|",
        f"| blame: the file's lines painted (its commits still being found) | {cell(figures['blameText'])} | | | |",
        f"| blame: first run with its commit painted | {cell(figures['blameFirst'])} | ≤ {BLAME_TARGET_MS} | "
        f"{'yes' if first_blame <= BLAME_TARGET_MS else '**no**'} | "
        f"`git blame --porcelain` whole: {blame.median_s * 1000:.0f} ms |",
        f"| blame: every run drawn | {cell(figures['blameAll'])} | | | |",
        f"| history: first 50 entries painted | {cell(figures['historyFirst'])} | ≤ {HISTORY_TARGET_MS} | "
        f"{'yes' if first_history <= HISTORY_TARGET_MS else '**no**'} | "
        f"`git log -n 50 -- FILE`: {log.median_s * 1000:.0f} ms |",
        f"| history: the whole history found | {cell(figures['historyAll'])} | | | |",
        "",
    ])


BEFORE_CHUNKS = """\
Before blame came in chunks (`blame_chunk`, 2026-12-17, same rounds, load average 1.1), the first run with its commit
painted waited for the whole blame: 1416 / 1534 ms for `blame.txt`, 2452 / 4149 ms and 3842 / 4030 ms for the
250,000-commit history's file with and without a commit-graph; every run drawn 1785 / 2234 ms for `blame.txt`. Each
round now lets go the blame the core kept from the round before (a blame_chunk call naming no file), so every round's
blame is walked afresh; the page draws while the core walks, pausing between drawings twice as long as the last one
took, since each drawing of a long blame costs more than the one before.
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    load = benchlib.load_average()
    sections = ["## The files view's first lines (`bench/suites/files_page.py`)\n",
                f"Produced by `python3 bench/suites/files_page.py --rounds {args.rounds}` on {date.today()} "
                f"({benchlib.cores()} CPUs, load average {load:.1f} at the start). Headless Chromium, real core, "
                f"{args.rounds} rounds each in a fresh page; from the call that opens the view to the frame painted "
                "after, median / 95th percentile. The first call of a file's history (and the first blame without "
                "git's commit-graph) also pays for the core's walk of the history, made once per repository state, "
                "as a search's first call does.\n",
                case("The 5,000-line file (`blame.txt`, 2,000 commits)", files.files_repo(), "blame.txt", args.rounds)]
    history = repos.history_250k()
    for state, title in (("v2", "commit-graph as git writes it"), ("none", "no commit-graph")):
        repos.set_commit_graph(history, state)
        sections.append(case(f"`{files.HISTORY_FILE}` of the 250,000-commit history, {title}", history,
                             files.HISTORY_FILE, args.rounds))
    repos.set_commit_graph(history, "none")
    sections.append(BEFORE_CHUNKS)
    benchlib.write_section("files_page", "\n".join(sections), echo=True)


if __name__ == "__main__":
    main()
