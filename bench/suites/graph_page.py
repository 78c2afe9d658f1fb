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

    python3 bench/suites/graph_page.py [--runs N]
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


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    repo = benchlib.cached("graph-page", VERSION, generate)
    out = subprocess.run(
        ["node", str(benchlib.DRIVERS / "graph_page.mjs"), str(repo / "open_repo-20000.json"),
         str(repo / "open_repo-2000.json"), str(args.runs)],
        env={**benchlib.ENV, "VOSTREL_BUILD_DIR": str(benchlib.BUILD)}, check=True, stdout=subprocess.PIPE,
    ).stdout
    r = json.loads(out)

    def ms(v: float) -> str:
        return f"{v:.2f}"

    def row(case: str, m: dict, target: str = "", met: str = "") -> str:
        return f"| {case} | {m['n']} | {ms(m['median'])} | {ms(m['p95'])} | {target} | {met} |"

    def check(m: dict, median: float | None = None, p95: float | None = None) -> str:
        ok = (median is None or m["median"] <= median) and (p95 is None or m["p95"] <= p95)
        return "yes" if ok else "**no**"

    rows = [
        row("`buildCommitGraph`, 2,000 commits", r["layout2000"], "median ≤ 5", check(r["layout2000"], 5)),
        row("`buildCommitGraph`, 20,000 commits", r["layout20000"], "median ≤ 30", check(r["layout20000"], 30)),
        row("`setGraphData`, 2,000 commits", r["setData2000"]),
        row("`setGraphData`, 20,000 commits", r["setData20000"]),
        row("`renderGraphWindow` per scroll step, 20,000 commits", r["scroll"], "median ≤ 4, p95 ≤ 12",
            check(r["scroll"], 4, 12)),
        row("`open_repo` answer → first rows in the document, 2,000 commits", r["firstRows"], "median ≤ 50",
            check(r["firstRows"], 50)),
        row("`open_repo` answer → first frame drawn, 2,000 commits", r["firstFrame"]),
    ]
    bound = 2 * (r["visibleRows"] + 30)
    text = f"""## Commit graph page

Produced by `python3 bench/suites/graph_page.py --runs {args.runs}` (or `scripts/bench graph_page`) on {date.today()}:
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
    benchlib.write_section("graph_page", text, echo=True)


if __name__ == "__main__":
    main()
