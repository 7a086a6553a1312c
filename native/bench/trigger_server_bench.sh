#!/usr/bin/env bash
# The trigger server against nginx on this machine (the floor), both on loopback, with wrk:
#  - requests per second on GET /health and on POST /trigger/{id} at 1, 16 and 64 connections;
#    nginx answers the same bodies (16-byte and 47-byte JSON) from its configuration;
#  - GET /health at 64 connections while 300 slow clients each send a byte every 4 s.
# Both servers close the connection after each answer, as the trigger server always does.
# Each figure is the median of BENCH_RUNS alternating runs (default 3) of BENCH_SECONDS each
# (default 3). The ratio is the time per request against the floor's (nginx's rate over ours):
# the aim is at most 1.5 at 64 connections and about 1 at one.
# Every trigger answered must have reached the interface: the command-line driver prints
# each event as a line, and the lines are counted against the answers wrk saw.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
SECONDS_EACH=${BENCH_SECONDS:-3}
RUNS=${BENCH_RUNS:-3}
SLOW_CLIENTS=300

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "trigger bench: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
cli_pid="" nginx_pid="" slow_pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${slow_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n $cli_pid ]] && { kill "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The trigger server inside the command-line driver, started through its command; its
# events go to standard output, one line each.
mkfifo "$work/in"
mkdir -p "$work/home"
HOME="$work/home" "$BUILD/tarvolen-cli" serve <"$work/in" >"$work/out" 2>"$work/err" &
cli_pid=$!
exec 3>"$work/in"
echo '{"id":1,"cmd":"start_trigger_server","args":{"port":0}}' >&3
for _ in $(seq 100); do grep -q '"id":1' "$work/out" 2>/dev/null && break; sleep 0.05; done
trigger_port=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["ok"])' "$work/out")

# nginx with the same answers.
nginx_port=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 16;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /health { default_type application/json; return 200 '{"status":"ok"}'; }
    location = /trigger/bench { default_type application/json; return 200 '{"success":true,"message":"Trigger bench fired"}'; }
  }
}
CONF
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break; sleep 0.05; done

for route in health trigger; do
  if [[ $route == health ]]; then args=(); path=/health; else args=(-X POST -d '{"k":1}'); path=/trigger/bench; fi
  ours=$(curl -s "${args[@]}" "http://127.0.0.1:$trigger_port$path")
  floor=$(curl -s "${args[@]}" "http://127.0.0.1:$nginx_port$path")
  [[ -n $ours && $ours == "$floor" ]] || { echo "trigger bench: the two servers answer $path differently: $ours / $floor"; exit 1; }
done

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"k":1}'
wrk.headers["Content-Type"] = "application/json"
LUA

