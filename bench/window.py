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
bench/results/window.md. Runs under xvfb-run.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("VOSTREL_BUILD_DIR", ROOT / "build"))
CACHE = ROOT / "bench" / "cache"
RESULTS = ROOT / "bench" / "results" / "window.md"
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


def git_env():
    home = CACHE / "git-home"
    home.mkdir(parents=True, exist_ok=True)
    return dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home), GIT_CONFIG_NOSYSTEM="1")


def generate(path: Path):
    """A history of COMMITS commits with a merge every MERGE_EVERY commits,
    TAGS tags and BRANCHES branches, streamed to git fast-import."""
    if (path / ".done").exists():
        return
    subprocess.run(["rm", "-rf", str(path)], check=True)
    subprocess.run(["git", "init", "-q", "-b", "main", str(path)], check=True, env=git_env())
    # Without the padding glibc gives memory back after nearly every object
    # fast-import frees, and the import takes twenty times as long.
    proc = subprocess.Popen(["git", "fast-import", "--quiet"], cwd=path, stdin=subprocess.PIPE,
                            env=dict(git_env(), MALLOC_TOP_PAD_=str(64 << 20)))
    out = proc.stdin
    when = 1_500_000_000
    mark = 0
    main_tip = None

    def commit(ref, parents, message, file_no):
        nonlocal mark, when
        mark += 1
        when += 600
        author = f"Dev {file_no % 37} <dev{file_no % 37}@example.com> {when} +0000"
        data = f"line {mark}\n".encode()
        msg = message.encode()
        out.write(f"commit {ref}\nmark :{mark}\nauthor {author}\ncommitter {author}\n".encode())
        out.write(f"data {len(msg)}\n".encode() + msg + b"\n")
        if parents:
            out.write(f"from :{parents[0]}\n".encode())
            for p in parents[1:]:
                out.write(f"merge :{p}\n".encode())
        out.write(f"M 644 inline src/file{file_no % 500}.txt\ndata {len(data)}\n".encode() + data + b"\n")
        return mark

    i = 0
    while i < COMMITS:
        if main_tip and i % MERGE_EVERY == 0:
            side = commit("refs/heads/side", [main_tip], f"Side work {i}", i + 1)
            i += 1
            main_tip = commit("refs/heads/main", [main_tip, side], f"Merge side work {i}", i + 2)
        else:
            main_tip = commit("refs/heads/main", [main_tip] if main_tip else [], f"Change {i}", i)
        i += 1
        if i % (COMMITS // TAGS) == 0:
            out.write(f"reset refs/tags/v{i}\nfrom :{main_tip}\n\n".encode())
        if i % (COMMITS // BRANCHES) == 0:
            out.write(f"reset refs/heads/topic/{i}\nfrom :{main_tip}\n\n".encode())
    out.close()
    if proc.wait() != 0:
        sys.exit("git fast-import failed")
    subprocess.run(["git", "reset", "-q", "--hard", "main"], cwd=path, check=True, env=git_env())
    (path / ".done").write_text("")


def timed(cmd, check=True, **kw):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=check, stdout=subprocess.DEVNULL, **kw)
    return (time.perf_counter() - t0) * 1000


def run_bench(exe: Path, jobs):
    """One run of a window bench binary: its JSON report, split by job."""
    with tempfile.TemporaryDirectory() as tmp:
        job_file = Path(tmp) / "jobs.json"
        job_file.write_text(json.dumps(jobs))
        env = dict(git_env(), XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp, GSETTINGS_BACKEND="memory")
        res = subprocess.run(["xvfb-run", "-a", str(exe), str(job_file)], check=True, capture_output=True, text=True, env=env)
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
    parser.add_argument("--before", type=Path, metavar="EXE",
                        help="the design before's build/vostrel-window-bench, run alternately with this one")
    parser.add_argument("--rounds", type=int, default=None, help="runs of each design (default 5 with --before, else 1)")
    opts = parser.parse_args()
    rounds = opts.rounds or (5 if opts.before else 1)

    repo = CACHE / "window-history"
    generate(repo)
    jobs = [
        {"label": "open_repo, limit 2000 (the page's call)", "cmd": "open_repo", "args": {"path": str(repo), "limit": 2000}, "runs": RUNS},
        {"label": "open_repo, limit 20000", "cmd": "open_repo", "args": {"path": str(repo), "limit": 20000}, "runs": RUNS},
        {"label": "refs", "cmd": "refs", "args": {"path": str(repo)}, "runs": RUNS},
        {"label": "repo_status", "cmd": "repo_status", "args": {"path": str(repo)}, "runs": RUNS},
    ]
    now, before = [], []
    for _ in range(rounds):
        now.append(run_bench(BUILD / "vostrel-window-bench", jobs))
        if opts.before:
            before.append(run_bench(opts.before, jobs))

    git_equivalent = {
        "open_repo, limit 2000 (the page's call)": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "2000"],
        "open_repo, limit 20000": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "20000"],
        "refs": ["git", "-C", str(repo), "for-each-ref", "--format=%(refname) %(objectname) %(*objectname)"],
        "repo_status": ["git", "-C", str(repo), "status", "--porcelain=v1"],
    }
    med = statistics.median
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
        invoke = [timed([str(BUILD / "vostrel-invoke"), job["cmd"], json.dumps(job["args"])], check=False, env=git_env()) for _ in range(n)]
        gitcli = [timed(git_equivalent[job["label"]], env=git_env()) for _ in range(n)]
        rows.append({
            "label": job["label"],
            "error": next((r["error"] for r in runs if r["error"]), None),
            "handler": med(med(r["handler"]) for r in runs),
            "stall": max(gaps),
            "p95": statistics.quantiles(gaps, n=20, method="inclusive")[-1],
            "hold": max(h for r in runs for h in r["held"]),
            "stall_before": stall_before,
            "page": med(med(r["page"]) for r in runs),
            "page_before": page_before,
            "invoke": med(invoke),
            "git": med(gitcli),
        })

    count = subprocess.run(["git", "-C", str(repo), "rev-list", "--count", "HEAD"], capture_output=True, text=True, env=git_env()).stdout.strip()
    if before:
        before_text = (f"measured in this run: {rounds} runs of that design's `build/vostrel-window-bench` ({RUNS} calls a command), "
                       "each right after a run of this one; longest stall before is the median over its runs of each run's longest gap")
    else:
        before_text = (f"recorded on this machine by `python3 bench/window.py --before ...` ({BEFORE_RUNS} alternated runs of each design); "
                       "the machine is shared, so compare in one run with --before")
    lines = [
        "## Window responsiveness",
        "",
        f"Repository: {count} commits reachable from HEAD (a merge every {MERGE_EVERY} commits), {TAGS} tags, "
        f"{BRANCHES + 2} branches, 500 files; generated by `bench/window.py` with git fast-import.",
        f"{rounds} run(s) of {RUNS} calls a command through the real bridge of the real page (WebKitGTK under Xvfb), "
        "measured by `build/vostrel-window-bench`; produced by `python3 bench/window.py"
        + (f" --before EXE --rounds {rounds}`." if before else "`."),
        f"Machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end of the run.",
        "",
        "- *command thread*: the command handler's time on the shell's command thread (median of the runs' medians); the main thread is free meanwhile.",
        "- *longest stall*: the largest gap between ticks of a 5 ms main-loop timer from a call to its answer, over all calls (what a user would feel at worst); *p95 stall* the 95th percentile of the per-call longest gaps. The driver first lets the page settle for a second: WebKit's start-up work holds the loop for up to ~100 ms whatever runs.",
        "- *longest hold*: the same gaps less the time the main thread waited for a processor (the kernel's run-queue wait): what the application itself held the loop for, whatever else the machine runs.",
        f"- *before*: the same figures with every command on the main thread (the previous design, commit d923f9a, where the stall was the whole command), {before_text}.",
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
    lines += [
        "",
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
        "`python3 bench/window.py --before /tmp/before/build/vostrel-window-bench`. Single runs of either design vary by "
        "up to 30% on this shared 2-core machine. On a loaded machine the command thread competes with the window's own "
        "threads for the two processors: an earlier alternated measurement taken while parallel builds held load "
        "averages of 5 to 17 found round trips 5% to 42% slower than before, where on a quiet machine they are level. "
        "Compare medians over several alternated runs on a quiet machine.",
        "",
    ]
    RESULTS.parent.mkdir(parents=True, exist_ok=True)
    RESULTS.write_text("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
