// Times the insights model (ui/viz.js) on one RepoInfo, as the open flow runs
// it once per opened repository: node bench/drivers/insights.mjs REPOINFO.json [RUNS]
// Prints one JSON object: per function, the median and 95th percentile in ms.

import { readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

import { aggregateAuthors, aggregateCommitTimeline, summarizeHistory } from '../../ui/viz.js';

const info = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const runs = Number(process.argv[3] ?? 300);

const cases = {
  summarizeHistory: () => summarizeHistory(info),
  aggregateCommitTimeline: () => aggregateCommitTimeline(info.commits),
  aggregateAuthors: () => aggregateAuthors(info.commits),
  'all three (renderRepo\'s share)': () => [summarizeHistory(info), aggregateCommitTimeline(info.commits), aggregateAuthors(info.commits)],
};

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
const out = { commits: info.commits.length, runs };
for (const [name, run] of Object.entries(cases)) {
  for (let i = 0; i < 20; ++i) run(); // warm-up: let the JIT settle
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  out[name] = { median_ms: quantile(times, 0.5), p95_ms: quantile(times, 0.95) };
}
console.log(JSON.stringify(out));
