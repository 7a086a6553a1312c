#!/usr/bin/env bash
# End-to-end tests: the built application under a private Xvfb, driven through WebKitWebDriver.
# Expects build/tarvolen to be built and `npm ci` done in e2e/. Arguments, if any, replace the
# default test selection (e.g. tests/bridge.test.mjs). Screenshots and logs go to e2e/artifacts/.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

status=0
(($#)) || set -- tests/*.test.mjs
node --test --test-concurrency=1 --test-timeout=180000 "$@" </dev/null || status=$?
if ((status != 0)); then
  echo "run-tests: end-to-end tests failed (exit $status); screenshots and logs in $(pwd)/artifacts/" >&2
fi
exit "$status"
