#!/usr/bin/env python3
"""The commit graph page in headless Chromium: lane layout, graph rebuild,
window redraws while scrolling, and the time from the open_repo answer to the
first drawn rows.

Generates a 20,000-commit history with many concurrent topic branches and
merges (git fast-import, bench/cache/), records the real core's open_repo
answers for it with limits 20000 and 2000, and hands them to
bench/drivers/graph_page.mjs, which drives the real page (served by
vostrel-testserver) with playwright-core and Debian's /usr/bin/chromium.
Writes bench/results/graph_page.md.

With --before, the page of another build is timed the same way in alternated
rounds, and the two are written side by side.

    python3 bench/suites/graph_page.py [--runs N] [--before BUILD] [--rounds N] [--section NAME]
"""

from __future__ import annotations

import argparse
import json
import random
import subprocess
import sys
from datetime import date
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

COMMITS = 20_000
VERSION = 1
MAX_TOPICS = 14


def _history(total: int):
    """A mainline with up to MAX_TOPICS topic branches open at once, each
    forked from main, worked on in interleaved commits and merged back with
    --no-ff merges; what is still open at the end is merged too, so every
    commit is reachable from main."""
    rng = random.Random(20261216)
    when = 1_600_000_000
    mark = 0
    main = None
    topics: list[list] = []  # [name, tip mark]
    serial = 0

    def commit(ref: str, parents: list[int], message: str) -> bytes:
        nonlocal mark, when
        mark += 1
        when += rng.randint(60, 1800)
        return benchlib.commit_command(ref, message, f"Dev {mark % 40} <dev{mark % 40}@example.org> {when} +0000",
                                       mark=mark, parents=parents,
                                       changes=[(f"file-{mark % 97}.txt", f"{ref} {mark}\n")])

    while mark < total - len(topics):
        r = rng.random()
        if main is None:
            yield commit("refs/heads/main", [], "Initial commit")
            main = mark
        elif topics and r < 0.12:
            name, tip = topics.pop(rng.randrange(len(topics)))
            yield commit("refs/heads/main", [main, tip], f"Merge branch '{name}'")
            main = mark
        elif r < 0.24 and len(topics) < MAX_TOPICS:
            serial += 1
            name = f"topic/{serial}"
            yield commit(f"refs/heads/{name}", [main], f"Start {name}")
            topics.append([name, mark])
        elif topics and r < 0.7:
            t = rng.choice(topics)
            yield commit(f"refs/heads/{t[0]}", [t[1]], f"Work on {t[0]}")
            t[1] = mark
        else:
            yield commit("refs/heads/main", [main], f"Mainline change {mark}")
            main = mark
    for name, tip in topics:
        yield commit("refs/heads/main", [main, tip], f"Merge branch '{name}'")
        main = mark


def generate(path: Path) -> None:
    benchlib.fast_import(path, _history(COMMITS), bare=True)
    for limit in (20000, 2000):
        answer = benchlib.invoke("open_repo", {"path": str(path), "limit": limit})
        (path / f"open_repo-{limit}.json").write_text(json.dumps(answer))


# (driver key, case, target, median bound, p95 bound)
CASES = [
    ("layout2000", "`buildCommitGraph`, 2,000 commits", "median ≤ 5", 5, None),
    ("layout20000", "`buildCommitGraph`, 20,000 commits", "median ≤ 30", 30, None),
    ("setData2000", "`setGraphData`, 2,000 commits", "", None, None),
    ("setData20000", "`setGraphData`, 20,000 commits", "", None, None),
    ("scroll", "`renderGraphWindow` per scroll step, 20,000 commits", "median ≤ 4, p95 ≤ 12", 4, 12),
    ("firstRows", "`open_repo` answer → first rows in the document, 2,000 commits", "median ≤ 50", 50, None),
    ("firstFrame", "`open_repo` answer → first frame drawn, 2,000 commits", "", None, None),
]


def run_driver(build: Path, repo: Path, runs: int) -> dict:
    """One run of the driver in a fresh browser, against the page that
    `build`'s vostrel-testserver serves."""
    out = subprocess.run(
        ["node", str(benchlib.DRIVERS / "graph_page.mjs"), str(repo / "open_repo-20000.json"),
         str(repo / "open_repo-2000.json"), str(runs)],
        env={**benchlib.ENV, "VOSTREL_BUILD_DIR": str(build)}, check=True, stdout=subprocess.PIPE,
    ).stdout
    return json.loads(out)


def pooled(rounds: list[dict], key: str) -> dict:
    samples = [v for r in rounds for v in r[key]["samples"]]
    return {"n": len(samples), "median": benchlib.nearest_rank(samples, 50), "p95": benchlib.nearest_rank(samples, 95)}


