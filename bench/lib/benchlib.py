"""The benchmark library: what every suite (bench/suites/), check
(bench/checks/) and scripts/bench use, so that each concern has one place.

A suite generates its repositories into bench/cache/ (through `cached`, with
`fast_import` and `commit_command`), times the Vostrel command and the
closest git command line in the same run, and writes its markdown section
with `write_section`. scripts/bench runs every suite and joins their sections
into bench/RESULTS.md (`join_results`). Programs and scripts that a suite
drives (browser drivers, window scenarios, C++ drivers) live in
bench/drivers/ (DRIVERS).

Places
  ROOT, BENCH, BUILD, CACHE, RESULTS_DIR, DRIVERS
                              pathlib.Path of the checkout, bench/, the build
                              (build/, or $VOSTREL_BUILD_DIR), bench/cache/,
                              bench/results/ and bench/drivers/
  INVOKE, REPEAT, PHASES, PAGES, SEARCH, WINDOW_BENCH, WINDOW_PROBE
                              the built programs the suites run

Environment
  ENV                         for every command: git configuration isolated
                              from the machine (empty HOME, no system config)
  window_env(home, display=None) -> dict
                              ENV for the real window: HOME and the XDG
                              folders in `home`, GSettings in memory, no
                              accessibility bus
  Display()                   context manager: a private Xvfb server (.name)

Repositories
  cached(name, version, generate) -> Path
      The directory bench/cache/<name>-v<version>. When it is missing,
      generate(path) is called with a fresh empty directory and the result is
      kept only if generate returns normally. Bump `version` whenever the
      generator changes.
  git(repo, *args, input=None) -> str     run git in `repo` (ENV), return stdout
  rev_parse(repo, name) -> str            the object id `name` names
  commit_command(ref, message, committer, ...) -> bytes
                                          one commit of a fast-import stream
  fast_import(repo, chunks, bare=False)   git init + git fast-import fed from an
                                          iterable of str/bytes chunks

Timing and repetition
  measure(argv, runs=5, warmup=1, cwd=None) -> Timing
      Runs argv runs+warmup times, stdout to a scratch file, stderr kept for
      errors; a non-zero exit raises. Timing has median_s, min_s, max_s
      (wall seconds, process start to exit), cpu_s (median user+system
      seconds), peak_kib (largest peak RSS of any timed run, from wait4's
      rusage), runs, argv and out_bytes.
  measure_interleaved(argvs, runs=5, warmup=1, cwd=None, keep_output_of=()) -> list[Timing]
      As measure, for several commands whose runs alternate (a b c a b c ...),
      so that a load change on the machine hits every command alike. Use it
      for anything that is reported as a ratio. keep_output_of: the indices of
      the commands (drivers that report figures) whose timed runs' stdout is
      kept in Timing.outputs; keep it small, since a process started from a
      large Python process reports that size as its own peak.
  time_process(argv, cwd=None, keep_output=True) -> ProcessRun
      One process under `/usr/bin/time` (wall seconds of the whole, and the
      peak RSS and user+system CPU it reports); a non-zero exit raises.
      Output is kept (a pipe) or thrown away (/dev/null).
  wall_time(argv, check=True) -> float    seconds of one process, output thrown away
  repeat(n, command, args) -> list[float]
      Seconds per call of `build/vostrel-repeat n command json(args)`: n calls
      in one process, so process start and library loading are left out.
  repeat_process(n, command, args) -> (list[float], ProcessRun)
      The same under time_process: the per-call seconds and the process's run.
  invoke(command, args=None) -> object    decoded answer of build/vostrel-invoke

Figures
  median(values) -> float
  percentile(values, q) -> float          linear between the closest ranks
                                          (statistics.quantiles, inclusive)
  nearest_rank(values, q) -> float        the smallest value with q% at or below it
  cores() -> int, load_average() -> float this machine's processors and 1-minute load
  machine_facts() -> str                  nproc, CPU, git and libgit2 versions

Two designs in one run
  comparison_args(parser, metavar="BUILD", alone=1, with_before=3, before=...) -> Namespace
      Adds --before (the design before's build directory, or what `before`
      says), --rounds (default `alone`, or `with_before` with --before) and
      --section (bench/results/NAME.md instead of the suite's own section, so
      that a comparison sits beside its figures), and parses the arguments.
  alternate(designs, rounds, run) -> Rounds
      Calls run(design) for each design in turn, round after round (a b a b
      ...), so that a change of load on the shared machine hits both alike.
      Rounds.results[name] holds one result a round; Rounds.loads the
      1-minute load average before each round.
  source_commit(build) -> str             the commit the build directory (or a
                                          program in it) was built from
  comparison_table(cases, digits=1) -> str
      Markdown table of cases measured in alternated rounds of "before" and
      "now": each case is (label, {"before": rounds, "now": rounds}), a round
      being that round's samples. Per design the median and 95th percentile
      (nearest rank) of every sample, now ÷ before of each, each design's
      range of round medians (the noise), and a verdict: higher or lower now
      when every round median of one design lies above every round median of
      the other, else within noise.
  noise_note(rounds) -> str               how often that verdict comes by chance

Results
  table(rows, baseline=None) -> str
      Markdown table. Each row is a dict with "case" (str), "timing" (Timing)
      and optionally "base" (the Timing it is compared with) and "note"; rows
      with a base get wall and memory ratios.
  shell_text(argv) -> str                 argv as one copy-pasteable line
  write_section(suite, markdown, echo=False) -> Path
                                          bench/results/<suite>.md (echo: also
                                          prints the section)
  join_results()                          bench/RESULTS.md from every section
"""

