#!/usr/bin/env python3
"""Detail panel drawing: how long the page is blocked while the largest
answers are drawn, and how long until the final document is in place.

Cases: a diff of 300 hunks of 2000 lines and a file list of 4000 rows as
synthetic records handed to the view, and through the real core a commit of
4001 files and a file diff of 30 hunks cut at 2000 lines (vostrel-testserver
takes minutes to carry the 63 MB answer of the full 300 hunks, so the full
size is measured with the synthetic record). Each
is drawn two ways in headless Chromium (bench/drivers/panels_page.mjs): "at once",
the same document built in one task, as before the panel drew in slices; and
"panel", the panel's own drawing, in slices between frames.

Writes bench/results/panels_page.md. With --before, another build's page is
timed the same way in alternated rounds, and the two are written side by side.
  python3 bench/suites/panels_page.py [--runs N] [--before BUILD] [--rounds N] [--section NAME]
"""

from __future__ import annotations

import argparse
import json
import subprocess
import sys
from datetime import date
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

BLOCKS = 30           # changed blocks: one hunk each
BLOCK_LINES = 1000    # lines changed per block: 2006 lines per hunk, 2000 kept
FILES = 4001          # files of the large commit: 4000 listed


def two_commits(path: Path, first: tuple, second: tuple) -> None:
    """Two commits on main, each (message, changes), the second on the
    first; checked out."""
    chunks = []
    for mark, (message, changes) in enumerate((first, second), start=1):
        chunks.append(benchlib.commit_command(
            "refs/heads/main", message, f"Bench <bench@example.invalid> {1700000000 + 100 * (mark - 1)} +0000",
            mark=mark, parents=[mark - 1] if mark > 1 else [], changes=changes))
    benchlib.fast_import(path, chunks)
    benchlib.git(path, "checkout", "-q", "main")


def diff_repo(path: Path) -> None:
    def text(kind: str) -> str:
        out = []
        for b in range(BLOCKS):
            out += [f"block {b} {kind} line {i}: ordinary source text, long enough to look like code();\n"
                    for i in range(BLOCK_LINES)]
            out += [f"separator {b} {j}\n" for j in range(10)]
        return "".join(out)

    two_commits(path, ("old\n", [("big.txt", text("old"))]), ("rewrite every block\n", [("big.txt", text("new"))]))


def files_repo(path: Path) -> None:
    two_commits(path, ("start\n", [("README", "r\n")]),
                ("many files", [(f"src/module{i % 40}/file{i}.js", f"{i}\n") for i in range(FILES)]))


NOTES = """
Notes: before the stylesheet let rows and hunks out of sight skip layout, the synthetic diff drawn at once
blocked the page for 268 s (one run, load average 12), and drawn in slices it took over 10 minutes, every slice
making the page lay the whole panel out again. The core diff's total is mostly vostrel-testserver carrying the
6 MB answer; the drawing itself is the synthetic case's at a tenth of the size.
"""


METRICS = [("longestBlockMs", "longest block"), ("longestFrameGapMs", "frame gap"), ("totalMs", "total")]


def run_driver(build: Path, runs: int, drepo: Path, dcommit: str, frepo: Path, fcommit: str) -> dict:
    """One run of the driver in a fresh browser, against the page and core
    that `build`'s vostrel-testserver serves: per case, one record a run."""
    env = dict(benchlib.ENV, VOSTREL_BUILD_DIR=str(build))
    out = subprocess.run(
        ["node", str(benchlib.DRIVERS / "panels_page.mjs"), str(runs),
         str(drepo), dcommit, "big.txt", str(frepo), fcommit],
        env=env, cwd=benchlib.ROOT, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out.decode().strip().splitlines()[-1])


