#!/usr/bin/env bash
# Requests per second on the trigger server's "/health" with wrk at 1, 16 and 64 connections,
# beside nginx answering the same 15-byte body on this machine (the floor), and their ratio.
# Both close the connection after each answer, as the trigger server always does.
# BENCH_SECONDS sets the length of each run (default 5).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-$PWD/build}
SECONDS_EACH=${BENCH_SECONDS:-5}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "trigger bench: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
cli_pid="" nginx_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  [[ -n $cli_pid ]] && { kill "$cli_pid" 2>/dev/null || true; wait "$cli_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The trigger server inside the command-line driver, started through its command.
mkfifo "$work/in"
mkdir -p "$work/home"
HOME="$work/home" "$BUILD/tarvolen-cli" serve <"$work/in" >"$work/out" 2>"$work/err" &
cli_pid=$!
exec 3>"$work/in"
echo '{"id":1,"cmd":"start_trigger_server","args":{"port":0}}' >&3
for _ in $(seq 100); do grep -q '"id":1' "$work/out" 2>/dev/null && break; sleep 0.05; done
trigger_port=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["ok"])' "$work/out")

# nginx with the same answer.
nginx_port=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes auto;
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
  }
}
CONF
"$NGINX" -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/health" >/dev/null && break; sleep 0.05; done

body=$(curl -s "http://127.0.0.1:$trigger_port/health")
[[ $body == '{"status":"ok"}' && $(curl -s "http://127.0.0.1:$nginx_port/health") == "$body" ]] ||
  { echo "trigger bench: the two servers do not answer the same body"; exit 1; }

rps() { # connections url
  local threads=$(( $1 < 4 ? $1 : 4 ))
  wrk -t "$threads" -c "$1" -d "${SECONDS_EACH}s" "$2" | awk '/^Requests\/sec:/ { printf "%d", $2 }'
}

echo "trigger server: requests per second on /health (wrk, ${SECONDS_EACH} s each, one request per connection)"
printf '%-12s %14s %14s %8s\n' connections "trigger server" "nginx (floor)" ratio
for c in 1 16 64; do
  ours=$(rps "$c" "http://127.0.0.1:$trigger_port/health")
  floor=$(rps "$c" "http://127.0.0.1:$nginx_port/health")
  ratio=$(python3 -c "import sys; print(f'{int(sys.argv[1]) / max(int(sys.argv[2]), 1):.2f}')" "$ours" "$floor")
  printf '%-12s %14s %14s %8s\n' "$c" "$ours" "$floor" "$ratio"
done
