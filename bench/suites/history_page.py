#!/usr/bin/env python3
"""History pages: history_page against git log on the 250,000-commit history.

Times, in one run and run by run interleaved, without a commit-graph and with
the one git writes by default:
  - history_page, 2,000 commits a page, after the first page: the whole
    history paged through in one process (build/vostrel-bench-pages, the
    time of each call), against `git log --topo-order --date-order
    --skip=S -n 2000` with open_repo's fields, a process each (git keeps
    nothing between calls), for S = 2,000, 100,000 and 200,000;
  - the whole history paged through (one vostrel-bench-pages process:
    start-up, the first page and all the others) against one
    `git log --topo-order --format=%H` and one with open_repo's fields, with
    peak memory; the first-parent chain likewise against
    `git log --first-parent --format=%H`;
  - what the core keeps between calls once every page was asked for.
Writes bench/results/history_page.md.

  python3 bench/suites/history_page.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
import repos  # noqa: E402
from benchlib import INVOKE, PAGES, median, percentile, shell_text  # noqa: E402

PAGE = 2000
SKIPS = (2000, 100_000, 200_000)
LOG_FORMAT = "--format=%H %an %ae %at %s %P"
STATES = [("none", "no commit-graph"),
          ("v2", "commit-graph as git writes it by default (generation version 2)")]


def pages(repo: Path, first_parent: bool = False) -> list[str]:
    return [str(PAGES), str(repo), str(PAGE)] + (["first_parent"] if first_parent else [])


def git_page(repo: Path, skip: int) -> list[str]:
    return ["git", "-C", str(repo), "log", "--topo-order", "--date-order", f"--skip={skip}", "-n", str(PAGE),
            LOG_FORMAT]


def git_whole(repo: Path, first_parent: bool = False) -> list[str]:
    return ["git", "-C", str(repo), "log", "--first-parent" if first_parent else "--topo-order", "--format=%H"]


def git_whole_default(repo: Path) -> list[str]:
    """git log as a user types it: its default output, each commit's author, date and message."""
    return ["git", "-C", str(repo), "log", "--topo-order"]


def git_whole_fields(repo: Path) -> list[str]:
    return ["git", "-C", str(repo), "log", "--topo-order", "--date-order", LOG_FORMAT]


def same_page(repo: Path, skip: int) -> str:
    """Whether history_page lists what git log lists at `skip` (ids, fields, order)."""
    answer = benchlib.invoke("history_page", {"path": str(repo), "skip": skip, "limit": PAGE})
    theirs = [line.rstrip() for line in benchlib.git(repo, *git_page(repo, skip)[3:]).splitlines()]
    mine = [" ".join([c["id"], c["author"], c["email"], str(c["time"]), c["summary"]] + c["parents"])
            for c in answer["commits"]]
    if mine == theirs:
        return f"the page at {skip:,} holds the same {PAGE:,} commits, fields and order as git log --skip={skip}"
    first = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b), min(len(mine), len(theirs)))
    return f"the page at {skip:,} differs from git log --skip={skip} at row {first}"