def section(args, rounds: list[dict]) -> str:
    runs_total = args.runs * args.rounds
    command = f"python3 bench/suites/panels_page.py --runs {args.runs}" + (
        f" --rounds {args.rounds}" if args.rounds > 1 else "")
    rows = []
    for name in rounds[0]:
        case, way = name.split("|")
        runs = [r for rnd in rounds for r in rnd[name]]
        cells = []
        for key, _ in METRICS:
            values = [r[key] for r in runs]
            cells += [f"{benchlib.median(values):.0f}", f"{benchlib.nearest_rank(values, 95):.0f}"]
        rows.append(f"| {case} | {way} | {' | '.join(cells)} | {runs[0]['nodes']:,} |")

    return f"""## Detail panel drawing (page)

Produced by `{command}` (headless Chromium, real core through
vostrel-testserver; {benchlib.cores()} CPUs, load average {benchlib.load_average():.1f} at the end). Cases: a diff of 300 hunks of 2000 lines
(600,000 lines) and a commit listing 4000 files as synthetic records handed to the view; through the real core
`commit_detail` on a commit of {FILES} files and `diff_file` on a generated file of {BLOCKS} rewritten blocks of
{BLOCK_LINES} lines ({BLOCKS} hunks cut at 2000 lines; the test server takes minutes to carry the 63 MB answer of
300 such hunks, so the full size is the synthetic case). "at once" builds the final document in one task (the drawing before slicing);
"panel" is the panel's drawing, in slices of about 8 ms between frames. Longest block: the longest main-thread
task Chromium reports (long tasks are 50 ms and up; 0 means none); frame gap: the longest time between two
frames; total: from the start of the drawing (of the command call, for the core cases) to the final document
laid out and painted. Medians and 95th percentiles over {runs_total} runs; nodes: elements in the page after.

| Case | Drawing | Longest block median (ms) | p95 | Frame gap median (ms) | p95 | Total median (ms) | p95 | Elements |
|---|---|---:|---:|---:|---:|---:|---:|---:|
""" + "\n".join(rows) + "\n" + NOTES


def comparison(args, done: benchlib.Rounds) -> str:
    res = done.results
    cases = [(f"{name.replace('|', ', ')}: {what}",
              {design: [[r[key] for r in rnd[name]] for rnd in res[design]] for design in ("before", "now")})
             for name in res["now"][0] for key, what in METRICS]
    extra = {res["now"][0][name][0]["nodes"] - res["before"][0][name][0]["nodes"] for name in res["now"][0]}
    nodes = (f"{extra.pop():+,} in every case" if len(extra) == 1
             else f"{min(extra):+,} to {max(extra):+,}")
    return f"""## Detail panel drawing (page): the design before beside this one

Produced by `python3 bench/suites/panels_page.py --before BUILD --rounds {args.rounds} --runs {args.runs}` on
{date.today()}: {args.rounds} alternated rounds, each one run of bench/drivers/panels_page.mjs per design ({args.runs}
run(s) of every case, each drawing in a fresh page of a fresh headless Chromium), before = the page and core of commit
{benchlib.source_commit(args.before)} as its own build's `vostrel-testserver` serves them, now = commit
{benchlib.source_commit(benchlib.BUILD)}. Both run the same driver and the same bridge script on the same cases as the
section above, so the drawings timed are the same and only the page (and, for the core cases, the core) differs.
Times in ms over all rounds' runs; machine: {benchlib.cores()} cores, 1-minute load average {min(done.loads):.1f} to
{max(done.loads):.1f} at the rounds' starts (other work shared the machine). Longest block is 0 when no task took 50 ms.

{benchlib.comparison_table(cases, digits=0)}
{benchlib.noise_note(args.rounds)} Elements in the page after each drawing, now less before: {nodes}.
"""


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    args = benchlib.comparison_args(ap)

    drepo = benchlib.cached("panels-diff", 2, diff_repo)
    frepo = benchlib.cached("panels-files", 1, files_repo)
    dcommit = benchlib.rev_parse(drepo, "HEAD")
    fcommit = benchlib.rev_parse(frepo, "HEAD")

    designs = {"now": benchlib.BUILD}
    if args.before:
        designs["before"] = args.before
    done = benchlib.alternate(designs, args.rounds,
                              lambda build: run_driver(build, args.runs, drepo, dcommit, frepo, fcommit))
    text = comparison(args, done) if args.before else section(args, done.results["now"])
    benchlib.write_section(args.section or "panels_page", text, echo=True)


if __name__ == "__main__":
    main()
