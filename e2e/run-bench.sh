#!/usr/bin/env bash
# Figures for the built application (prints, asserts nothing): the bridge round trip, HTTP
# bodies, text files, appends and cold start against a bare WebKitGTK window (bench/bench.mjs),
# then the chat view: a long conversation, a fast stream and typing during it (bench/chat.mjs),
# then the conversation outputs: a snapshot of a large file against cp, and a share export of a long conversation with its attachments (bench/outputs.mjs),
# then MCP tool calls and server starts (bench/mcp.mjs), then a registry install of a skill of many
# files against curl | tar (bench/skillInstall.mjs). Expects build/tarvolen to be built and `npm ci` done in e2e/.
# Each script lists the BENCH_* variables that set its sizes. Names given (as arguments, or one
# in BENCH_ONLY) run only those scripts, e.g. `bash e2e/run-bench.sh skillInstall` or
# `BENCH_CHAT_PARTS=stream bash e2e/run-bench.sh chat` for the streamed answers; by default all run.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

# The cold-start floor: a bare WebKitGTK window (bench/bench.mjs starts it like the application),
# built beside the application when missing or older than its source.
floor_src=../native/bench/webkit_floor.cpp
floor_bin=$(dirname "$binary")/bench-webkit-floor
if [[ ! -x $floor_bin || $floor_src -nt $floor_bin ]]; then
  ${CXX:-c++} -std=c++20 -O2 -Wall -Wextra -o "$floor_bin" "$floor_src" $(pkg-config --cflags --libs webkit2gtk-4.1) ||
    echo "run-bench: the cold-start floor did not build; (b) has no floor" >&2
fi

all=(bench chat outputs mcp skillInstall)
benches=("$@")
[[ -n ${BENCH_ONLY:-} ]] && benches+=("$BENCH_ONLY")
((${#benches[@]})) || benches=("${all[@]}")
for name in "${benches[@]}"; do
  [[ " ${all[*]} " == *" $name "* ]] || { echo "run-bench.sh: no bench named $name (one of: ${all[*]})" >&2; exit 1; }
done
for name in "${benches[@]}"; do
  node "bench/$name.mjs" </dev/null
done