# Slow clients: each sends a request head a byte every 4 s; one the server ends is replaced.
# Prints "ready" once all are connected; on SIGTERM writes how many were open and how many
# the server had answered or dropped.
cat >"$work/slow.py" <<'PY'
import signal, socket, sys, time
port, count, report = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
ended = 0
def connect():
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            s.send(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            return s
        except OSError as e:
            print("reconnect:", e, file=sys.stderr, flush=True)
            time.sleep(0.05)
def gone(s):  # answered, closed or broken
    try:
        s.recv(1, socket.MSG_PEEK)
        return True
    except BlockingIOError:
        pass
    except OSError:
        return True
    try:
        s.send(b"a")
        return False
    except OSError:
        return True
socks = [connect() for _ in range(count)]
def stop(*_):
    with open(report, "w") as f:
        f.write(f"{len(socks)} {ended}\n")
    sys.exit(0)
signal.signal(signal.SIGTERM, stop)
print("ready", flush=True)
while True:
    time.sleep(4)
    for i, s in enumerate(socks):
        if gone(s):
            ended += 1
            s.close()
            socks[i] = connect()
PY
# Requests per second and answers, from one wrk run: "RATE ANSWERS MAX_LATENCY_MS".
run_wrk() { # connections url [wrk args...]
  local c=$1 url=$2
  shift 2
  local threads=$(( c < 4 ? c : 4 ))
  wrk -t "$threads" -c "$c" -d "${SECONDS_EACH}s" --latency "$@" "$url" | awk '
    /requests in/ { answers = $1 }
    /^Requests\/sec:/ { rate = $2 }
    /^ +Latency +[0-9]/ { max = $4 }
    END {
      ms = max + 0
      if (max ~ /us$/) ms /= 1000
      else if (max ~ /ms$/) ms *= 1
      else if (max ~ /s$/) ms *= 1000
      else if (max ~ /m$/) ms *= 60000
      printf "%d %d %.1f\n", rate, answers, ms
    }'
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { python3 -c "import sys; print(f'{int(sys.argv[1]) / max(int(sys.argv[2]), 1):.2f}')" "$1" "$2"; }
events_out() { grep -c '"event":"trigger-http-event"' "$work/out" || true; }

echo "trigger server: requests per second (wrk, ${SECONDS_EACH} s runs, median of $RUNS alternating, one request per connection)"
printf '%-22s %12s %14s %14s %s\n' route connections "trigger server" "nginx (floor)" "ratio (time)"
events_missing=0
for route in health trigger; do
  for c in 1 16 64; do
    ours=() floor=()
    for _ in $(seq "$RUNS"); do
      if [[ $route == health ]]; then
        read -r rate _ _ < <(run_wrk "$c" "http://127.0.0.1:$trigger_port/health")
        ours+=("$rate")
        read -r rate _ _ < <(run_wrk "$c" "http://127.0.0.1:$nginx_port/health")
        floor+=("$rate")
      else
        before=$(events_out)
        read -r rate answers _ < <(run_wrk "$c" "http://127.0.0.1:$trigger_port/trigger/bench" -s "$work/post.lua")
        ours+=("$rate")
        # The driver writes each event before the answer goes out.
        delivered=$(( $(events_out) - before ))
        (( delivered >= answers )) || events_missing=$(( events_missing + answers - delivered ))
        read -r rate _ _ < <(run_wrk "$c" "http://127.0.0.1:$nginx_port/trigger/bench" -s "$work/post.lua")
        floor+=("$rate")
      fi
    done
    o=$(median "${ours[@]}") f=$(median "${floor[@]}")
    label="GET /health"
    [[ $route == trigger ]] && label="POST /trigger/{id}"
    printf '%-22s %12s %14s %14s %s\n' "$label" "$c" "$o" "$f" "$(ratio "$f" "$o")"
  done
done
echo "events: every answered trigger reached the interface: $([[ $events_missing -eq 0 ]] && echo yes || echo "no, $events_missing missing")"

# The same at 64 connections with slow clients trickling at each server.
slow_run() { # port name
  local out="$work/slow-$2"
  python3 "$work/slow.py" "$1" "$SLOW_CLIENTS" "$out.report" >"$out.log" 2>&1 &
  slow_pids+=($!)
  for _ in $(seq 200); do grep -q ready "$out.log" 2>/dev/null && break; sleep 0.05; done
  grep -q ready "$out.log" || { echo "trigger bench: the slow clients did not connect to $2: $(cat "$out.log")"; exit 1; }
}
slow_end() { # index name
  kill "${slow_pids[$1]}"
  wait "${slow_pids[$1]}" 2>/dev/null || true
  cat "$work/slow-$2.report" 2>/dev/null || echo "? (the slow clients failed: $(tail -c 300 "$work/slow-$2.log"))"
}
echo
echo "GET /health at 64 connections while $SLOW_CLIENTS clients send a byte every 4 s (median of $RUNS; worst latency of all runs)"
printf '%-16s %10s %14s %18s\n' server "req/s" "worst (ms)" "slow open (ended)"
ours=() floor=() ours_max=0 floor_max=0
slow_run "$trigger_port" ours
slow_run "$nginx_port" nginx
for _ in $(seq "$RUNS"); do
  read -r rate _ max < <(run_wrk 64 "http://127.0.0.1:$trigger_port/health")
  ours+=("$rate")
  ours_max=$(python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$ours_max" "$max")
  read -r rate _ max < <(run_wrk 64 "http://127.0.0.1:$nginx_port/health")
  floor+=("$rate")
  floor_max=$(python3 -c "import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))" "$floor_max" "$max")
done
ours_report=$(slow_end 0 ours)
nginx_report=$(slow_end 1 nginx)
o=$(median "${ours[@]}") f=$(median "${floor[@]}")
# Slow clients connected at the end, and how many the server had ended before (the trigger
# server answers 408 once a request has had 10 s; each is replaced by a new one).
printf '%-16s %10s %14s %18s\n' "trigger server" "$o" "$ours_max" "$(awk '{ print $1 " (" $2 ")" }' <<<"$ours_report")"
printf '%-16s %10s %14s %18s\n' "nginx (floor)" "$f" "$floor_max" "$(awk '{ print $1 " (" $2 ")" }' <<<"$nginx_report")"
echo "ratio (time): $(ratio "$f" "$o"); health answered within a second throughout: $(python3 -c "import sys; print('yes' if float(sys.argv[1]) < 1000 else 'no')" "$ours_max")"
