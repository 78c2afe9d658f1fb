#!/usr/bin/env python3
"""Searches: search_commits against git log on the 250,000-commit history.

Each case searches the whole history the way the page does it: one process
(build/vostrel-bench-search) calls search_commits from place 0, then from
each answer's `searched`, until an answer is done (limit 2,000 a call, about
100 ms of work a call). Its wall time, start-up included, is compared with the
git log command that answers the same question, run by run interleaved:
  - "text":    git log --regexp-ignore-case --fixed-strings --grep=QUERY
  - "author":  git log --regexp-ignore-case --fixed-strings --author=QUERY
    (both in the C.UTF-8 locale, in which git folds non-ASCII case as the
    search does)
  - "path":    git log --diff-merges=first-parent --format=%H -- PATH, for a
    file and a directory, without a commit-graph, with git's (no filters) and
    with changed-path filters
  - "content": git log -S QUERY --no-renames --diff-merges=first-parent
Also the calls themselves (median, 95th percentile, slowest), and how long a
commit_detail waits for its answer while a search runs through the shell's
command queue (one command thread, as in the window).
Writes bench/results/search.md.

  python3 bench/suites/search.py [--runs N]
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
from benchlib import SEARCH, median, nearest_rank, shell_text  # noqa: E402

UTF8 = ["env", "LC_ALL=C.UTF-8"]
STATE_TITLES = {"none": "no commit-graph", "v2": "git's commit-graph (no filters)",
                "bloom": "commit-graph with changed-path filters"}
FILE = "src/mod07/file010.txt"
DIRECTORY = "src/mod07"
# (mode, query, git's arguments, states)
CASES = [
    ("text", "leak", ["--regexp-ignore-case", "--fixed-strings", "--grep=leak", "--format=%H"], ["none", "v2"]),
    ("author", "müller", ["--regexp-ignore-case", "--fixed-strings", "--author=müller", "--format=%H"],
     ["none", "v2"]),
    ("path", FILE, ["--diff-merges=first-parent", "--format=%H", "--", FILE], ["none", "v2", "bloom"]),
    ("path", DIRECTORY, ["--diff-merges=first-parent", "--format=%H", "--", DIRECTORY], ["none", "v2", "bloom"]),
    ("content", "revision 12345",
     ["-S", "revision 12345", "--no-renames", "--diff-merges=first-parent", "--format=%H"], ["v2", "none"]),
]


WHERE_THE_TIME_GOES = """Where the time goes:
- Without a commit-graph, the first call starts the walk, which builds the graph from the packs (about 1.3 s:
  every commit inflated and parsed, as history_page's first page pays it); a text search then inflates every
  commit once more, which git log does only once. With git's commit-graph, text and author searches cost 0.6 to
  0.75 × git.
- Path and content searches read trees (and blobs) straight from the packs, deltas applied with the objects made
  lately kept as bases (src/core/git/pack_objects.*); through libgit2's object database each read cost a few
  microseconds more (its lookup across backends, a new zlib stream, a copy into a new object), which made them
  1.2 to 1.35 × git. Without changed-path filters a path search reads one or two trees per commit, as git does, and
  a content search three or four and a blob; what is left is mostly applying deltas (copying) and walking the
  entries. With the filters a file's search reads trees only for the commits the filter lets through.
"""


def search_argv(repo: Path, mode: str, query: str, detail: str | None = None) -> list[str]:
    return [str(SEARCH), str(repo), mode, query] + ([detail] if detail else [])


def git_argv(repo: Path, args: list[str]) -> list[str]:
    return UTF8 + ["git", "-C", str(repo), "log"] + args


def ms(seconds: float) -> str:
    return f"{seconds * 1000:.1f}"


def git_count(repo: Path, mode: str, args: list[str]) -> int | None:
    """How many commits git lists, where that is the search's answer too."""
    if mode == "path":
        return None  # git log -- PATH simplifies the history; the tests compare the first-parent diffs
    extra = ["--no-patch"] if mode == "content" else []
    done = subprocess.run(git_argv(repo, args + extra), env=benchlib.ENV, stdout=subprocess.PIPE, check=True)
    return len(done.stdout.splitlines())


def run_case(repo: Path, mode: str, query: str, args: list[str], state: str, runs: int) -> dict:
    repos.set_commit_graph(repo, state)
    mine, theirs = benchlib.measure_interleaved([search_argv(repo, mode, query), git_argv(repo, args)], runs=runs,
                                                keep_output_of=(0,))
    outputs = [json.loads(o) for o in mine.outputs]
    calls = [s for o in outputs for s in o["seconds"][1:]]
    first = [o["seconds"][0] for o in outputs]
    return {"mode": mode, "query": query, "state": state, "mine": mine, "git": theirs, "calls": calls,
            "first": first, "n_calls": len(outputs[0]["seconds"]), "matches": outputs[0]["matches"],
            "git_matches": git_count(repo, mode, args)}


def row(r: dict) -> str:
    m, g = r["mine"], r["git"]
    ratio = m.median_s / g.median_s
    check = "" if r["git_matches"] is None else (" (= git)" if r["git_matches"] == r["matches"] else
                                                 f" (git: {r['git_matches']:,})")
    return (f"| {r['mode']} `{r['query']}` | {STATE_TITLES[r['state']]} | {ms(m.median_s)} / "
            f"{ms(nearest_rank(m.seconds, 95))} | {ms(g.median_s)} / {ms(nearest_rank(g.seconds, 95))} | "
            f"{ratio:.2f} | {r['n_calls']} | {ms(median(r['first']))} | {ms(median(r['calls']))} / "
            f"{ms(nearest_rank(r['calls'], 95))} / {ms(max(r['calls']))} | {r['matches']:,}{check} |")


def waiting(repo: Path, mode: str, query: str, state: str, detail_id: str) -> tuple[str, dict]:
    repos.set_commit_graph(repo, state)
    run = benchlib.time_process(search_argv(repo, mode, query, detail_id))
    out = json.loads(run.stdout)
    waits = out["detail_seconds"]
    # The first call of a new state starts the walk (history_page's first page alike).
    later = waits[1:]
    return (f"| {mode} `{query}` | {STATE_TITLES[state]} | {len(waits)} | {ms(median(waits))} | "
            f"{ms(nearest_rank(waits, 95))} | {ms(max(waits))} | {ms(max(later)) if later else ''} |",
            {"max_later": max(later) if later else 0.0, "p95": nearest_rank(waits, 95)})


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    ns = parser.parse_args()
    if not SEARCH.exists():
        print(f"missing {SEARCH}: build first (cmake --build build)", file=sys.stderr)
        return 1
    repo = repos.history_250k()
    results = [run_case(repo, mode, query, args, state, ns.runs)
               for mode, query, args, states in CASES for state in states]
    detail_id = benchlib.rev_parse(repo, "HEAD~17")
    waits = [waiting(repo, "content", "revision 12345", "v2", detail_id),
             waiting(repo, "text", "leak", "none", detail_id)]
    repos.set_commit_graph(repo, "none")

    targets = ["### Targets\n", "| target | measured | met |", "|---|---|---|"]
    for r in results:
        ratio = r["mine"].median_s / r["git"].median_s
        targets.append(f"| {r['mode']} `{r['query']}`, {STATE_TITLES[r['state']]}: ≤ 1 × git | {ratio:.2f} × | "
                       f"{'yes' if ratio <= 1 else 'no'} |")
    worst = max(w[1]["max_later"] for w in waits)
    targets.append(f"| commit_detail answered within 150 ms while a search runs (after the call that starts the "
                   f"walk) | slowest {ms(worst)} ms | {'yes' if worst <= 0.150 else 'no'} |")

    md = ["## Search\n",
          f"search_commits over the whole {repos.HISTORY_COMMITS:,}-commit history of bench/lib/repos.py (about "
          "3,500 files in 60 directories, a topic branch merged about every 50 commits), a call after the other "
          "from place 0 until one is done, limit 2,000, in one process "
          "(`build/vostrel-bench-search`, start-up included), against the git log command that answers the same "
          f"question. Medians and 95th percentiles (nearest rank) of {ns.runs} runs after a warm-up, the two "
          "commands run by run interleaved; ratios are Vostrel / git. Calls: the first call (it starts the "
          "walk of a new state, as history_page's first page does: without a commit-graph that builds the graph "
          "from the packs) and the others (median / 95th percentile / slowest over all runs).\n",
          "\n".join(targets) + "\n",
          "### On the 250,000-commit history\n",
          "| search | graph | Vostrel ms median / p95 | git ms median / p95 | × git | calls | first call ms | "
          "other calls ms median / p95 / slowest | matches |",
          "|---|---|---:|---:|---:|---:|---:|---:|---|"]
    md += [row(r) for r in results]
    md.append("")
    md.append("git log -- PATH shows the history simplified (a merge that took the file from its second parent "
              "is left out, and so are the side branch's commits that the merge made redundant), so its list "
              "differs from the commits whose first-parent diff touches the path; the tests compare the search "
              "with `git log --name-only --diff-merges=first-parent` instead. `--diff-merges` makes git log "
              "print the patches of the commits it lists (of the few it lists here).\n")
    md.append(WHERE_THE_TIME_GOES)
    md.append("commit_detail asked every 37 ms while a search runs through the shell's command queue (one "
              "command thread, as in the window): the time from each call to its answer, in ms.\n")
    md.append("| search | graph | commit_detail calls | median | p95 | slowest | slowest after the first call |")
    md.append("|---|---|---:|---:|---:|---:|---:|")
    md += [w[0] for w in waits]
    md.append("")
    md.append("Commands (repository path shortened to REPO):\n")
    md.append("```")
    for mode, query, args, _ in CASES:
        md.append(shell_text(search_argv(repo, mode, query)).replace(str(repo), "REPO").replace(
            f"{benchlib.ROOT}/", ""))
        md.append(shell_text(git_argv(repo, args)).replace(str(repo), "REPO"))
    md.append("```\n")
    benchlib.write_section("search", "\n".join(md))
    return 0


if __name__ == "__main__":
    sys.exit(main())
