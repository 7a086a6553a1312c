// Shared by the benchmark scripts: tunables from the environment and summary figures.

/** A positive whole number from the environment, or the default. */
export const num = (name, dflt) => {
  const v = Number(process.env[name] ?? dflt);
  if (!Number.isInteger(v) || v < 1) throw new Error(`${name} must be a positive integer`);
  return v;
};

export function quantile(sorted, q) {
  if (!sorted.length) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
  return sorted[i];
}

export function stats(values) {
  const s = values.filter(Number.isFinite).sort((a, b) => a - b);
  return {
    n: s.length,
    min: s[0],
    median: quantile(s, 0.5),
    p90: quantile(s, 0.9),
    p95: quantile(s, 0.95),
    p99: quantile(s, 0.99),
    max: s[s.length - 1],
  };
}

export const f = (v, digits = 1) => (Number.isFinite(v) ? v.toFixed(digits) : 'n/a');

// Runs in the page: `count` calls of each kind in a row, ms per call: the bare message round
// trip (ping), a command answered from the worker pool, and an append to `file`.
export const CALL_TIMES_SCRIPT = `
const [file, line, count, done] = arguments;
const core = window.__TARVOLEN__.core;
const calls = {
  ping: () => window.webkit.messageHandlers.tarvolenPing.postMessage(1),
  worker: () => core.invoke('plugin:fs|exists', { path: file }),
  append: () => core.invoke('append_lines', { path: file, content: line }),
};
(async () => {
  const times = {};
  for (const [name, call] of Object.entries(calls)) {
    await call();
    const started = performance.now();
    for (let i = 0; i < count; i++) await call();
    times[name] = (performance.now() - started) / count;
  }
  return times;
})().then(done, (e) => done({ error: String(e && e.stack || e) }));
`;
