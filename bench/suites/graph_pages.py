#!/usr/bin/env python3
"""The graph paging through a long history in headless Chromium: each older
page appended (the core's answer, and the page's work from that answer to the
rows drawn), scroll redraws with 100,000 rows loaded, the page's heap with
every row loaded, and the whole history paged through against git log.

On the 250,000-commit history of bench/lib/repos.py (no commit-graph file),
opened through the page's header controls as the browser tests do; every
round is one run of bench/drivers/graph_pages.mjs in a fresh browser, with
`git log --topo-order --format=%H%x00%an%x00%s` timed beside it. The last
round also profiles ten pages from 200,000 loaded on. Writes
bench/results/graph_pages.md.

    python3 bench/suites/graph_pages.py [--rounds N] [--scroll-steps N] [--profile-pages N]

With --before BUILD, the page of another build is timed beside this one's in
alternated rounds (appended pages only; no profile) and written to
bench/results/NAME.md (--section, default graph_pages_before).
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
import repos  # noqa: E402
from benchlib import median, nearest_rank  # noqa: E402

PAGE = 2000
# Pages timed at each level: those appended while LEVEL to LEVEL + SPAN - 1
# commits were loaded (five pages a round).
LEVELS = (2000, 50_000, 100_000, 200_000)
SPAN = 10_000
PAGE_TARGET_MS = 30
SCROLL_TARGET = (4, 12)


def git_log(repo: Path) -> list[str]:
    return ["git", "-C", str(repo), "log", "--topo-order", "--format=%H%x00%an%x00%s"]


def run_driver(repo: Path, steps: int, profiled: int, build: Path | None = None) -> dict:
    # `build`: another build's directory, whose vostrel-testserver serves its own embedded page.
    env = benchlib.ENV if build is None else {**benchlib.ENV, "VOSTREL_BUILD_DIR": str(build)}
    out = subprocess.run(["node", str(benchlib.DRIVERS / "graph_pages.mjs"), str(repo), str(steps), str(profiled)],
                         env=env, check=True, stdout=subprocess.PIPE).stdout
    return json.loads(out)


def described(build: Path) -> str:
    try:
        return f"commit {benchlib.source_commit(build)}"
    except (OSError, RuntimeError):
        return f"the build in {build}"


def comparison(args, repo: Path) -> str:
    """The page of another build beside this one, rounds alternated: the page's
    work of each appended page, by level."""
    done = benchlib.alternate({"before": args.before, "now": None}, args.rounds,
                              lambda build: run_driver(repo, args.scroll_steps, 0, build))
    loads = done.loads + [benchlib.load_average()]

    def work(rounds: list[dict], lo: int, hi: int) -> list[list[float]]:
        return [[p["script"] + p["render"] for p in r["pages"] if lo <= p["loaded"] < hi] for r in rounds]

    cases = [(f"{lvl:,} to {lvl + SPAN - 1:,} loaded", {k: work(v, lvl, lvl + SPAN) for k, v in done.results.items()})
             for lvl in LEVELS]
    cases.append(("every page", {k: work(v, 0, 10**9) for k, v in done.results.items()}))
    over = {k: sum(x > PAGE_TARGET_MS for r in work(v, 0, 10**9) for x in r) for k, v in done.results.items()}
    total = {k: sum(len(r) for r in work(v, 0, 10**9)) for k, v in done.results.items()}
    return f"""## Commit graph paging: the page before beside this one

Produced by `python3 bench/suites/graph_pages.py --before BUILD --rounds {args.rounds} --scroll-steps {args.scroll_steps} --section {args.section}`
on {date.today()}: before = the page as {described(args.before)} serves it (its `vostrel-testserver`), now = this
build's; the same driver, history and measure as the graph paging section (the page's work of each appended page:
answer → rows in the document + the next frame's rendering, ms), the two alternated round by round, each round a
fresh browser paging through the whole history. Machine: {benchlib.machine_facts().splitlines()[0].lstrip('- ')};
1-minute load average {min(loads):.1f} to {max(loads):.1f} over the run.