from __future__ import annotations

import json
import math
import os
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Iterable

# ------------------------------------------------------------ places

ROOT = Path(__file__).resolve().parents[2]
BENCH = ROOT / "bench"
BUILD = Path(os.environ.get("VOSTREL_BUILD_DIR", ROOT / "build"))
CACHE = BENCH / "cache"
RESULTS_DIR = BENCH / "results"
DRIVERS = BENCH / "drivers"
INVOKE = BUILD / "vostrel-invoke"
REPEAT = BUILD / "vostrel-repeat"
PHASES = BUILD / "vostrel-bench-phases"
PAGES = BUILD / "vostrel-bench-pages"
SEARCH = BUILD / "vostrel-bench-search"
WINDOW_BENCH = BUILD / "vostrel-window-bench"
WINDOW_PROBE = BUILD / "vostrel-window-probe"

_HOME = CACHE / "home"

# ------------------------------------------------------------ environment


def _environment() -> dict:
    env = dict(os.environ)
    env.update(
        HOME=str(_HOME),
        XDG_CONFIG_HOME=str(_HOME / ".config"),
        GIT_CONFIG_NOSYSTEM="1",
        GIT_AUTHOR_NAME="Bench",
        GIT_AUTHOR_EMAIL="bench@example.invalid",
        GIT_COMMITTER_NAME="Bench",
        GIT_COMMITTER_EMAIL="bench@example.invalid",
        LC_ALL="C",
        GIT_PAGER="cat",
    )
    for k in ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY"):
        env.pop(k, None)
    return env


ENV = _environment()


def _ensure_home() -> None:
    (_HOME / ".config").mkdir(parents=True, exist_ok=True)


def window_env(home: str | Path, display: str | None = None) -> dict:
    """ENV for the application's window: its HOME and XDG folders in `home`
    (made here), so the machine's desktop settings neither leak in nor get
    written."""
    run = Path(home) / "run"
    run.mkdir(mode=0o700)
    env = dict(ENV, HOME=str(home), XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_RUNTIME_DIR=str(run), GSETTINGS_BACKEND="memory",
               NO_AT_BRIDGE="1")
    if display is not None:
        env["DISPLAY"] = display
    return env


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


# ------------------------------------------------------------ repositories

def cached(name: str, version: int, generate: Callable[[Path], None]) -> Path:
    _ensure_home()
    target = CACHE / f"{name}-v{version}"
    if target.is_dir():
        return target
    CACHE.mkdir(parents=True, exist_ok=True)
    scratch = Path(tempfile.mkdtemp(prefix=f".{name}-", dir=CACHE))
    try:
        started = time.perf_counter()
        print(f"[bench] generating {target.name} ...", flush=True)
        generate(scratch)
        scratch.rename(target)
        print(f"[bench] generated {target.name} in {time.perf_counter() - started:.1f} s", flush=True)
    finally:
        if scratch.exists():
            shutil.rmtree(scratch, ignore_errors=True)
    return target


