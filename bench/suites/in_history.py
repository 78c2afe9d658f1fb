#!/usr/bin/env python3
"""in_history on the 250,000-commit history: 100 ids asked about at once.

Times, without a commit-graph and with the one git writes by default:
  - in one process (build/vostrel-repeat, the time of each call): the first
    call, which starts the kept walk (opens or builds the graph and marks
    the history), and the calls after it, which take the kept marks; with
    HEAD on main (every commit of the graph in its history) and detached
    1,000 first-parent commits back (the marks swept over the graph);
  - a process each, start-up included, against git: `git merge-base
    --is-ancestor` for one id, and `git rev-list HEAD | grep -F -x -f IDS`
    for all of them (likewise with --first-parent).
Writes bench/results/in_history.md.

  python3 bench/suites/in_history.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
import repos  # noqa: E402
from benchlib import CACHE, INVOKE, REPEAT, median, shell_text  # noqa: E402

COMMITS = 90
OTHERS = 10  # trees and ids naming nothing
CALLS = 10
BACK = 1000
STATES = [("none", "no commit-graph"),
          ("v2", "commit-graph as git writes it by default (generation version 2)")]


def pick_ids(repo: Path) -> tuple[list[str], str]:
    # Filtered by git and awk, so that this process stays small: a child's
    # reported peak memory includes its parent's size when it started.
    total = int(benchlib.git(repo, "rev-list", "--count", "HEAD"))
    step = total // COMMITS
    ids = shell_lines(f"git -C {repo} rev-list HEAD | awk 'NR % {step} == 1'")[:COMMITS]
    ids += benchlib.git(repo, "log", "--format=%T", "-n", str(OTHERS // 2), "HEAD").split()
    ids += [f"{n:040x}" for n in range(1, OTHERS - OTHERS // 2 + 1)]
    middle = benchlib.git(repo, "rev-list", f"--skip={total // 2}", "-n", "1", "HEAD").strip()
    return ids, middle


def shell_lines(command: str) -> list[str]:
    done = subprocess.run(["sh", "-c", command], env=benchlib.ENV, stdout=subprocess.PIPE, check=False)
    return done.stdout.decode().split()


def args(repo: Path, ids: list[str], first_parent: bool) -> dict:
    return {"path": str(repo), "ids": ids, "first_parent": first_parent}


def in_process(repo: Path, ids: list[str], first_parent: bool, runs: int) -> tuple[float, list[float]]:
    """The first call's median over `runs` processes, and every later call."""
    firsts, later = [], []
    for _ in range(runs):
        seconds = benchlib.repeat(CALLS, "in_history", args(repo, ids, first_parent))
        firsts.append(seconds[0])
        later += seconds[1:]
    return median(firsts), later


def check(repo: Path, ids: list[str], ids_file: Path) -> str:
    wrong = []
    for first_parent in (False, True):
        flag = "--first-parent " if first_parent else ""
        listed = set(shell_lines(f"git -C {repo} rev-list {flag}HEAD | grep -F -x -f {ids_file}"))
        answer = benchlib.invoke("in_history", args(repo, ids, first_parent))["contains"]
        if answer != [i in listed for i in ids]:
            wrong.append(f"git rev-list {flag}HEAD")
    return "differs from " + " and ".join(wrong) if wrong else \
        "the answers equal membership in git rev-list HEAD and git rev-list --first-parent HEAD"