{benchlib.comparison_table(cases)}
Pages whose work passed {PAGE_TARGET_MS} ms: before {over['before']} of {total['before']}, now {over['now']} of {total['now']}.
{benchlib.noise_note(args.rounds)}
"""


def stats(values: list[float]) -> tuple[float, float, float]:
    return median(values), nearest_rank(values, 95), max(values)


def ms(v: float) -> str:
    return f"{v:.1f}"


def mib(n: float) -> str:
    return f"{n / 2**20:.1f}"


def page_table(rounds: list[dict]) -> tuple[str, list[bool], str]:
    pages = [p for r in rounds for p in r["pages"]]
    for p in pages:
        p["part"] = p["script"] + p["render"]
    groups = [(f"{lvl:,} to {lvl + SPAN - 1:,}", [p for p in pages if lvl <= p["loaded"] < lvl + SPAN])
              for lvl in LEVELS]
    groups.append(("every page (2,000 to 248,000)", pages))
    lines = ["| commits loaded before the page | n | core: call → answer, median / p95 | page's work: answer → drawn, "
             "median / p95 / slowest | of it, answer → rows in the document | of it, the next frame's rendering | "
             "answer → frame shown (waiting for it included) | style and layout (Chromium's count) | met (≤ 30) |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    met, measured = [], []
    for label, group in groups:
        core, part, script, render, wall = (stats([p[k] for p in group])
                                            for k in ("core", "part", "script", "render", "wall"))
        style = median([p["styleLayout"] for p in group])
        ok = part[0] <= PAGE_TARGET_MS and part[1] <= PAGE_TARGET_MS
        if label.startswith("every"):
            verdict = ""
        else:
            met.append(ok)
            measured.append(f"{label.split(' ')[0]}: {ms(part[0])} / {ms(part[1])}")
            verdict = "yes" if ok else f"**no** (p95 {part[1] / PAGE_TARGET_MS:.1f} ×)"
        lines.append(f"| {label} | {len(group)} | {ms(core[0])} / {ms(core[1])} | {ms(part[0])} / {ms(part[1])} / "
                     f"{ms(part[2])} | {ms(script[0])} / {ms(script[1])} | {ms(render[0])} / {ms(render[1])} | "
                     f"{ms(wall[0])} / {ms(wall[1])} | {ms(style)} | {verdict} |")
    return "\n".join(lines) + "\n", met, "median / p95 by level, ms: " + "; ".join(measured)


def scroll_table(rounds: list[dict]) -> tuple[str, bool, str]:
    lines = ["| rows loaded | steps | median (ms) | p95 (ms) | target (ms) | met | most rows in the document |",
             "|---|---:|---:|---:|---|---|---:|"]
    met = False
    for key, target in (("scroll100k", True), ("scrollAll", False)):
        samples = [v for r in rounds for v in r[key]["samples"]]
        m, p95 = median(samples), nearest_rank(samples, 95)
        rows = rounds[0][key]["rows"]
        most = max(r[key]["maxRows"] for r in rounds)
        if target:
            met = m <= SCROLL_TARGET[0] and p95 <= SCROLL_TARGET[1]
            measured = f"median {m:.2f} ms, p95 {p95:.2f} ms"
            goal = f"median ≤ {SCROLL_TARGET[0]}, p95 ≤ {SCROLL_TARGET[1]}"
            verdict = "yes" if met else "**no**"
        else:
            goal = verdict = ""
        lines.append(f"| {rows:,} | {len(samples):,} | {m:.2f} | {p95:.2f} | {goal} | {verdict} | {most} |")
    return "\n".join(lines) + "\n", met, measured


def heap_table(rounds: list[dict]) -> str:
    lines = ["| rows loaded | JS heap used, median (range) MiB | per commit (bytes) | DOM nodes |",
             "|---|---:|---:|---:|"]
    base = median([r["heap2k"]["jsHeapUsed"] for r in rounds])
    for key in ("heap2k", "heap100k", "heapAll"):
        used = [r[key]["jsHeapUsed"] for r in rounds]
        rows = rounds[0][key]["rows"]
        per = f"{(median(used) - base) / (rows - 2000):.0f} beyond the first 2,000" if rows > 2000 else \
            f"{median(used) / rows:.0f} (everything on the page)"
        lines.append(f"| {rows:,} | {mib(median(used))} ({mib(min(used))}–{mib(max(used))}) | {per} | "
                     f"{max(r[key]['nodes'] for r in rounds):.0f} |")
    return "\n".join(lines) + "\n"


def profile_section(profile: dict) -> tuple[str, dict]:
    """The profile's table, and ms inside each function per page (or per
    scroll step) under "first", "late" and "scroll"."""
    steps = profile["scroll"]["steps"]
    inside = {"first": dict(profile["first"]["inside"]), "late": dict(profile["late"]["inside"]),
              "scroll": {k: v / steps for k, v in profile["scroll"]["inside"]}}
    own = {"first": dict(profile["first"]["self"]), "late": dict(profile["late"]["self"]),
           "scroll": {k: v / steps for k, v in profile["scroll"]["self"]}}
    names = [k for k, _ in profile["late"]["inside"][:14]]
    names += [k for k, _ in profile["first"]["inside"][:10] + profile["scroll"]["inside"][:8] if k not in names]
    first_from = profile["first"]["runs"][0]["loaded"]
    late_from = profile["late"]["runs"][0]["loaded"]

    def cell(which: str, name: str) -> str:
        if name not in inside[which]:
            return ""
        return f"{inside[which][name]:.2f} ({own[which].get(name, 0):.2f})"

    lines = [f"Sampling profile (CDP Profiler, 0.1 ms interval), last round: {profile['first']['count']} pages appended "
             f"from {first_from:,} loaded on, {profile['late']['count']} from {late_from:,} on, and {steps} scroll "
             "steps with every row loaded. Time inside each function (its own code in brackets), in ms per page or "
             "per step, idle left out. The profiler slows the page: these pages' answer → rows took "
             f"{median([t['script'] for t in profile['first']['runs']]):.1f} and "
             f"{median([t['script'] for t in profile['late']['runs']]):.1f} ms median under it.\n",
             f"| function (file:line under ui/) | pages from {first_from:,} | pages from {late_from:,} | "
             "scroll step, every row loaded |",
             "|---|---:|---:|---:|"]
    for name in names:
        lines.append(f"| `{name}` | {cell('first', name)} | {cell('late', name)} | {cell('scroll', name)} |")
    return "\n".join(lines) + "\n", inside


def named(inside: dict, fn: str, digits: int = 1) -> str:
    """ms inside the function called `fn` (whatever its file and line); "—"
    when it is not among the functions the driver kept (the busiest)."""
    v = next((v for k, v in inside.items() if k == fn or k.split(" ")[0] == fn), None)
    return "—" if v is None else f"{v:.{digits}f}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--scroll-steps", type=int, default=600)
    parser.add_argument("--profile-pages", type=int, default=10)
    parser.add_argument("--rewrite", action="store_true", help="write the section again from the last run's figures")
    parser.add_argument("--before", type=Path, metavar="BUILD",
                        help="another build's directory, its page timed in alternated rounds with this one")
    parser.add_argument("--section", default="graph_pages_before", metavar="NAME",
                        help="with --before: write bench/results/NAME.md")
    args = parser.parse_args()
    repo = repos.history_250k()
    repos.set_commit_graph(repo, "none")
    if args.before:
        benchlib.write_section(args.section, comparison(args, repo))
        return 0

    raw = benchlib.CACHE / "graph_pages-last.json"
    if args.rewrite:
        # The section again from the last run's figures (its own arguments).
        kept = json.loads(raw.read_text())
        args = argparse.Namespace(**kept["args"])
        rounds, git_s, git_peak, loads = kept["rounds"], kept["git_seconds"], kept["git_peak_kib"], kept["loads"]
        failed = kept["failed"]
    else:
        rounds, git_s, git_peak, loads, failed = [], [], [], [], []
        for n in range(args.rounds):
            loads.append(benchlib.load_average())
            t = benchlib.measure(git_log(repo), runs=2, warmup=1 if n == 0 else 0)
            git_s.append(t.seconds)
            git_peak.append(t.peak_kib)
            print(f"[bench] round {n + 1}/{args.rounds}", flush=True)
            profiled = args.profile_pages if n == args.rounds - 1 else 0
            try:
                rounds.append(run_driver(repo, args.scroll_steps, profiled))
            except subprocess.CalledProcessError:
                # One more try in a fresh browser; the section says how often.
                failed.append(n + 1)
                rounds.append(run_driver(repo, args.scroll_steps, profiled))
            # Kept round by round, so a failure later loses nothing.
            raw.write_text(json.dumps({"args": {k: v for k, v in vars(args).items() if k != "rewrite"},
                                       "rounds": rounds, "git_seconds": git_s, "git_peak_kib": git_peak,
                                       "loads": loads + [benchlib.load_average()], "failed": failed}))
        print(f"raw figures in {raw.relative_to(benchlib.ROOT)}")
        loads.append(benchlib.load_average())

    for r in rounds:
        if r["whole"]["commits"] != repos.HISTORY_COMMITS or r["heapAll"]["rows"] != repos.HISTORY_COMMITS:
            raise RuntimeError(f"paged through {r['whole']['commits']} commits, drew {r['heapAll']['rows']} rows")

    pages_md, pages_met, pages_measured = page_table(rounds)
    scroll_md, scroll_met, scroll_measured = scroll_table(rounds)
    git_ms = median([s for r in git_s for s in r]) * 1000
    whole = {k: [r["whole"][k] for r in rounds] for k in ("openMs", "pagesMs", "totalMs")}
    ratios = [r["whole"]["totalMs"] / (median(g) * 1000) for r, g in zip(rounds, git_s)]
    first_core = [r["pages"][0]["core"] for r in rounds]
    later_core = [p["core"] for r in rounds for p in r["pages"][1:]]
    profile = rounds[-1].get("profile")
    profile_md, inside = profile_section(profile) if profile else ("", {})
    all_pages = [p for r in rounds for p in r["pages"]]
    slowest = max(p["part"] for p in all_pages)
    first = rounds[0]
    command = (f"python3 bench/suites/graph_pages.py --rounds {args.rounds} --scroll-steps {args.scroll_steps} "
               f"--profile-pages {args.profile_pages}")

    hot = ""
    if inside:
        early, late, scroll = inside["first"], inside["late"], inside["scroll"]
        hot = f"""
