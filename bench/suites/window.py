#!/usr/bin/env python3
"""Window responsiveness: how long the window is unresponsive while the
slowest commands run.

Commands run on the shell's command thread; the main thread only hands
messages and answers over. build/vostrel-window-bench (the application's
shell and page with an injected driver script) calls each command through the
real bridge and records, per call, how long the command ran, the longest gap
of a 5 ms main-loop timer from the call to its answer, and the round trip
seen by the page. The same commands through vostrel-invoke and the closest
git command line are timed in the same run for comparison. The design
before, which ran commands on the main thread, is measured beside in the same
run when --before names its bench binary, alternated run by run; otherwise
its figures recorded on this machine are shown.

Generates its repository with git fast-import into bench/cache/ and writes
bench/results/window.md (or --section's). Runs the window on a private Xvfb server.
"""

import argparse
import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

RUNS = 10

COMMITS = 100_000
MERGE_EVERY = 50
TAGS = 2000
BRANCHES = 300

# The design with commands on the main thread (commit d923f9a), measured on the
# machine of the figures below with --before, BEFORE_RUNS runs alternated with
# runs of this design: medians over the runs of each run's longest stall and
# median page round trip (ms).
BEFORE_RUNS = 7
BEFORE = {
    "open_repo, limit 2000 (the page's call)": (486.9, 342.0),
    "open_repo, limit 20000": (568.7, 582.5),
    "refs": (114.5, 110.0),
    "repo_status": (13.4, 11.0),
}


# What follows the table: the git commands compared, the large answers and how
# to measure the design before.
NOTES = [
    "Closest git commands: `git log --topo-order --date-order -n N` with the fields of a commit record; "
    "`git for-each-ref` with peeled tags; `git status --porcelain=v1`.",
    "",
    "Answers over 1 MiB (here only open_repo with limit 20000, 4.3 MB) are not made into a JavaScript string on the "
    "main thread (about 80 ms of processor time for 4.3 MB) but pushed to the page by scripts the shell evaluates, in "
    "256 KB pieces of a few milliseconds of the main thread each. Fetching them from the page's own origin instead "
    "(the first version of the command thread) also kept the loop free but added about 250 ms to that round trip. "
    "Smaller answers cross as before, at a cost of at most about 20 ms to the main thread.",
    "",
    "To measure the design before beside this one: `git worktree add /tmp/before d923f9a && cd /tmp/before && "
    "cmake --preset default -DVOSTREL_SANITIZED_TESTS=OFF && cmake --build build --target vostrel-window-bench`, then "
    "`python3 bench/suites/window.py --before /tmp/before/build/vostrel-window-bench`. Single runs of either design "
    "vary by up to 30% on this shared 2-core machine. On a loaded machine the command thread competes with the window's own "
    "threads for the two processors: an earlier alternated measurement taken while parallel builds held load "
    "averages of 5 to 17 found round trips 5% to 42% slower than before, where on a quiet machine they are level. "
    "Compare medians over several alternated runs on a quiet machine.",
]


