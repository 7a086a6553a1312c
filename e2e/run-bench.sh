#!/usr/bin/env bash
# Bridge round trip and cold-start figures for the built application (prints, asserts nothing).
# Expects build/tarvolen to be built and `npm ci` done in e2e/. See bench/bench.mjs for the
# BENCH_* variables that set the sample sizes.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

exec node bench/bench.mjs </dev/null