Where the page's work goes (profile at the end, ms per page, the profiler's overhead included; "at first" is the
pages right after the open, "late" those from 200,000 loaded on; "—": not among the busiest functions):

- `showLoadedCounts` (ui/main.js), the stat strip redrawn after every page: {named(early, 'showLoadedCounts')} ms at first, {named(late, 'showLoadedCounts')} ms late; of it `summarizeHistory` {named(early, 'summarizeHistory')} and {named(late, 'summarizeHistory')} ms, `tallyHistory` {named(early, 'tallyHistory')} and {named(late, 'tallyHistory')} ms.
- `appendGraphData` (ui/views/graph.js): {named(early, 'appendGraphData')} ms at first, {named(late, 'appendGraphData')} ms late. Of it the layout's continuation (`extendCommitGraph`) {named(early, 'extendCommitGraph')} and {named(late, 'extendCommitGraph')} ms; `renderGraphWindow` {named(early, 'renderGraphWindow')} and {named(late, 'renderGraphWindow')} ms, which keeps the band drawn and adds only the rows and rails that came into it (the rails whose parent the page brought, the old end's stubs, are drawn anew); in that, `updateRails` (finding the rails in the band) {named(early, 'updateRails')} and {named(late, 'updateRails')} ms.
- The browser's own work on the main thread outside any script (`(program)`, over the whole of each page's call, the wait for the core included: style, layout and paint of what changed, the network, the driver's calls) {named(early, '(program)')} and {named(late, '(program)')} ms; the bridge's parse of the answer (`settle`) {named(early, 'settle')} and {named(late, 'settle')} ms; the garbage collector {named(early, '(garbage collector)')} and {named(late, '(garbage collector)')} ms. The tests' stand-in for the window's message handler (`invoke`, `send`, `postMessage`: the fetch and the reading of its text; the window has no HTTP) {named(early, 'invoke')} and {named(late, 'invoke')} ms.
- A scroll step with every row loaded: `renderGraphWindow` {named(scroll, 'renderGraphWindow', 2)} ms, of it `updateRails` {named(scroll, 'updateRails', 2)} ms and `updateRows` {named(scroll, 'updateRows', 2)} ms.
"""

    md = f"""## Commit graph paging through a long history

