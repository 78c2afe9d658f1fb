"""History insights model: the page's summary, timeline and author ranking
(ui/viz.js) over the 2000 commits open_repo gives the page, timed in Node.js.
Writes bench/results/insights.md."""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import benchlib  # noqa: E402

COMMITS = 6000
AUTHORS = 400
SPAN_DAYS = 4 * 365
START = 1_600_000_000


def generate(repo: Path) -> None:
    def lines():
        for i in range(COMMITS):
            a = (i * 7919) % AUTHORS
            t = START + (i * SPAN_DAYS * 86400) // COMMITS
            ident = f"Author {a} <author{a}@example.com> {t} +0000"
            msg = f"change {i}\n"
            yield f"commit refs/heads/main\nmark :{i + 1}\nauthor {ident}\ncommitter {ident}\n"
            yield f"data {len(msg)}\n{msg}\n"
            if i:
                yield f"from :{i}\n"
            body = f"{i}\n"
            yield f"M 644 inline f.txt\ndata {len(body)}\n{body}\n"
    benchlib.fast_import(repo, lines())


def main() -> None:
    repo = benchlib.cached("insights", 1, generate)
    info = benchlib.invoke("open_repo", {"path": str(repo), "limit": 2000})
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(info, f)
        info_path = f.name
    try:
        out = subprocess.run(["node", str(benchlib.ROOT / "bench" / "insights.mjs"), info_path, "300"],
                             check=True, stdout=subprocess.PIPE).stdout.decode()
    finally:
        Path(info_path).unlink()
    result = json.loads(out)
    node = subprocess.run(["node", "--version"], stdout=subprocess.PIPE, check=True).stdout.decode().strip()
    load = os.getloadavg()[0]
    cores = len(os.sched_getaffinity(0))
    rows = "\n".join(f"| {name} | {v['median_ms']:.3f} | {v['p95_ms']:.3f} |"
                     for name, v in result.items() if isinstance(v, dict))
    benchlib.write_section("insights", f"""## History insights model

Repository: {COMMITS} commits by {AUTHORS} authors over {SPAN_DAYS // 365} years; the page's `open_repo` (limit 2000)
gives {result['commits']} commits, which `renderRepo` hands to the three functions of `ui/viz.js` once per open.
Median and 95th percentile of {result['runs']} calls after a warm-up, in Node.js {node} (V8, Chromium's engine; the
window's WebKit runs JavaScriptCore); produced by `python3 bench/insights.py`.
Machine: {cores} cores, load average {load:.1f} at the end of the run (other work shared the machine: the 95th
percentiles show it).

| Function | median (ms) | 95th percentile (ms) |
|---|---:|---:|
{rows}
""")


if __name__ == "__main__":
    main()