def git(repo: Path | str, *args: str, input: bytes | str | None = None) -> str:
    _ensure_home()
    if isinstance(input, str):
        input = input.encode()
    done = subprocess.run(["git", "-C", str(repo), *args], input=input, env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


def rev_parse(repo: Path | str, name: str) -> str:
    return git(repo, "rev-parse", name).strip()


def _bytes(text: str | bytes) -> bytes:
    return text.encode() if isinstance(text, str) else text


def commit_command(ref: str, message: str | bytes, committer: str | bytes, *, author: str | bytes | None = None,
                   mark: int | None = None, parents: Iterable[int | str] = (),
                   changes: Iterable[tuple[str, str | bytes]] = (), deletes: Iterable[str] = ()) -> bytes:
    """One `commit` command of a git fast-import stream. `ref` is a full
    reference name; `committer` and `author` are "Name <email> SECONDS ZONE";
    `parents` are marks (int) or revisions (str), the first one the commit's
    first parent; `changes` are (path, content) written inline as regular
    files, after the `deletes`."""
    parts = [b"commit %s\n" % _bytes(ref)]
    if mark is not None:
        parts.append(b"mark :%d\n" % mark)
    if author is not None:
        parts.append(b"author %s\n" % _bytes(author))
    msg = _bytes(message)
    parts.append(b"committer %s\ndata %d\n%s\n" % (_bytes(committer), len(msg), msg))
    for i, parent in enumerate(parents):
        parts.append(b"%s %s\n" % (b"merge" if i else b"from",
                                   b":%d" % parent if isinstance(parent, int) else parent.encode()))
    for path in deletes:
        parts.append(b"D %s\n" % path.encode())
    for path, content in changes:
        data = _bytes(content)
        parts.append(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(data), data))
    parts.append(b"\n")
    return b"".join(parts)


def fast_import(repo: Path, chunks: Iterable[str | bytes], bare: bool = False) -> None:
    _ensure_home()
    init = ["git", "init", "-q", "-b", "main"] + (["--bare"] if bare else []) + [str(repo)]
    subprocess.run(init, env=ENV, check=True)
    # Without the padding glibc gives memory back after nearly every object
    # fast-import frees, and a large import takes twenty times as long.
    proc = subprocess.Popen(["git", "-C", str(repo), "fast-import", "--quiet", "--done"],
                            stdin=subprocess.PIPE, env=dict(ENV, MALLOC_TOP_PAD_=str(64 << 20)))
    assert proc.stdin is not None
    buf: list[bytes] = []
    size = 0
    for chunk in chunks:
        b = _bytes(chunk)
        buf.append(b)
        size += len(b)
        if size > 1 << 20:
            proc.stdin.write(b"".join(buf))
            buf, size = [], 0
    proc.stdin.write(b"".join(buf))
    proc.stdin.write(b"done\n")
    proc.stdin.close()
    if proc.wait() != 0:
        raise RuntimeError("git fast-import failed")


# ------------------------------------------------------------ timing

@dataclass
class Timing:
    argv: list[str]
    seconds: list[float] = field(default_factory=list)
    cpu_seconds: list[float] = field(default_factory=list)
    peak_kib: int = 0
    out_bytes: int = 0
    outputs: list[bytes] = field(default_factory=list)

    runs = property(lambda self: len(self.seconds))
    median_s = property(lambda self: median(self.seconds))
    cpu_s = property(lambda self: median(self.cpu_seconds))
    min_s = property(lambda self: min(self.seconds))
    max_s = property(lambda self: max(self.seconds))