def state_section(repo: Path, state: str, title: str, ids: list[str], middle: str, ids_file: Path,
                  runs: int) -> tuple[str, list[list[str]]]:
    repos.set_commit_graph(repo, state)
    out = [f"#### {title}\n"]
    out.append(f"In one process, {CALLS} calls a run, {runs} runs (ms; later calls: median / slowest):\n")
    out.append("| HEAD | first_parent | first call | later calls |")
    out.append("|---|---|---:|---:|")
    tip = benchlib.rev_parse(repo, "HEAD")
    back = benchlib.rev_parse(repo, f"HEAD~{BACK}")
    try:
        for head, name in ((tip, "main"), (back, f"detached at main~{BACK:,}")):
            benchlib.git(repo, "update-ref", "--no-deref", "HEAD", head)
            for first_parent in (False, True):
                first, later = in_process(repo, ids, first_parent, runs)
                out.append(f"| {name} | {str(first_parent).lower()} | {first * 1000:.1f} | "
                           f"{median(later) * 1000:.2f} / {max(later) * 1000:.2f} |")
    finally:
        benchlib.git(repo, "symbolic-ref", "HEAD", "refs/heads/main")
    out.append("")

    grep = f"grep -c -F -x -f {ids_file}"
    argvs = [[str(INVOKE), "in_history", json.dumps(args(repo, ids, False))],
             ["git", "-C", str(repo), "merge-base", "--is-ancestor", middle, "HEAD"],
             ["sh", "-c", f"git -C {repo} rev-list HEAD | {grep}"],
             [str(INVOKE), "in_history", json.dumps(args(repo, ids, True))],
             ["sh", "-c", f"git -C {repo} rev-list --first-parent HEAD | {grep}"]]
    invoke, merge_base, rev_list, invoke_fp, rev_list_fp = benchlib.measure_interleaved(argvs, runs=runs)
    out.append("A process each (HEAD on main), start-up included; vostrel-invoke starts the walk afresh:\n")
    out.append(benchlib.table([
        {"case": "git merge-base --is-ancestor, one id (from the middle of the history)", "timing": merge_base},
        {"case": f"git rev-list HEAD into grep -F -x, {len(ids)} ids", "timing": rev_list},
        {"case": f"in_history, {len(ids)} ids", "timing": invoke, "base": rev_list},
        {"case": f"git rev-list --first-parent HEAD into grep -F -x, {len(ids)} ids", "timing": rev_list_fp},
        {"case": f"in_history first_parent, {len(ids)} ids", "timing": invoke_fp, "base": rev_list_fp},
    ]))
    out.append(f"Check: {check(repo, ids, ids_file)}.\n")
    return "\n".join(out), argvs


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    ns = parser.parse_args()
    for tool in (INVOKE, REPEAT):
        if not tool.exists():
            print(f"missing {tool}: build first (cmake --build build)", file=sys.stderr)
            return 1
    repo = repos.history_250k()
    repos.set_commit_graph(repo, "none")
    ids, middle = pick_ids(repo)
    ids_file = CACHE / "in-history-ids.txt"
    ids_file.write_text("\n".join(ids) + "\n")
    sections, argvs = [], []
    for state, title in STATES:
        md, argvs = state_section(repo, state, title, ids, middle, ids_file, ns.runs)
        sections.append(md)
    repos.set_commit_graph(repo, "none")
    md = ["## Commits in HEAD's history\n",
          f"in_history on the {repos.HISTORY_COMMITS:,}-commit history of bench/lib/repos.py with {len(ids)} ids "
          f"({COMMITS} commits spread over the history, {OTHERS // 2} trees, {OTHERS - OTHERS // 2} ids naming "
          "nothing), against git. The first call of a repository state starts history_page's kept walk (the "
          "graph opened, or built from the packs, and the history marked); later calls take the marks it kept "
          "(docs/ARCHITECTURE.md, History pages). git keeps nothing between calls. Medians after one warm-up "
          "round, the compared processes run by run interleaved; ratios are Vostrel / git.\n",
          "### On the 250,000-commit history\n", *sections,
          "Commands (repository path shortened to REPO, the ids' file to IDS):\n", "```"]
    md += [shell_text(argv).replace(json.dumps(ids), "[IDS]").replace(str(ids_file), "IDS")
           .replace(str(repo), "REPO").replace(f"{benchlib.ROOT}/", "") for argv in argvs]
    md.append("```\n")
    benchlib.write_section("in_history", "\n".join(md))
    return 0


if __name__ == "__main__":
    sys.exit(main())
