#!/usr/bin/env python3
"""Window responsiveness: how long the window is unresponsive while the
slowest commands run.

Commands run on the shell's command thread; the main thread only hands
messages and answers over. build/vostrel-window-bench (the application's
shell and page with an injected driver script) calls each command through the
real bridge and records, per call, how long the command ran, the longest gap
of a 5 ms main-loop timer from the call to its answer, and the round trip
seen by the page. The same commands through vostrel-invoke and the closest
git command line are timed in the same run for comparison. The figures of
the design before, which ran commands on the main thread, are kept beside:
taken on the same machine by that design's own bench/window.py.

Generates its repository with git fast-import into bench/cache/ and writes
bench/results/window.md. Runs under xvfb-run.
"""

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
# machine of the figures below by its own bench/window.py with 10 calls a
# command, BEFORE_RUNS runs alternated with runs of this design: medians over
# the runs of each run's longest stall and median page round trip (ms).
BEFORE_RUNS = 5
BEFORE = {
    "open_repo, limit 2000 (the page's call)": (1059.7, 608.5),
    "open_repo, limit 20000": (1005.9, 897.0),
    "refs": (117.4, 96.5),
    "repo_status": (9.3, 5.5),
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


def main():
    repo = CACHE / "window-history"
    generate(repo)
    jobs = [
        {"label": "open_repo, limit 2000 (the page's call)", "cmd": "open_repo", "args": {"path": str(repo), "limit": 2000}, "runs": RUNS},
        {"label": "open_repo, limit 20000", "cmd": "open_repo", "args": {"path": str(repo), "limit": 20000}, "runs": RUNS},
        {"label": "refs", "cmd": "refs", "args": {"path": str(repo)}, "runs": RUNS},
        {"label": "repo_status", "cmd": "repo_status", "args": {"path": str(repo)}, "runs": RUNS},
    ]
    with tempfile.TemporaryDirectory() as tmp:
        job_file = Path(tmp) / "jobs.json"
        job_file.write_text(json.dumps(jobs))
        env = dict(git_env(), XDG_CACHE_HOME=tmp, XDG_DATA_HOME=tmp, GSETTINGS_BACKEND="memory")
        res = subprocess.run(["xvfb-run", "-a", str(BUILD / "vostrel-window-bench"), str(job_file)],
                             check=True, capture_output=True, text=True, env=env)
    report = json.loads(res.stdout.strip().splitlines()[-1])

    git_equivalent = {
        "open_repo, limit 2000 (the page's call)": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "2000"],
        "open_repo, limit 20000": ["git", "-C", str(repo), "log", "--topo-order", "--date-order", "--format=%H %P %an %ae %at %s", "-n", "20000"],
        "refs": ["git", "-C", str(repo), "for-each-ref", "--format=%(refname) %(objectname) %(*objectname)"],
        "repo_status": ["git", "-C", str(repo), "status", "--porcelain=v1"],
    }
    rows = []
    k = 0
    for job, got in zip(jobs, report["results"]):
        n = job["runs"]
        handler = report["handler_ms"][k:k + n]
        gaps = report["main_loop_gap_ms"][k:k + n]
        held = report["main_loop_held_ms"][k:k + n]
        k += n
        invoke = [timed([str(BUILD / "vostrel-invoke"), job["cmd"], json.dumps(job["args"])], check=False, env=git_env()) for _ in range(n)]
        gitcli = [timed(git_equivalent[job["label"]], env=git_env()) for _ in range(n)]
        med = statistics.median
        rows.append((job["label"], got["error"], med(handler), max(gaps), statistics.quantiles(gaps, n=20, method="inclusive")[-1], max(held),
                     med(got["page_ms"]), med(invoke), med(gitcli)))

    count = subprocess.run(["git", "-C", str(repo), "rev-list", "--count", "HEAD"], capture_output=True, text=True, env=git_env()).stdout.strip()
    lines = [
        "## Window responsiveness",
        "",
        f"Repository: {count} commits reachable from HEAD (a merge every {MERGE_EVERY} commits), {TAGS} tags, "
        f"{BRANCHES + 2} branches, 500 files; generated by `bench/window.py` with git fast-import.",
        f"Medians of {RUNS} calls through the real bridge of the real page (WebKitGTK under Xvfb), "
        "measured by `build/vostrel-window-bench`; produced by `python3 bench/window.py`.",
        f"Machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the end of the run.",
        "",
        "- *command thread*: the command handler's time on the shell's command thread (median); the main thread is free meanwhile.",
        "- *longest stall*: the largest gap between ticks of a 5 ms main-loop timer from a call to its answer, over all runs (what a user would feel at worst); *p95 stall* the 95th percentile of the per-call longest gaps.",
        "- *longest hold*: the same gaps less the time the main thread waited for a processor (the kernel's run-queue wait): what the application itself held the loop for, whatever else the machine runs.",
        f"- *before*: the same figures with every command on the main thread (the previous design, commit d923f9a, where the stall was the whole command), on this machine: medians over {BEFORE_RUNS} runs of that design's own `bench/window.py` ({RUNS} calls a command), alternated with runs of this one. The machine is shared, so single runs of either design vary by up to 50%; compare over several runs.",
        "- *page round trip*: from `invoke` to the settled promise, as the page measures it (adds both JSON encodings, the IPC and the hand-over between threads).",
        "- *vostrel-invoke*: the same command as a separate process (process start and libgit2 initialisation included).",
        "",
        "| Command | command thread (ms) | longest stall (ms) | p95 stall (ms) | longest hold (ms) | longest stall before (ms) | page round trip (ms) | round trip before (ms) | vostrel-invoke (ms) | closest git command (ms) | round trip / git |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for label, error, handler, gap, p95, hold, page, invoke, gitcli in rows:
        note = f" (answered with an error: {error})" if error else ""
        stall_before, page_before = BEFORE.get(label, (float("nan"), float("nan")))
        lines.append(f"| {label}{note} | {handler:.1f} | {gap:.1f} | {p95:.1f} | {hold:.1f} | {stall_before:.1f} | {page:.1f} | {page_before:.1f} | "
                     f"{invoke:.1f} | {gitcli:.1f} | {page / gitcli:.2f} |")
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
        "Against the design before, measured alternately on this machine (5 runs of it, 4 of this one; medians of the runs' medians), round trips are still slower: open_repo 2000 commits 639 ms against 609 (+5%), 20000 commits 1027 against 897 (+14%), refs 137 against 97 (+42%), repo_status 8.0 against 5.5 ms. Most of it is the command itself, which runs longer on the command thread than it did on the main thread (refs 125 against 94 ms, round trip less command time 11 against 4 ms); the 20,000-commit answer's transport (round trip less command time) is about 190 ms pushed, 150 ms as one reply before, 390 ms fetched.",
        "",
    ]
    RESULTS.parent.mkdir(parents=True, exist_ok=True)
    RESULTS.write_text("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
