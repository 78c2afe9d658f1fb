#!/usr/bin/env python3
"""History walk and reference listing: open_repo and refs against git.

Times, in one run and interleaved run by run:
  - open_repo (default limit, and limit 20000) through build/vostrel-invoke
    against `git log --topo-order --date-order -n 2000|20000 --format=...`
    with the same fields, on a 250,000-commit history, in three states: no
    commit-graph, a generation-version-1 commit-graph (libgit2 1.5 reads it),
    and the commit-graph this machine's git writes by default (version 2);
  - refs through build/vostrel-invoke against `git for-each-ref` with
    equivalent fields (tags peeled), on 5,000 branches and 5,000 tags, packed
    and loose;
  - the share of open_repo's time spent writing the JSON of 20,000 commit
    records (build/vostrel-bench-phases, in-process).
Writes bench/results/history.md.

  python3 bench/suites/history.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import tempfile
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402
import repos  # noqa: E402
from benchlib import INVOKE, PHASES, measure_interleaved, shell_text  # noqa: E402

LOG_FORMAT = "--format=%H %an %ae %at %s %P"
REFS_FORMAT = "--format=%(refname:lstrip=2) %(objectname) %(*objectname) %(HEAD)"

GRAPH_STATES = [
    ("none", "no commit-graph"),
    ("v1", "commit-graph, generation version 1"),
    ("v2", "commit-graph as git writes it by default (generation version 2)"),
]


def git_log(repo: Path, n: int) -> list[str]:
    return ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "-n", str(n), LOG_FORMAT]


def open_repo(repo: Path, limit: int | None) -> list[str]:
    args = {"path": str(repo)}
    if limit is not None:
        args["limit"] = limit
    return [str(INVOKE), "open_repo", json.dumps(args)]


def same_walk(repo: Path) -> str:
    """Whether open_repo lists what git log lists (ids, fields, order)."""
    answer = benchlib.invoke("open_repo", {"path": str(repo)})
    out = subprocess.run(git_log(repo, 2000), env=benchlib.ENV, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    theirs = out.splitlines()
    mine = [" ".join([c["id"], c["author"], c["email"], str(c["time"]), c["summary"]] + c["parents"])
            for c in answer["commits"]]
    if [l.rstrip() for l in theirs] == mine:
        return "same 2000 commits, fields and order as git log"
    first = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b.rstrip()), None)
    same_set = {m.split()[0] for m in mine} == {t.split()[0] for t in theirs}
    return (f"differs from git log at row {first}" +
            (" (same commits, different order)" if same_set else ""))


def history_section(runs: int) -> tuple[str, dict]:
    repo = repos.history_250k()
    out = ["### open_repo on a 250,000-commit history\n",
           f"Repository: `{repos.HISTORY_COMMITS}` commits from HEAD, a topic branch merged about every "
           "50 commits, about 3,500 files (bench/lib/repos.py, generated with git fast-import, packed with "
           "`git repack -a -d`). open_repo walks at most 200,000 of them (then `truncated`); git log "
           "reads the whole history as well before it prints, since --topo-order needs every commit "
           "(unless a commit-graph gives generation numbers).\n"]
    figures = {}
    for state, title in GRAPH_STATES:
        repos.set_commit_graph(repo, state)
        cases = {
            "git log -n 2000": git_log(repo, 2000),
            "open_repo (default limit 2000)": open_repo(repo, None),
            "git log -n 20000": git_log(repo, 20000),
            "open_repo limit 20000": open_repo(repo, 20000),
            "git rev-list --count HEAD": ["git", "-C", str(repo), "rev-list", "--count", "HEAD"],
        }
        # Runs with a commit-graph take tens of milliseconds, where this machine's noise is as large as the
        # differences measured: three times as many of them.
        timings = dict(zip(cases, measure_interleaved(list(cases.values()), runs=runs if state == "none" else 3 * runs)))
        figures[state] = timings
        out.append(f"#### {title}\n")
        if state != "none":
            out.append(f"Written with `git -c commitGraph.generationVersion={state[1]} commit-graph write "
                       "--reachable`.\n")
        out.append(benchlib.table([
            {"case": "git log -n 2000", "timing": timings["git log -n 2000"]},
            {"case": "open_repo (default limit 2000)", "timing": timings["open_repo (default limit 2000)"],
             "base": timings["git log -n 2000"]},
            {"case": "git log -n 20000", "timing": timings["git log -n 20000"]},
            {"case": "open_repo limit 20000", "timing": timings["open_repo limit 20000"],
             "base": timings["git log -n 20000"]},
            {"case": "git rev-list --count HEAD", "timing": timings["git rev-list --count HEAD"],
             "note": "reference: one pass over the whole history"},
        ]))
        out.append(f"Check: {same_walk(repo)}.\n")
    repos.set_commit_graph(repo, "none")
    out.append("Commands (repository path shortened to REPO):\n")
    out.append("```")
    for argv in (git_log(repo, 2000), open_repo(repo, None), git_log(repo, 20000), open_repo(repo, 20000),
                 ["git", "-C", str(repo), "rev-list", "--count", "HEAD"]):
        out.append(shell_text(argv).replace(str(repo), "REPO").replace(f"{benchlib.ROOT}/", ""))
    out.append("```\n")
    return "\n".join(out), figures


def json_share_section(runs: int) -> str:
    repo = repos.history_250k()
    repos.set_commit_graph(repo, "none")
    out = ["### Share of JSON writing in open_repo\n",
           "Measured in one process by build/vostrel-bench-phases: it calls open_repo (walk, lookups, "
           "records) and then writes the record's JSON text exactly as the dispatcher does, timing the "
           "two apart. The share is JSON time / (record time + JSON time), medians of the runs.\n",
           "| case | record ms | JSON ms | JSON share | JSON bytes |", "|---|---:|---:|---:|---:|"]
    for state in ("none", "v1"):
        repos.set_commit_graph(repo, state)
        for limit in (2000, 20000):
            done = subprocess.run([str(PHASES), str(runs), str(repo), str(limit)], env=benchlib.ENV,
                                  stdout=subprocess.PIPE, check=True)
            d = json.loads(done.stdout)
            rec, js = benchlib.median(d["record_seconds"]), benchlib.median(d["json_seconds"])
            out.append(f"| limit {limit}, {'no commit-graph' if state == 'none' else 'commit-graph v1'} | "
                       f"{rec * 1000:.1f} | {js * 1000:.1f} | {js / (rec + js) * 100:.1f}% | "
                       f"{d['json_bytes']} |")
    repos.set_commit_graph(repo, "none")
    out.append(f"\nCommand: `{PHASES.relative_to(benchlib.ROOT)} {runs} REPO 20000`\n")
    return "\n".join(out)


def startup_section(runs: int) -> str:
    """The fixed cost of a fresh process, and open_repo's time inside one process."""
    repo = repos.history_250k()
    with tempfile.TemporaryDirectory(prefix="vostrel-bench-") as tiny:
        benchlib.git(tiny, "init", "-q")
        start = measure_interleaved([["git", "-C", tiny, "for-each-ref"],
                                     [str(INVOKE), "refs", json.dumps({"path": tiny})]], runs=runs * 3)
    out = ["### Start-up and in-process time\n",
           "Every row above starts a fresh process. Starting vostrel-invoke costs more than starting git: "
           "libgit2 (Debian's build, with mbedTLS) parses the system's certificate bundle when it is "
           "initialised, and the loader binds some twenty libraries. The desktop application pays that once; "
           "its calls cost what the in-process rows show (`build/vostrel-repeat`, one process, the "
           "first call of each run dropped).\n",
           "| case | median ms |", "|---|---:|",
           f"| `git for-each-ref` in an empty repository (start-up, nearly nothing else) | "
           f"{start[0].median_s * 1000:.1f} |",
           f"| `vostrel-invoke refs` in the same repository | {start[1].median_s * 1000:.1f} |"]
    for state, title in GRAPH_STATES:
        repos.set_commit_graph(repo, state)
        for limit in (None, 20000):
            args = {"path": str(repo)}
            if limit is not None:
                args["limit"] = limit
            calls = 3 if state == "none" else runs + 1
            seconds = benchlib.repeat(calls, "open_repo", args)[1:]
            out.append(f"| open_repo{'' if limit is None else ' limit 20000'} in process, {title} | "
                       f"{benchlib.median(seconds) * 1000:.1f} |")
    repos.set_commit_graph(repo, "none")
    return "\n".join(out) + "\n"


