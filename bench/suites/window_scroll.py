#!/usr/bin/env python3
"""Scrolling a wide history in the real window, and the window at rest.

A 20,000-commit history with about 90 concurrent topic branches (lanes) is
opened in the application's own shell and page (build/vostrel-window-probe,
WebKitGTK under Xvfb), and bench/drivers/scroll.probe.js scrolls its graph: per step
the view's scroll handler and the rendering of the frame after it, and the
intervals between frames when scrolling one step a frame. Then
bench/drivers/idle.probe.js leaves the window open and the bench reads the web
process's CPU time at rest and after the pointer moves onto the graph.
With --before, another build's probe (the design before) is run alternately
in the same run, and each round's figures are compared too. Writes
bench/results/window_scroll.md (or --section's).

    python3 bench/suites/window_scroll.py [--before OTHER/build] [--rounds N] [--section NAME]
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

COMMITS = 20_000
BRANCHES = 97


def generate(path: Path) -> None:
    # The same generator as the page tests' wide fixture, at bench size.
    script = (f"import {{ makeWideRepo }} from {json.dumps(str(benchlib.ROOT / 'tests/support/repos.mjs'))};"
              f"makeWideRepo({{ commits: {COMMITS}, branches: {BRANCHES}, parent: {json.dumps(str(path.parent))},"
              f" name: {json.dumps(path.name)} }});")
    subprocess.run(["node", "--input-type=module", "-e", script], check=True)


def scroll_run(build: Path, repo: Path) -> dict:
    with benchlib.Display() as d, tempfile.TemporaryDirectory() as home:
        out = subprocess.run([str(build / "vostrel-window-probe"), str(repo), "/nonexistent", f"{home}/shot.png",
                              str(benchlib.DRIVERS / "scroll.probe.js")], env=benchlib.window_env(home, d.name),
                             check=True,
                             capture_output=True, text=True, timeout=120)
    report = json.loads(out.stdout.strip().splitlines()[-1])["report"]
    if "error" in report:
        sys.exit(f"scroll probe: {report['error']}")
    return report


def ticks(pid: int) -> int:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def idle_run(build: Path, repo: Path) -> dict:
    """CPU of the web process (all its threads, % of one processor): resting
    untouched, in the 8 s after the pointer moves onto the graph, and resting
    under the pointer after that."""
    hz = os.sysconf("SC_CLK_TCK")
    with benchlib.Display() as d, tempfile.TemporaryDirectory() as home:
        env = benchlib.window_env(home, d.name)
        proc = subprocess.Popen([str(build / "vostrel-window-probe"), str(repo), "/nonexistent", f"{home}/shot.png",
                                 str(benchlib.DRIVERS / "idle.probe.js")], env=env, stdout=subprocess.PIPE, text=True)
        try:
            assert proc.stdout is not None
            while '"stay"' not in (line := proc.stdout.readline()):
                if line == "":
                    sys.exit("idle probe: the window closed before the page reported")
            time.sleep(5)
            web = int(subprocess.run(["pgrep", "-P", str(proc.pid), "-f", "WebKitWebProcess"], capture_output=True,
                                     text=True, check=True).stdout.split()[0])

            def share(seconds: float) -> float:
                t0 = ticks(web)
                time.sleep(seconds)
                return 100 * (ticks(web) - t0) / hz / seconds

            out = {"rest": share(3)}
            subprocess.run(["xdotool", "mousemove", "500", "700"], env=env, check=True)
            out["after_move"] = share(8)
            out["rest_under_pointer"] = share(5)
            return out
        finally:
            proc.terminate()
            proc.wait()


def one_round(build: Path, repo: Path) -> dict:
    r = scroll_run(build, repo)
    return {"sub": r["sub"], "steps": [s["handler"] + s["render"] for s in r["steps"]],
            "intervals": r["intervals"], "idle": idle_run(build, repo)}


IDLE = [("rest", "CPU at rest (%)"), ("after_move", "CPU 8 s after a pointer move (%)"),
        ("rest_under_pointer", "CPU at rest under the pointer (%)")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    opts = benchlib.comparison_args(parser, alone=3, with_before=3)
    repo = benchlib.cached("wide-history", 1, generate)
    designs = {"now": benchlib.BUILD}
    if opts.before:
        designs["before"] = opts.before
    done = benchlib.alternate(designs, opts.rounds, lambda build: one_round(build, repo))
    runs = {name: {"steps": [s for r in rounds for s in r["steps"]],
                   "intervals": [i for r in rounds for i in r["intervals"]],
                   "idle": [r["idle"] for r in rounds], "sub": rounds[-1]["sub"]}
            for name, rounds in done.results.items()}

    med = benchlib.median
    lines = [
        "## Scrolling a wide history in the window" + (": the design before beside this one" if opts.before else ""),
        "",
        f"Repository: {COMMITS:,} commits, {BRANCHES} topic branches worked on at once and merged into main now and "
        "then (`makeWideRepo` of tests/support/repos.mjs, git fast-import); the page shows its 2,000 newest. The real "
        f"window (WebKitGTK under Xvfb, software rendering), {opts.rounds} alternated round(s) of `python3 bench/suites/window_scroll.py"
        + (" --before BUILD" if opts.before else "") + "`; "
        f"machine: {benchlib.cores()} cores, load average {benchlib.load_average():.1f} at the end.",
        "",
        "- *scroll step*: one 283 px step of the graph's scroll offset: the view's scroll handler plus the rendering of "
        "the frame after it (style, layout, paint), from that frame's animation callback to a message that runs once "
        "the frame is done; 120 steps a round.",
        "- *frame interval*: scrolling one step a frame, the time between frames (at least one display refresh, 16.7 ms).",
        "- *CPU*: the web process (all threads) in % of one processor: at rest, in the 8 s after the pointer moves onto "
        "the graph, and at rest under the pointer after that; median over rounds.",
        "",
        "| Design | graph sub-heading | scroll step median (ms) | p95 (ms) | frame interval median (ms) | p95 (ms) | CPU at rest | CPU 8 s after a pointer move | CPU at rest under the pointer |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for name in designs:
        r = runs[name]
        idle = {k: med(i[k] for i in r["idle"]) for k, _ in IDLE}
        p95 = {k: benchlib.percentile(r[k], 95) for k in ("steps", "intervals")}
        label = f"{name} ({benchlib.source_commit(designs[name])})" if opts.before else name
        lines.append(f"| {label} | {r['sub']} | {med(r['steps']):.1f} | {p95['steps']:.1f} | "
                     f"{med(r['intervals']):.1f} | {p95['intervals']:.1f} | {idle['rest']:.0f}% | "
                     f"{idle['after_move']:.0f}% | {idle['rest_under_pointer']:.0f}% |")
    now = runs["now"]
    met = (med(now["steps"]) <= 16 and benchlib.percentile(now["steps"], 95) <= 33
           and benchlib.percentile(now["intervals"], 95) <= 33)
    lines += [
        "",
        "Target: a scroll step at most 16 ms at the median and 33 ms at the 95th percentile, "
        f"{'met' if met else 'NOT met'} by this design (the step's own work, and the frame interval while scrolling "
        "a step a frame, which cannot go below one display refresh). The step's own work leaves out the compositing "
        "done on other threads, which is where the design before lanes were folded spent its time: compare the frame "
        "intervals.",
        "",
    ]
    if opts.before:
        res = done.results
        cases = [("scroll step (ms)", {d: [r["steps"] for r in res[d]] for d in res}),
                 ("frame interval (ms)", {d: [r["intervals"] for r in res[d]] for d in res})]
        cases += [(label, {d: [[r["idle"][k]] for r in res[d]] for d in res}) for k, label in IDLE]
        lines += [
            f"Each round's figures apart (1-minute load average {min(done.loads):.1f} to {max(done.loads):.1f} at the "
            "rounds' starts); the 95th percentiles here are nearest-rank, the CPU figures one a round:",
            "",
            benchlib.comparison_table(cases),
            benchlib.noise_note(opts.rounds),
            "",
        ]
    benchlib.write_section(opts.section or "window_scroll", "\n".join(lines), echo=True)


if __name__ == "__main__":
    main()