def history():
    """A history of COMMITS commits with a merge every MERGE_EVERY commits,
    TAGS tags and BRANCHES branches, as a fast-import stream."""
    when = 1_500_000_000
    mark = 0
    main_tip = None

    def commit(ref, parents, message, file_no):
        nonlocal mark, when
        mark += 1
        when += 600
        who = f"Dev {file_no % 37} <dev{file_no % 37}@example.com> {when} +0000"
        return benchlib.commit_command(ref, message, who, author=who, mark=mark, parents=parents,
                                       changes=[(f"src/file{file_no % 500}.txt", f"line {mark}\n")])

    i = 0
    while i < COMMITS:
        if main_tip and i % MERGE_EVERY == 0:
            yield commit("refs/heads/side", [main_tip], f"Side work {i}", i + 1)
            side = mark
            i += 1
            yield commit("refs/heads/main", [main_tip, side], f"Merge side work {i}", i + 2)
        else:
            yield commit("refs/heads/main", [main_tip] if main_tip else [], f"Change {i}", i)
        main_tip = mark
        i += 1
        if i % (COMMITS // TAGS) == 0:
            yield f"reset refs/tags/v{i}\nfrom :{main_tip}\n\n"
        if i % (COMMITS // BRANCHES) == 0:
            yield f"reset refs/heads/topic/{i}\nfrom :{main_tip}\n\n"


def generate(path: Path):
    benchlib.fast_import(path, history())
    benchlib.git(path, "reset", "-q", "--hard", "main")


def run_bench(exe: Path, jobs):
    """One run of a window bench binary: its JSON report, split by job."""
    with benchlib.Display() as display, tempfile.TemporaryDirectory() as tmp:
        job_file = Path(tmp) / "jobs.json"
        job_file.write_text(json.dumps(jobs))
        env = benchlib.window_env(tmp, display.name)
        res = subprocess.run([str(exe), str(job_file)], check=True, capture_output=True, text=True, env=env)
    report = json.loads(res.stdout.strip().splitlines()[-1])
    out, k = [], 0
    for job, got in zip(jobs, report["results"]):
        n = job["runs"]
        out.append({
            "error": got["error"],
            "page": got["page_ms"],
            "handler": report["handler_ms"][k:k + n],
            "gaps": report["main_loop_gap_ms"][k:k + n],
            # The design before recorded no hold figures.
            "held": report.get("main_loop_held_ms", report["main_loop_gap_ms"])[k:k + n],
        })
        k += n
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    opts = benchlib.comparison_args(parser, metavar="EXE", alone=1, with_before=5,
                                    before="the design before's build/vostrel-window-bench")
    rounds = opts.rounds

    repo = benchlib.cached("window-history", 1, generate)
    jobs = [
        {"label": "open_repo, limit 2000 (the page's call)", "cmd": "open_repo", "args": {"path": str(repo), "limit": 2000}, "runs": RUNS},
        {"label": "open_repo, limit 20000", "cmd": "open_repo", "args": {"path": str(repo), "limit": 20000}, "runs": RUNS},
        {"label": "refs", "cmd": "refs", "args": {"path": str(repo)}, "runs": RUNS},
        {"label": "repo_status", "cmd": "repo_status", "args": {"path": str(repo)}, "runs": RUNS},
    ]
    designs = {"now": benchlib.WINDOW_BENCH}
    if opts.before:
        designs["before"] = opts.before
    done = benchlib.alternate(designs, rounds, lambda exe: run_bench(exe, jobs))
    now, before = done.results["now"], done.results.get("before", [])

    git_equivalent = {
        "open_repo, limit 2000 (the page's call)": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "2000"],
        "open_repo, limit 20000": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "20000"],
        "refs": ["git", "-C", str(repo), "for-each-ref", "--format=%(refname) %(objectname) %(*objectname)"],
        "repo_status": ["git", "-C", str(repo), "status", "--porcelain=v1"],
    }
    med = benchlib.median
    rows = []
    for j, job in enumerate(jobs):
        runs = [r[j] for r in now]
        gaps = [g for r in runs for g in r["gaps"]]
        if before:
            old = [r[j] for r in before]
            stall_before = med(max(r["gaps"]) for r in old)
            page_before = med(med(r["page"]) for r in old)
        else:
            stall_before, page_before = BEFORE[job["label"]]
        n = job["runs"]
        invoke = [1000 * benchlib.wall_time([benchlib.INVOKE, job["cmd"], json.dumps(job["args"])], check=False)
                  for _ in range(n)]
        gitcli = [1000 * benchlib.wall_time(git_equivalent[job["label"]]) for _ in range(n)]
        rows.append({
            "label": job["label"],
            "error": next((r["error"] for r in runs if r["error"]), None),
            "handler": med(med(r["handler"]) for r in runs),
            "stall": max(gaps),
            "p95": benchlib.percentile(gaps, 95),
            "hold": max(h for r in runs for h in r["held"]),
            "stall_before": stall_before,
            "page": med(med(r["page"]) for r in runs),
            "page_before": page_before,
            "invoke": med(invoke),
            "git": med(gitcli),
        })

    count = benchlib.git(repo, "rev-list", "--count", "HEAD").strip()
    if before:
        design_before = f"of the build of commit {benchlib.source_commit(opts.before)}"
        before_text = (f"measured in this run: {rounds} runs of that design's `build/vostrel-window-bench` ({RUNS} calls a command), "
                       "each right after a run of this one; longest stall before is the median over its runs of each run's longest gap")
    else:
        design_before = ("with every command on the main thread (the previous design, commit d923f9a, where the stall "
                         "was the whole command)")
        before_text = (f"recorded on this machine by `python3 bench/suites/window.py --before ...` ({BEFORE_RUNS} alternated runs of each design); "
                       "the machine is shared, so compare in one run with --before")
    lines = [
        "## Window responsiveness" + (": the design before beside this one" if opts.before else ""),
        "",
        f"Repository: {count} commits reachable from HEAD (a merge every {MERGE_EVERY} commits), {TAGS} tags, "
        f"{BRANCHES + 2} branches, 500 files; generated by `bench/suites/window.py` with git fast-import.",
        f"{rounds} run(s) of {RUNS} calls a command through the real bridge of the real page (WebKitGTK under Xvfb), "
        "measured by `build/vostrel-window-bench`; produced by `python3 bench/suites/window.py"
        + (f" --before EXE --rounds {rounds}`." if before else "`."),
        f"Machine: {benchlib.cores()} cores, load average {benchlib.load_average():.1f} at the end of the run.",
        "",
        "- *command thread*: the command handler's time on the shell's command thread (median of the runs' medians); the main thread is free meanwhile.",
        "- *longest stall*: the largest gap between ticks of a 5 ms main-loop timer from a call to its answer, over all calls (what a user would feel at worst); *p95 stall* the 95th percentile of the per-call longest gaps. The driver first lets the page settle for a second: WebKit's start-up work holds the loop for up to ~100 ms whatever runs.",
        "- *longest hold*: the same gaps less the time the main thread waited for a processor (the kernel's run-queue wait): what the application itself held the loop for, whatever else the machine runs.",
        f"- *before*: the same figures {design_before}, {before_text}.",
        "- *page round trip*: from `invoke` to the settled promise, as the page measures it (adds both JSON encodings, the IPC and the hand-over between threads); median of the runs' medians.",
        "- *vostrel-invoke*: the same command as a separate process (process start and libgit2 initialisation included).",
        "",
        "| Command | command thread (ms) | longest stall (ms) | p95 stall (ms) | longest hold (ms) | longest stall before (ms) | page round trip (ms) | round trip before (ms) | round trip / before | vostrel-invoke (ms) | closest git command (ms) | round trip / git |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for r in rows:
        note = f" (answered with an error: {r['error']})" if r["error"] else ""
        lines.append(f"| {r['label']}{note} | {r['handler']:.1f} | {r['stall']:.1f} | {r['p95']:.1f} | {r['hold']:.1f} | "
                     f"{r['stall_before']:.1f} | {r['page']:.1f} | {r['page_before']:.1f} | {r['page'] / r['page_before']:.2f} | "
                     f"{r['invoke']:.1f} | {r['git']:.1f} | {r['page'] / r['git']:.2f} |")
    if before:
        cases = [(f"{job['label']}: {what}", {d: [r[j][key] for r in done.results[d]] for d in designs})
                 for j, job in enumerate(jobs)
                 for key, what in (("page", "page round trip"), ("handler", "command thread"),
                                   ("gaps", "a call's longest stall"))]
        lines += [
            "",
            f"Each call's figures by design (ms; 1-minute load average {min(done.loads):.1f} to {max(done.loads):.1f} at "
            "the rounds' starts):",
            "",
            benchlib.comparison_table(cases),
            benchlib.noise_note(rounds),
        ]
    lines += ["", *NOTES, ""]
    benchlib.write_section(opts.section or "window", "\n".join(lines), echo=True)


if __name__ == "__main__":
    main()