def refs_section(runs: int) -> tuple[str, dict]:
    out = ["### refs with 5,000 branches and 5,000 tags\n",
           "Repository: 5,000 local branches and 5,000 tags (about half annotated, a few of trees, blobs "
           "and other tags) over a 10,000-commit history (bench/lib/repos.py). git for-each-ref prints the "
           "same facts: name, target, the tag's target object (`%(*objectname)`) and whether the branch "
           "is HEAD.\n"]
    figures = {}
    rows = []
    for packed in (True, False):
        repo = repos.many_refs(packed)
        label = "packed-refs" if packed else "loose refs"
        git_cmd = ["git", "-C", str(repo), "for-each-ref", REFS_FORMAT]
        mine = [str(INVOKE), "refs", json.dumps({"path": str(repo)})]
        g, v = measure_interleaved([git_cmd, mine], runs=runs)
        figures[label] = (g, v)
        rows.append({"case": f"git for-each-ref, {label}", "timing": g})
        rows.append({"case": f"refs, {label}", "timing": v, "base": g})
    out.append(benchlib.table(rows))
    out.append("Commands:\n\n```")
    out.append(shell_text(["git", "-C", "REPO", "for-each-ref", REFS_FORMAT]))
    out.append(shell_text([str(INVOKE.relative_to(benchlib.ROOT)), "refs", '{"path":"REPO"}']))
    out.append("```\n")
    return "\n".join(out), figures


