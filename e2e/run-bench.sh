#!/usr/bin/env bash
# Figures for the built application (prints, asserts nothing): the bridge round trip and cold
# start (bench/bench.mjs), then the chat view: a long conversation, a fast stream and typing
# during it (bench/chat.mjs), then the conversation outputs: a snapshot of a large file against
# cp, and a share export of a long conversation with its attachments (bench/outputs.mjs),
# then MCP tool calls and server starts (bench/mcp.mjs), then a registry install of a skill of many
# files against curl | tar (bench/skillInstall.mjs). Expects build/tarvolen to be built and `npm ci` done in e2e/.
# Each script lists the BENCH_* variables that set its sizes. Names given run only those
# scripts, e.g. `BENCH_CHAT_PARTS=stream bash e2e/run-bench.sh chat` for the streamed answers.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

benches=("$@")
((${#benches[@]})) || benches=(bench chat outputs mcp skillInstall)
for name in "${benches[@]}"; do
  node "bench/$name.mjs" </dev/null
done