def section(args, rounds: list[dict]) -> str:
    r = dict(rounds[-1], **{key: pooled(rounds, key) for key, *_ in CASES})
    r["maxRows"] = max(x["maxRows"] for x in rounds)
    r["stalledFrames"] = sum(x["stalledFrames"] for x in rounds)

    def ms(v: float) -> str:
        return f"{v:.2f}"

    def row(key: str, case: str, target: str, median: float | None, p95: float | None) -> str:
        m = r[key]
        met = ""
        if target:
            ok = (median is None or m["median"] <= median) and (p95 is None or m["p95"] <= p95)
            met = "yes" if ok else "**no**"
        return f"| {case} | {m['n']} | {ms(m['median'])} | {ms(m['p95'])} | {target} | {met} |"

    rows = [row(*case) for case in CASES]
    bound = 2 * (r["visibleRows"] + 30)
    command = f"python3 bench/suites/graph_page.py --runs {args.runs}" + (
        f" --rounds {args.rounds}" if args.rounds > 1 else "")
    return f"""## Commit graph page

Produced by `{command}` (or `scripts/bench graph_page`) on {date.today()}:
headless Chromium ({r['browser']}) on the real page served by `vostrel-testserver`, fed the real core's recorded
`open_repo` answers for a generated history of {r['commits20000']:,} commits ({r['lanes20000']} lanes at the
widest; {r['merges']:,} merges of up to {MAX_TOPICS} concurrent topic branches) with limits 20000 and 2000. Times in
milliseconds from `performance.now()` in the page; n = timed runs after warm-up runs. Machine: {benchlib.machine_facts().splitlines()[0].lstrip('- ')};
load average at the end {benchlib.load_average():.1f} (other work shared the machine; the 95th percentiles carry it).

| Case | n | Median (ms) | p95 (ms) | Target (ms) | Met |
|---|---:|---:|---:|---|---|
{chr(10).join(rows)}

- Scroll: {r['scroll']['n']:,} steps of {r['scrollStep']} px from the top to the bottom of the 20,000-row graph (viewport
  {r['viewportHeight']} px, {r['visibleRows']} visible rows), each step one `scrollTop` change and two animation
  frames; timed is the view's scroll handler (the redraw) from a capturing listener to a later one on the same
  event, so the browser's layout and paint of each frame are not in it. Largest document seen at any step: {r['maxRows']} rows (bound 2 × (visible + 30) =
  {bound}: {"met" if r['maxRows'] <= bound else "**not met**"}), {r['maxSvg']} SVG elements (rails and nodes),
  {r['maxPaths']} rails. Animation frames that did not come within 250 ms (a timer stood in): {r['stalledFrames']}.
- First rows: `JSON.parse` of the recorded answer text (as the bridge does) plus `renderRepo`, timed to the moment
  the rows are in the document; "first frame" waits further for the next animation frame after it. Every other view
  `renderRepo` draws runs inside this time too.
- Each redraw empties and rebuilds the window with no diffing; no faster path was needed for these targets.
"""


def comparison(args, done: benchlib.Rounds) -> str:
    res = done.results
    cases = [(case, {name: [r[key]["samples"] for r in res[name]] for name in ("before", "now")})
             for key, case, *_ in CASES]
    first = res["now"][0]
    facts = {name: (max(r["maxRows"] for r in res[name]), sum(r["stalledFrames"] for r in res[name]))
             for name in res}
    return f"""## Commit graph page: the design before beside this one

Produced by `python3 bench/suites/graph_page.py --before BUILD --rounds {args.rounds} --runs {args.runs}` on
{date.today()}: {args.rounds} alternated rounds, each one run of bench/drivers/graph_page.mjs per design (a fresh
headless Chromium, {first['browser']}, with {args.runs} timed runs a case, {first['scroll']['n']:,} scroll steps),
before = the page of commit {benchlib.source_commit(args.before)} as its own build's `vostrel-testserver` serves it, now =
commit {benchlib.source_commit(benchlib.BUILD)}. Both run the same driver, the same bridge script and the same recorded
`open_repo` answers ({first['commits20000']:,} and 2,000 commits of the history above), so the operations timed are
the same and only the page differs. Times in ms, all rounds' samples pooled; machine:
{benchlib.cores()} cores, 1-minute load average {min(done.loads):.1f} to {max(done.loads):.1f} at the rounds' starts
(other work shared the machine).

{benchlib.comparison_table(cases, digits=2)}
{benchlib.noise_note(args.rounds)} Largest document at any scroll step: before {facts['before'][0]} rows, now
{facts['now'][0]}; animation frames that did not come within 250 ms: before {facts['before'][1]}, now {facts['now'][1]}.
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    args = benchlib.comparison_args(parser)
    repo = benchlib.cached("graph-page", VERSION, generate)
    designs = {"now": benchlib.BUILD}
    if args.before:
        designs["before"] = args.before
    done = benchlib.alternate(designs, args.rounds, lambda build: run_driver(build, repo, args.runs))
    text = comparison(args, done) if args.before else section(args, done.results["now"])
    benchlib.write_section(args.section or "graph_page", text, echo=True)


if __name__ == "__main__":
    main()
