#!/usr/bin/env bash
# Figures for the built application (prints, asserts nothing): the bridge round trip and cold
# start (bench/bench.mjs), then the chat view: a long conversation, a fast stream and typing
# during it (bench/chat.mjs), then the conversation outputs: a snapshot of a large file against
# cp, and a share export of a long conversation with its attachments (bench/outputs.mjs),
# then MCP tool calls and server starts (bench/mcp.mjs), then a registry install of a skill of many
# files against curl | tar (bench/skillInstall.mjs). Expects build/tarvolen to be built and `npm ci` done in e2e/.
# Each script lists the BENCH_* variables that set its sizes.
set -euo pipefail
cd "$(dirname "$0")"
source ./preflight.sh

node bench/bench.mjs </dev/null
node bench/chat.mjs </dev/null
node bench/outputs.mjs </dev/null
node bench/mcp.mjs </dev/null
node bench/skillInstall.mjs </dev/null