Produced by `{command}` (or `scripts/bench graph_pages`) on {date.today()}: headless Chromium ({first['browser']})
on the real page served by `vostrel-testserver`, the {repos.HISTORY_COMMITS:,}-commit history of bench/lib/repos.py
(no commit-graph file) opened through the header controls (`#repo-path`, `#open-btn`, until `repo_status`
answered and no call pending), then every older page appended by the page's own `loadOlder` ({PAGE:,} a page, one commit of overlap;
{len(first['pages'])} pages after the open's). {args.rounds} rounds, each a fresh browser; times in ms from
`performance.now()` in the page. Machine: {benchlib.machine_facts().splitlines()[0].lstrip('- ')}; 1-minute load
average {min(loads):.1f} to {max(loads):.1f} over the run (other work shared the machine; the 95th percentiles
carry it). Animation frames that did not come within 250 ms (a timer stood in): {sum(r['stalledFrames'] for r in rounds)}.
Rounds whose browser run failed and was run again: {", ".join(map(str, failed)) or "none"}.

### Targets

| target | measured | met |
|---|---|---|
| page's work of an appended page ≤ {PAGE_TARGET_MS} ms, at 2k, 50k, 100k and 200k loaded | {pages_measured}; slowest page {ms(slowest)} ms | {"yes" if all(pages_met) else f"**no** ({sum(not m for m in pages_met)} of {len(pages_met)} levels)"} |
| scroll step with 100,000 rows: median ≤ {SCROLL_TARGET[0]}, p95 ≤ {SCROLL_TARGET[1]} ms | {scroll_measured} | {"yes" if scroll_met else "**no**"} |