def state_section(repo: Path, state: str, title: str, runs: int) -> tuple[str, dict]:
    repos.set_commit_graph(repo, state)
    argvs = [pages(repo), git_whole(repo), pages(repo, True), git_whole(repo, True), git_whole_fields(repo),
             git_whole_default(repo)] + [git_page(repo, s) for s in SKIPS]
    timings = benchlib.measure_interleaved(argvs, runs=runs, keep_output_of=(0, 2))
    whole, git_log, chain, git_chain, git_fields, git_default = timings[:6]
    git_pages = timings[6:]
    runs_out = [json.loads(o) for o in whole.outputs]
    chain_out = [json.loads(o) for o in chain.outputs]
    # Each page's median over the runs; the first page is the one that starts the walk.
    per_page = [median(r["seconds"][i] for r in runs_out) for i in range(len(runs_out[0]["seconds"]))]
    later = per_page[1:]
    chain_later = [median(r["seconds"][i] for r in chain_out) for i in range(1, len(chain_out[0]["seconds"]))]
    figures = {"later": later, "first": per_page[0], "whole": whole, "git_log": git_log, "git_default": git_default,
               "kept": runs_out[0]["kept_bytes"], "chain_kept": chain_out[0]["kept_bytes"],
               "chain_later": chain_later}

    out = [f"#### {title}\n"]
    if state != "none":
        out.append(f"Written with `git -c commitGraph.generationVersion={state[1]} commit-graph write --reachable`.\n")
    out.append("Pages of 2,000 after the first: history_page in one process (the time of the call), git log a "
               "process each (start-up included, about 2.5 ms); medians of the runs.\n")
    out.append("| page | history_page ms | git log ms | × git |")
    out.append("|---|---:|---:|---:|")
    out.append(f"| first page (skip 0, starts the walk) | {per_page[0] * 1000:.1f} | | |")
    for skip, t in zip(SKIPS, git_pages):
        mine = per_page[skip // PAGE]
        out.append(f"| skip {skip:,} | {mine * 1000:.1f} | {t.median_s * 1000:.1f} | {mine / t.median_s:.3f} |")
    out.append(f"| every page after the first: median / 90th percentile / slowest | "
               f"{median(later) * 1000:.1f} / {percentile(later, 90) * 1000:.1f} / {max(later) * 1000:.1f} | | |")
    out.append(f"| first-parent pages after the first: median / slowest | "
               f"{median(chain_later) * 1000:.1f} / {max(chain_later) * 1000:.1f} | | |\n")
    out.append(f"The whole history paged through ({len(per_page)} pages, {runs_out[0]['commits']:,} commits; the "
               f"first-parent chain: {len(chain_out[0]['seconds'])} pages, {chain_out[0]['commits']:,} commits), one "
               "process each, start-up included:\n")
    out.append(benchlib.table([
        {"case": "git log --topo-order", "timing": git_default, "note": "its default output: author, date, message"},
        {"case": "history_page, every page of 2,000", "timing": whole, "base": git_default},
        {"case": "git log --topo-order --format=%H", "timing": git_log},
        {"case": "history_page, every page of 2,000", "timing": whole, "base": git_log, "note": "the runs above"},
        {"case": "git log --topo-order --date-order with open_repo's fields", "timing": git_fields,
         "note": "reads every commit, as history_page does"},
        {"case": "history_page, every page of 2,000", "timing": whole, "base": git_fields,
         "note": "the runs above"},
        {"case": "git log --first-parent --format=%H", "timing": git_chain},
        {"case": "history_page first_parent, every page of 2,000", "timing": chain, "base": git_chain},
    ]))
    out.append(f"Kept between calls after the last page: {figures['kept'] / 2**20:.1f} MiB "
               f"({figures['chain_kept'] / 2**20:.1f} MiB after the first-parent pages).\n")
    out.append(f"Check: {same_page(repo, SKIPS[-1])}.\n")
    return "\n".join(out), figures


def targets(figures: dict) -> str:
    lines = ["### Targets\n", "| target | measured | met |", "|---|---|---|"]
    for state, title in STATES:
        f = figures[state]
        slow = max(f["later"])
        lines.append(f"| a page of 2,000 after the first ≤ 50 ms, {title.split(' (')[0]} | median "
                     f"{median(f['later']) * 1000:.1f} ms, slowest {slow * 1000:.1f} ms | "
                     f"{'yes' if median(f['later']) <= 0.05 else 'no'}"
                     f"{'' if slow <= 0.05 else ' (median; not every page)'} |")
    for state, title, most in (("none", "no commit-graph", 1.5), ("v2", "commit-graph", 1.0)):
        f = figures[state]
        whole, plain, ids = f["whole"], f["git_default"], f["git_log"]
        ratio = whole.median_s / plain.median_s
        memory = whole.peak_kib / plain.peak_kib
        lines.append(f"| the whole history paged through ≤ {most:g} × `git log --topo-order`, peak memory ≤ git log's, "
                     f"{title} | {ratio:.2f} × its time, {memory:.2f} × its peak memory (against `--format=%H`, "
                     f"which reads no commit object{' with a commit-graph' if state != 'none' else ''}: "
                     f"{whole.median_s / ids.median_s:.2f} ×, {whole.peak_kib / ids.peak_kib:.2f} ×) | "
                     f"{'yes' if ratio <= most and memory <= 1 else 'no'} |")
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    ns = parser.parse_args()
    for tool in (INVOKE, PAGES):
        if not tool.exists():
            print(f"missing {tool}: build first (cmake --build build)", file=sys.stderr)
            return 1
    repo = repos.history_250k()
    sections, figures = [], {}
    for state, title in STATES:
        md, figures[state] = state_section(repo, state, title, ns.runs)
        sections.append(md)
    repos.set_commit_graph(repo, "none")
    commands = [pages(repo), pages(repo, True), git_whole_default(repo), git_whole(repo), git_whole(repo, True),
                git_whole_fields(repo), git_page(repo, SKIPS[0])]
    md = ["## History pages\n",
          f"history_page on the {repos.HISTORY_COMMITS:,}-commit history of bench/lib/repos.py (a topic branch "
          "merged about every 50 commits), 2,000 commits a page, against git. Medians of "
          f"{ns.runs} runs after one warm-up round, the compared commands run by run interleaved; peak memory "
          "is the largest peak RSS of the timed runs (wait4). Ratios are Vostrel / git. git log keeps "
          "nothing between calls, so each of its pages walks from HEAD again; history_page keeps its walk "
          "(docs/ARCHITECTURE.md, History pages). With a commit-graph, `git log --format=%H` reads no commit "
          "object at all (ids, parents and dates come from the graph), while history_page reads and parses "
          "every commit for its records: git log with open_repo's fields does that same work.\n",
          targets(figures), "### On the 250,000-commit history\n", *sections,
          "Commands (repository path shortened to REPO):\n", "```"]
    md += [shell_text(argv).replace(str(repo), "REPO").replace(f"{benchlib.ROOT}/", "") for argv in commands]
    md.append("```\n")
    benchlib.write_section("history_page", "\n".join(md))
    return 0


if __name__ == "__main__":
    sys.exit(main())
