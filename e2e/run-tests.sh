#!/usr/bin/env bash
# End-to-end tests: the built application under a private Xvfb, driven through WebKitWebDriver.
# Expects build/tarvolen to be built and `npm ci` done in e2e/. Arguments, if any, replace the
# default test selection (e.g. tests/bridge.test.mjs). Screenshots and logs go to e2e/artifacts/.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

# Xvfb has no GPU: the web view's GL runs on Mesa's software rasterizer, whose state is shared
# by every thread of a web process that draws with GL, and which now and then crashes one
# (seen in swrast_dri.so, from the Skia GPU workers and the compositor). Painting on the CPU
# leaves the compositor as the only GL user. The benchmarks keep the default path.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1

status=0
(($#)) || set -- tests/*.test.mjs
node --test --test-concurrency=1 --test-timeout=180000 "$@" </dev/null || status=$?
if ((status != 0)); then
  echo "run-tests: end-to-end tests failed (exit $status); screenshots and logs in $(pwd)/artifacts/" >&2
fi
exit "$status"
