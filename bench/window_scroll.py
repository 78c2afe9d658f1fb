#!/usr/bin/env python3
"""Scrolling a wide history in the real window, and the window at rest.

A 20,000-commit history with about 90 concurrent topic branches (lanes) is
opened in the application's own shell and page (build/vostrel-window-probe,
WebKitGTK under Xvfb), and bench/scroll.probe.js scrolls its graph: per step
the view's scroll handler and the rendering of the frame after it, and the
intervals between frames when scrolling one step a frame. Then
bench/idle.probe.js leaves the window open and the bench reads the web
process's CPU time at rest and after the pointer moves onto the graph.
With --before, another build's probe (the design before) is run alternately
in the same run. Writes bench/results/window_scroll.md.

    python3 bench/window_scroll.py [--before OTHER/build] [--rounds N]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402

COMMITS = 20_000
BRANCHES = 97
HERE = Path(__file__).resolve().parent


def generate(path: Path) -> None:
    # The same generator as the page tests' wide fixture, at bench size.
    script = (f"import {{ makeWideRepo }} from {json.dumps(str(benchlib.ROOT / 'tests/support/repos.mjs'))};"
              f"makeWideRepo({{ commits: {COMMITS}, branches: {BRANCHES}, parent: {json.dumps(str(path.parent))},"
              f" name: {json.dumps(path.name)} }});")
    subprocess.run(["node", "--input-type=module", "-e", script], check=True)


class Display:
    """A private Xvfb server, on a display number not used before in this run
    (a just-closed server's number can be taken again before its clients are
    gone)."""

    next_number = 140 + os.getpid() % 200 * 4

    def __enter__(self):
        while Path(f"/tmp/.X11-unix/X{Display.next_number}").exists():
            Display.next_number += 1
        self.name = f":{Display.next_number}"
        Display.next_number += 1
        self.proc = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1600x1000x24", "-noreset"],
                                     stderr=subprocess.DEVNULL)
        socket = Path(f"/tmp/.X11-unix/X{self.name[1:]}")
        for _ in range(100):
            if socket.exists():
                break
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def probe_env(display: str, home: str) -> dict:
    run = Path(home) / "run"
    run.mkdir(mode=0o700)
    return dict(benchlib.ENV, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share", XDG_RUNTIME_DIR=str(run),
                GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")


def scroll_run(build: Path, repo: Path) -> dict:
    with Display() as d, tempfile.TemporaryDirectory() as home:
        out = subprocess.run([str(build / "vostrel-window-probe"), str(repo), "/nonexistent", f"{home}/shot.png",
                              str(HERE / "scroll.probe.js")], env=probe_env(d.name, home), check=True,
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
    with Display() as d, tempfile.TemporaryDirectory() as home:
        env = probe_env(d.name, home)
        proc = subprocess.Popen([str(build / "vostrel-window-probe"), str(repo), "/nonexistent", f"{home}/shot.png",
                                 str(HERE / "idle.probe.js")], env=env, stdout=subprocess.PIPE, text=True)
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


def pct(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1] if len(values) > 1 else values[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", type=Path, metavar="BUILD", help="the design before's build directory")
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()
    repo = benchlib.cached("wide-history", 1, generate)
    designs = {"now": benchlib.BUILD}
    if opts.before:
        designs["before"] = opts.before
    runs = {name: {"steps": [], "intervals": [], "idle": []} for name in designs}
    sub = {}
    for _ in range(opts.rounds):
        for name, build in designs.items():
            r = scroll_run(build, repo)
            sub[name] = r["sub"]
            runs[name]["steps"] += [s["handler"] + s["render"] for s in r["steps"]]
            runs[name]["intervals"] += r["intervals"]
            runs[name]["idle"].append(idle_run(build, repo))

    med = statistics.median
    lines = [
        "## Scrolling a wide history in the window",
        "",
        f"Repository: {COMMITS:,} commits, {BRANCHES} topic branches worked on at once and merged into main now and "
        "then (`makeWideRepo` of tests/support/history.mjs, git fast-import); the page shows its 2,000 newest. The real "
        f"window (WebKitGTK under Xvfb, software rendering), {opts.rounds} alternated round(s) of `python3 bench/window_scroll.py"
        + (" --before BUILD" if opts.before else "") + "`; "
        f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end.",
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
        idle = {k: med(i[k] for i in r["idle"]) for k in ("rest", "after_move", "rest_under_pointer")}
        lines.append(f"| {name} | {sub[name]} | {med(r['steps']):.1f} | {pct(r['steps'], 95):.1f} | "
                     f"{med(r['intervals']):.1f} | {pct(r['intervals'], 95):.1f} | {idle['rest']:.0f}% | "
                     f"{idle['after_move']:.0f}% | {idle['rest_under_pointer']:.0f}% |")
    now = runs["now"]
    met = med(now["steps"]) <= 16 and pct(now["steps"], 95) <= 33 and pct(now["intervals"], 95) <= 33
    lines += [
        "",
        "Target: a scroll step at most 16 ms at the median and 33 ms at the 95th percentile, "
        f"{'met' if met else 'NOT met'} by this design (the step's own work, and the frame interval while scrolling "
        "a step a frame, which cannot go below one display refresh). The step's own work leaves out the compositing "
        "done on other threads, which is where the design before spent its time: compare the frame intervals.",
        "",
    ]
    benchlib.write_section("window_scroll", "\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