def targets(history: dict, refs: dict) -> str:
    def ratio(a, b):
        return a.median_s / b.median_s

    none, v1 = history["none"], history["v1"]
    o, g = none["open_repo (default limit 2000)"], none["git log -n 2000"]
    o1, g1 = v1["open_repo (default limit 2000)"], v1["git log -n 2000"]
    peak = max(t.peak_kib for state in history.values() for t in state.values() if t.argv[0] == str(INVOKE))
    rg, rv = refs["packed-refs"]
    lg, lv = refs["loose refs"]
    lines = ["### Targets\n", "| target | measured | met |", "|---|---|---|",
             f"| open_repo, no commit-graph: ≤ 0.85× git log time | {ratio(o, g):.2f}× | "
             f"{'yes' if ratio(o, g) <= 0.85 else 'no'} |",
             f"| open_repo, no commit-graph: peak memory ≤ git log's | {o.peak_kib / 1024:.1f} MiB vs "
             f"{g.peak_kib / 1024:.1f} MiB | {'yes' if o.peak_kib <= g.peak_kib else 'no'} |",
             f"| open_repo, commit-graph v1: ≤ 1.3× git log time | {ratio(o1, g1):.2f}× | "
             f"{'yes' if ratio(o1, g1) <= 1.3 else 'no'} |",
             f"| open_repo peak memory < 200 MiB (every case above) | {peak / 1024:.1f} MiB | "
             f"{'yes' if peak < 200 * 1024 else 'no'} |",
             f"| refs ≤ 2× git for-each-ref (packed / loose) | {ratio(rv, rg):.2f}× / {ratio(lv, lg):.2f}× | "
             f"{'yes' if max(ratio(rv, rg), ratio(lv, lg)) <= 2 else 'no'} |"]
    return "\n".join(lines) + "\n"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    ns = parser.parse_args()
    for tool in (INVOKE, PHASES):
        if not tool.exists():
            print(f"missing {tool}: build first (cmake --build build)", file=sys.stderr)
            return 1
    hist_md, hist = history_section(ns.runs)
    refs_md, refs = refs_section(ns.runs)
    share_md = json_share_section(ns.runs)
    startup_md = startup_section(ns.runs)
    notes = benchlib.BENCH / "history_notes.md"
    md = ["## History walk and references\n",
          f"Medians of {ns.runs} runs ({3 * ns.runs} for open_repo with a commit-graph) after one warm-up run, "
          "each command a fresh process (start-up "
          "included for both sides), runs of the compared commands interleaved; peak memory is the largest "
          "peak RSS of the timed runs (wait4). Ratios are Vostrel / git.\n",
          targets(hist, refs), hist_md, startup_md, refs_md, share_md]
    if notes.exists():
        md.append(notes.read_text())
    benchlib.write_section("history", "\n".join(md))
    return 0


if __name__ == "__main__":
    sys.exit(main())