### Each appended page

The page's own `main.loadOlder()`, timed around it in the page; the split is the moment the answer reached the page
(the invoke fetch's `responseEnd`, Resource Timing). **Core**: from the call to the answer, the core's
`history_page` plus the HTTP round trip on loopback. **Page's work** = answer → rows in the document (the bridge's
parse of the 0.5 MB answer, `appendGraphData`: the lane layout continued and the window redrawn, then the stat strip
redrawn) + the next frame's rendering (from its animation-frame callbacks to the first task after it is painted). "Answer →
frame shown" adds the wait for that frame. Style and layout: Chromium's RecalcStyleDuration + LayoutDuration over the
page (CDP Performance metrics). A level is the five pages appended while that many commits were loaded, times the
rounds.

{pages_md}
- The core: the first page after the open starts its walk of the history ({ms(median(first_core))} ms median over the
  rounds; it is the 2k level's p95); every later page {ms(median(later_core))} ms median,
  {ms(nearest_rank(later_core, 95))} ms p95.
- The test server's HTTP library compresses an answer with brotli when the browser asks for it (Chromium does),
  about a second for each 0.5 MB page; the window has no HTTP, so the driver asks for uncompressed answers
  (`Accept-Encoding: identity` through CDP), and checks that every answer came so.
{hot}
### Scroll with many rows loaded

Scroll steps of {first['scroll100k']['stepPx']} px (viewport {first['scroll100k']['viewportHeight']} px), in five
stretches of {args.scroll_steps // 5} steps spread from the top to four screens before the end (nearer the end the
view asks for the next page); each step one `scrollTop` change and two animation frames. Timed as in the graph
page section: the view's scroll handler (the redraw), from a capturing listener to a later one on the same event.

{scroll_md}
### The page's memory

JavaScript heap used after two full collections (CDP `HeapProfiler.collectGarbage`, then `Performance.getMetrics`
JSHeapUsedSize), and the document's node count, as the paging run reached each count.

{heap_table(rounds)}
`git log --topo-order --format=%H%x00%an%x00%s` over the same history peaks at
{mib(max(git_peak) * 1024)} MiB resident (the whole process; wait4).

### The whole history through the page

A fresh open of the same page (click to `repo_status` answered and no call pending: graph, references,
working-tree status), then
`loadOlder` called until the history ends, with no pause between pages, then the frame that shows the last page.
Beside it, in the same rounds, `git log --topo-order --format=%H%x00%an%x00%s` (2 runs a round, output to a file).

| case | median (ms) | rounds' range (ms) |
|---|---:|---:|
| open: click → settled (first {PAGE:,} commits drawn) | {ms(median(whole['openMs']))} | {ms(min(whole['openMs']))}–{ms(max(whole['openMs']))} |
| {len(first['pages'])} older pages, to the last one drawn | {ms(median(whole['pagesMs']))} | {ms(min(whole['pagesMs']))}–{ms(max(whole['pagesMs']))} |
| the whole history through the page | {ms(median(whole['totalMs']))} | {ms(min(whole['totalMs']))}–{ms(max(whole['totalMs']))} |
| `git log --topo-order --format=%H%x00%an%x00%s` | {ms(git_ms)} | {ms(min(map(min, git_s)) * 1000)}–{ms(max(map(max, git_s)) * 1000)} |

The whole history through the page takes {median(whole['totalMs']) / git_ms:.1f} × git log's time (each round's
total over that round's git log: {min(ratios):.1f} to {max(ratios):.1f}).

"""
    if profile_md:
        md += "### Profile\n\n" + profile_md
    benchlib.write_section("graph_pages", md)
    return 0


if __name__ == "__main__":
    sys.exit(main())
