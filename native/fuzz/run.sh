#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus; fails only when a target
# finds a crash (or an input that hangs or exhausts memory).
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  bin="$build/fuzz_$name"
  work="$build/work/$name"
  mkdir -p "$work"
  if ! (cd "$build" && "$bin" "$work" "$corpus" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 >"$build/$name.log" 2>&1); then
    echo "fuzz: $name found a failure (input saved in $build):"
    tail -n 40 "$build/$name.log"
    status=1
  else
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$name.log" | grep -o '[0-9]*$') runs, no failure"
  fi
done
exit $status
