"""History insights model: the page's summary, timeline and author ranking
(ui/viz.js) over the 2000 commits open_repo gives the page, timed in Node.js.
Writes bench/results/insights.md."""

import json
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lib"))
import benchlib  # noqa: E402

COMMITS = 6000
AUTHORS = 400
SPAN_DAYS = 4 * 365
START = 1_600_000_000


def generate(repo: Path) -> None:
    def commits():
        for i in range(COMMITS):
            a = (i * 7919) % AUTHORS
            t = START + (i * SPAN_DAYS * 86400) // COMMITS
            ident = f"Author {a} <author{a}@example.com> {t} +0000"
            yield benchlib.commit_command("refs/heads/main", f"change {i}\n", ident, author=ident, mark=i + 1,
                                          parents=[i] if i else [], changes=[("f.txt", f"{i}\n")])
    benchlib.fast_import(repo, commits())


def main() -> None:
    repo = benchlib.cached("insights", 1, generate)
    info = benchlib.invoke("open_repo", {"path": str(repo), "limit": 2000})
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(info, f)
        info_path = f.name
    try:
        out = subprocess.run(["node", str(benchlib.DRIVERS / "insights.mjs"), info_path, "300"],
                             check=True, stdout=subprocess.PIPE).stdout.decode()
    finally:
        Path(info_path).unlink()
    result = json.loads(out)
    node = subprocess.run(["node", "--version"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    load = benchlib.load_average()
    cores = benchlib.cores()
    rows = "\n".join(f"| {name} | {v['median_ms']:.3f} | {v['p95_ms']:.3f} |"
                     for name, v in result.items() if isinstance(v, dict))
    benchlib.write_section("insights", f"""## History insights model

Repository: {COMMITS} commits by {AUTHORS} authors over {SPAN_DAYS // 365} years; the page's `open_repo` (limit 2000)
gives {result['commits']} commits, which `renderRepo` hands to the three functions of `ui/viz.js` once per open.
Median and 95th percentile of {result['runs']} calls after a warm-up, in Node.js {node} (V8, Chromium's engine; the
window's WebKit runs JavaScriptCore); produced by `python3 bench/suites/insights.py`.
Machine: {cores} cores, load average {load:.1f} at the end of the run (other work shared the machine: the 95th
percentiles show it).

| Function | median (ms) | 95th percentile (ms) |
|---|---:|---:|
{rows}
""")


if __name__ == "__main__":
    main()
