"""Shared helpers for the benchmark suites (bench/<suite>.py).

A suite generates its repositories into bench/cache/ (through `cached`), times
the Vostrel command and the closest git command line in the same run (through
`measure`), and writes its markdown section with `write_section`. scripts/bench
runs the suites and joins their sections into bench/RESULTS.md.

API (kept small and stable; suites of other helpers rely on it):

  ROOT, BUILD, CACHE, RESULTS_DIR        pathlib.Path of the checkout, build/,
                                         bench/cache/ and bench/results/
  INVOKE, REPEAT                         build/vostrel-invoke, build/vostrel-repeat
  ENV                                    environment for every timed command:
                                         git configuration isolated from the
                                         machine (empty HOME, no system config)

  cached(name, version, generate) -> Path
      The directory bench/cache/<name>-v<version>. When it is missing,
      generate(path) is called with a fresh empty directory and the result is
      kept only if generate returns normally. Bump `version` whenever the
      generator changes.
  git(repo, *args, input=None) -> str     run git in `repo` (ENV), return stdout
  fast_import(repo, lines)                git init + git fast-import fed from an
                                          iterable of str/bytes chunks

  measure(argv, runs=5, warmup=1, cwd=None) -> Timing
      Runs argv runs+warmup times, stdout to a scratch file, stderr kept for
      errors; a non-zero exit raises. Timing has median_s, min_s, max_s
      (wall seconds, process start to exit), cpu_s (median user+system
      seconds), peak_kib (largest peak RSS of any timed run, from wait4's
      rusage), runs, argv and out_bytes.
  measure_interleaved(argvs, runs=5, warmup=1, cwd=None) -> list[Timing]
      As measure, for several commands whose runs alternate (a b c a b c ...),
      so that a load change on the machine hits every command alike. Use it
      for anything that is reported as a ratio.
  repeat(n, command, args) -> list[float]
      Seconds per call of `build/vostrel-repeat n command json(args)`: n calls
      in one process, so process start and library loading are left out.
  invoke(command, args=None) -> object    decoded answer of build/vostrel-invoke
  median(values) -> float

  table(rows, baseline=None) -> str
      Markdown table. Each row is a dict with "case" (str), "timing" (Timing)
      and optionally "base" (the Timing it is compared with) and "note"; rows
      with a base get wall and memory ratios.
  shell_text(argv) -> str                 argv as one copy-pasteable line
  machine_facts() -> str                  nproc, CPU, git and libgit2 versions
  write_section(suite, markdown)          bench/results/<suite>.md
"""

from __future__ import annotations

import json
import os
import shlex
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build"
CACHE = ROOT / "bench" / "cache"
RESULTS_DIR = ROOT / "bench" / "results"
INVOKE = BUILD / "vostrel-invoke"
REPEAT = BUILD / "vostrel-repeat"

_HOME = CACHE / "home"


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


def fast_import(repo: Path, lines: Iterable[str | bytes], bare: bool = False) -> None:
    _ensure_home()
    init = ["git", "init", "-q", "-b", "main"] + (["--bare"] if bare else []) + [str(repo)]
    subprocess.run(init, env=ENV, check=True)
    proc = subprocess.Popen(["git", "-C", str(repo), "fast-import", "--quiet", "--done"],
                            stdin=subprocess.PIPE, env=ENV)
    assert proc.stdin is not None
    buf: list[bytes] = []
    size = 0
    for chunk in lines:
        b = chunk.encode() if isinstance(chunk, str) else chunk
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

    @property
    def runs(self) -> int:
        return len(self.seconds)

    @property
    def median_s(self) -> float:
        return median(self.seconds)

    @property
    def cpu_s(self) -> float:
        return median(self.cpu_seconds)

    @property
    def min_s(self) -> float:
        return min(self.seconds)

    @property
    def max_s(self) -> float:
        return max(self.seconds)


def median(values: Iterable[float]) -> float:
    return statistics.median(list(values))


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
    _ensure_home()
    argv = [str(a) for a in argv]
    t = Timing(argv=argv)
    with tempfile.TemporaryDirectory(prefix="vostrel-bench-") as tmp:
        out_path = Path(tmp) / "stdout"
        for _ in range(warmup):
            _run_once(argv, cwd, out_path)
        for _ in range(runs):
            seconds, cpu, peak, size = _run_once(argv, cwd, out_path)
            t.seconds.append(seconds)
            t.cpu_seconds.append(cpu)
            t.peak_kib = max(t.peak_kib, peak)
            t.out_bytes = size
    return t


def measure_interleaved(argvs: list[list[str]], runs: int = 5, warmup: int = 1,
                        cwd=None) -> list[Timing]:
    _ensure_home()
    argvs = [[str(a) for a in argv] for argv in argvs]
    timings = [Timing(argv=argv) for argv in argvs]
    with tempfile.TemporaryDirectory(prefix="vostrel-bench-") as tmp:
        out_path = Path(tmp) / "stdout"
        for _ in range(warmup):
            for argv in argvs:
                _run_once(argv, cwd, out_path)
        for _ in range(runs):
            for t in timings:
                seconds, cpu, peak, size = _run_once(t.argv, cwd, out_path)
                t.seconds.append(seconds)
                t.cpu_seconds.append(cpu)
                t.peak_kib = max(t.peak_kib, peak)
                t.out_bytes = size
    return timings


def repeat(n: int, command: str, args: dict) -> list[float]:
    done = subprocess.run([str(REPEAT), str(n), command, json.dumps(args)], env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise RuntimeError(f"vostrel-repeat {command} failed: {done.stderr.decode(errors='replace')}")
    return json.loads(done.stdout)["seconds"]


def invoke(command: str, args: dict | None = None):
    done = subprocess.run([str(INVOKE), command, json.dumps(args or {})], env=ENV,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    answer = json.loads(done.stdout)
    if done.returncode != 0:
        raise RuntimeError(f"vostrel-invoke {command} failed: {answer}")
    return answer


# ------------------------------------------------------------ reporting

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
    return (f"- nproc: {len(os.sched_getaffinity(0))} ({cpu})\n"
            f"- {first_line(['git', '--version'])}\n"
            f"- libgit2 {first_line(['pkg-config', '--modversion', 'libgit2'])}\n")


def write_section(suite: str, markdown: str) -> Path:
    RESULTS_DIR.mkdir(parents=True, exist_ok=True)
    path = RESULTS_DIR / f"{suite}.md"
    path.write_text(markdown.rstrip() + "\n")
    return path