def _run_once(argv: list[str], cwd, out_path: Path) -> tuple[float, float, int, int]:
    with open(out_path, "wb") as out, tempfile.TemporaryFile() as err:
        started = time.perf_counter()
        proc = subprocess.Popen(argv, cwd=cwd, env=ENV, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        elapsed = time.perf_counter() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            err.seek(0)
            raise RuntimeError(f"{shell_text(argv)} exited {proc.returncode}: "
                               f"{err.read().decode(errors='replace')[:2000]}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, out_path.stat().st_size


def measure(argv: list[str], runs: int = 5, warmup: int = 1, cwd=None) -> Timing:
    return measure_interleaved([argv], runs=runs, warmup=warmup, cwd=cwd)[0]


def measure_interleaved(argvs: list[list[str]], runs: int = 5, warmup: int = 1,
                        cwd=None, keep_output_of: Iterable[int] = ()) -> list[Timing]:
    _ensure_home()
    timings = [Timing(argv=[str(a) for a in argv]) for argv in argvs]
    kept = set(keep_output_of)
    with tempfile.TemporaryDirectory(prefix="vostrel-bench-") as tmp:
        out_path = Path(tmp) / "stdout"
        for _ in range(warmup):
            for t in timings:
                _run_once(t.argv, cwd, out_path)
        for _ in range(runs):
            for i, t in enumerate(timings):
                seconds, cpu, peak, size = _run_once(t.argv, cwd, out_path)
                t.seconds.append(seconds)
                t.cpu_seconds.append(cpu)
                t.peak_kib = max(t.peak_kib, peak)
                t.out_bytes = size
                if i in kept:
                    t.outputs.append(out_path.read_bytes())
    return timings


@dataclass
class ProcessRun:
    seconds: float    # wall time of the process under /usr/bin/time
    cpu_s: float      # user + system time it reports
    peak_kib: int     # peak resident set it reports
    stdout: bytes     # empty when the output was thrown away


def time_process(argv: list, cwd=None, keep_output: bool = True) -> ProcessRun:
    _ensure_home()
    argv = [str(a) for a in argv]
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", *argv], cwd=cwd, env=ENV,
                          stdout=subprocess.PIPE if keep_output else subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError(f"{shell_text(argv)} exited {done.returncode}: "
                           f"{done.stderr.decode(errors='replace')[:2000]}")
    peak_kib, user, system = done.stderr.decode().strip().splitlines()[-1].split()
    return ProcessRun(elapsed, float(user) + float(system), int(peak_kib), done.stdout or b"")


def wall_time(argv: list, check: bool = True) -> float:
    start = time.perf_counter()
    subprocess.run([str(a) for a in argv], check=check, stdout=subprocess.DEVNULL, env=ENV)
    return time.perf_counter() - start


def _repeat_argv(n: int, command: str, args: dict) -> list[str]:
    return [str(REPEAT), str(n), command, json.dumps(args)]


def repeat(n: int, command: str, args: dict) -> list[float]:
    done = subprocess.run(_repeat_argv(n, command, args), env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"vostrel-repeat {command} failed: {done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)["seconds"]


def repeat_process(n: int, command: str, args: dict) -> tuple[list[float], ProcessRun]:
    run = time_process(_repeat_argv(n, command, args))
    return json.loads(run.stdout)["seconds"], run


def invoke(command: str, args: dict | None = None):
    done = subprocess.run([str(INVOKE), command, json.dumps(args or {})], env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    answer = json.loads(done.stdout)
    if done.returncode != 0:
        raise RuntimeError(f"vostrel-invoke {command} failed: {answer}")
    return answer


# ------------------------------------------------------------ figures

def median(values: Iterable[float]) -> float:
    return statistics.median(list(values))


def percentile(values: Iterable[float], q: int) -> float:
    values = list(values)
    if len(values) < 2:
        return values[0]
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1]


def nearest_rank(values: Iterable[float], q: int) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(q / 100 * len(ordered)) - 1)]


def cores() -> int:
    return len(os.sched_getaffinity(0))


def load_average() -> float:
    return os.getloadavg()[0]


def machine_facts() -> str:
    def first_line(argv: list[str]) -> str:
        try:
            return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  check=False).stdout.decode().strip().splitlines()[0]
        except (OSError, IndexError):
            return "unknown"

    cpu = "unknown"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return (f"- nproc: {cores()} ({cpu})\n"
            f"- {first_line(['git', '--version'])}\n"
            f"- libgit2 {first_line(['pkg-config', '--modversion', 'libgit2'])}\n")


# ------------------------------------------------------------ two designs in one run

def comparison_args(parser, metavar: str = "BUILD", alone: int = 1, with_before: int = 3,
                    before: str = "the design before's build directory"):
    parser.add_argument("--before", type=Path, metavar=metavar,
                        help=f"{before}, measured in alternated rounds with this one")
    parser.add_argument("--rounds", type=int,
                        help=f"rounds of each design (default {alone}"
                             + (f", or {with_before} with --before)" if with_before != alone else ")"))
    parser.add_argument("--section", metavar="NAME",
                        help="write bench/results/NAME.md rather than the suite's own section")
    args = parser.parse_args()
    args.rounds = args.rounds or (with_before if args.before else alone)
    return args


@dataclass
class Rounds:
    results: dict[str, list] = field(default_factory=dict)
    loads: list[float] = field(default_factory=list)


def alternate(designs: dict[str, Any], rounds: int, run: Callable[[Any], Any]) -> Rounds:
    out = Rounds({name: [] for name in designs})
    for n in range(rounds):
        out.loads.append(load_average())
        for name, design in designs.items():
            print(f"[bench] round {n + 1}/{rounds}: {name}", flush=True)
            out.results[name].append(run(design))
    return out


def source_commit(build: Path | str) -> str:
    build = Path(build)
    if not build.is_dir():
        build = build.parent
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_HOME_DIRECTORY:"):
            return git(line.split("=", 1)[1], "describe", "--always", "--dirty", "--abbrev=7").strip()
    raise RuntimeError(f"{build} is not a CMake build directory")


def _verdict(before: list[float], now: list[float]) -> str:
    if min(now) > max(before):
        return "**higher now**"
    if max(now) < min(before):
        return "lower now"
    return "within noise"


def comparison_table(cases: list[tuple[str, dict[str, list[list[float]]]]], digits: int = 1) -> str:
    lines = ["| Case | before median | now median | now ÷ before | before p95 | now p95 | now ÷ before (p95) | "
             "before round medians | now round medians | difference |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"]

    def ratio(a: float, b: float) -> str:
        return f"{a / b:.2f}" if b else ""

    for label, by_design in cases:
        pooled = {k: [v for r in rounds for v in r] for k, rounds in by_design.items()}
        med = {k: median(v) for k, v in pooled.items()}
        p95 = {k: nearest_rank(v, 95) for k, v in pooled.items()}
        rounds = {k: [median(r) for r in v] for k, v in by_design.items()}
        spread = {k: f"{min(v):.{digits}f}–{max(v):.{digits}f}" for k, v in rounds.items()}
        lines.append(f"| {label} | {med['before']:.{digits}f} | {med['now']:.{digits}f} | "
                     f"{ratio(med['now'], med['before'])} | {p95['before']:.{digits}f} | {p95['now']:.{digits}f} | "
                     f"{ratio(p95['now'], p95['before'])} | {spread['before']} | {spread['now']} | "
                     f"{_verdict(rounds['before'], rounds['now'])} |")
    return "\n".join(lines) + "\n"


def noise_note(rounds: int) -> str:
    chance = 2 / math.comb(2 * rounds, rounds)
    return (f"A difference counts as beyond noise when the {rounds} round medians of one design all lie above the "
            f"{rounds} of the other; with no real difference that happens by chance in {chance:.0%} of the rows.")


# ------------------------------------------------------------ results

def shell_text(argv: Iterable[str]) -> str:
    return " ".join(shlex.quote(str(a)) for a in argv)


def _ms(seconds: float) -> str:
    return f"{seconds * 1000:.1f}"


def _mib(kib: int) -> str:
    return f"{kib / 1024:.1f}"


def table(rows: list[dict], baseline=None) -> str:
    lines = ["| case | median ms | min–max ms | CPU ms | peak MiB | × git time | × git CPU | × git memory | note |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---|"]
    for row in rows:
        t: Timing = row["timing"]
        base: Timing | None = row.get("base", baseline)
        if base is not None and base is not t:
            ratio = f"{t.median_s / base.median_s:.2f}"
            cpu = f"{t.cpu_s / base.cpu_s:.2f}" if base.cpu_s > 0 else ""
            mem = f"{t.peak_kib / base.peak_kib:.2f}"
        else:
            ratio = cpu = mem = ""
        lines.append(f"| {row['case']} | {_ms(t.median_s)} | {_ms(t.min_s)}–{_ms(t.max_s)} | {_ms(t.cpu_s)} | "
                     f"{_mib(t.peak_kib)} | {ratio} | {cpu} | {mem} | {row.get('note', '')} |")
    return "\n".join(lines) + "\n"


def write_section(suite: str, markdown: str, echo: bool = False) -> Path:
    RESULTS_DIR.mkdir(parents=True, exist_ok=True)
    path = RESULTS_DIR / f"{suite}.md"
    path.write_text(markdown.rstrip() + "\n")
    if echo:
        print(markdown)
    print(f"wrote {path.relative_to(ROOT)}")
    return path


def join_results() -> Path:
    sections = sorted(RESULTS_DIR.glob("*.md"))
    head = f"""# Benchmark results

Produced by `scripts/bench` (all suites) or `scripts/bench SUITE ...` (some; the
other sections are kept from their last run). Each suite times Vostrel's
commands and the closest git command line side by side in one run; ratios are
Vostrel / git, below 1 means Vostrel is faster. Generated repositories live
in bench/cache/ (not versioned) and are reused. Sections below come from
bench/results/<suite>.md.

Machine of the last run:

{machine_facts()}"""
    body = "\n".join(p.read_text() for p in sections)
    path = BENCH / "RESULTS.md"
    path.write_text(head + "\n" + body)
    print(f"wrote bench/RESULTS.md from {len(sections)} section(s)")
    return path
