#!/usr/bin/env bash
# Load test of the control API on loopback, run by hand: requests per second on /api/v1/status with the
# right token, then the same load with a wrong token, where every single answer must be 401.
#
#   bench/control_api_load.sh [seconds per run (10)] [connections (64)] [wrk threads (4)]
#
# Then the status route beside nginx answering the same body from its configuration, with kept-alive
# connections and with a new connection per request: both servers on the same two cores, wrk on two
# others, each comparison run three times with the machine's load beside each figure (bench/pinned.sh).
#
# Builds the API host program optimised (build-load/), installs wrk and nginx when they are missing, and
# ends every process it started. Exits non-zero when a wrong-token request got anything but 401.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/pinned.sh
duration=${1:-10}
connections=${2:-64}
threads=${3:-4}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

BUILD_DIR=build-load
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVELARK_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -j "${WAVELARK_JOBS:-2}" --target control_api_host

work=$(mktemp -d)
chmod 755 "$work"
host_pid=""
nginx_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "$host_pid" "$nginx_pid"; do
    [ -n "$p" ] || continue
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The host serves until its standard input closes: keep a fifo open for it.
mkfifo "$work/in"
on_server_cpus "$BUILD_DIR/tests/control/control_api_host" --quiet <"$work/in" >"$work/hello" &
host_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do
  [ -s "$work/hello" ] && break
  sleep 0.1
done
port=$(grep -o '"port":[0-9]*' "$work/hello" | cut -d: -f2)
token=$(grep -o '"token":"[^"]*"' "$work/hello" | cut -d'"' -f4)
[ -n "$port" ] && [ -n "$token" ] || { echo "control API host did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/api/v1/status"

# Counts every answer by status across wrk's threads.
cat >"$work/count.lua" <<'EOF'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) answers = 0; not_401 = 0; not_200 = 0 end
function response(status, headers, body)
  answers = answers + 1
  if status ~= 401 then not_401 = not_401 + 1 end
  if status ~= 200 then not_200 = not_200 + 1 end
end
function done(summary, latency, requests)
  local a, n401, n200 = 0, 0, 0
  for _, t in ipairs(threads) do
    a = a + t:get("answers"); n401 = n401 + t:get("not_401"); n200 = n200 + t:get("not_200")
  end
  local e = summary.errors
  io.write(string.format("answers: %d  not 200: %d  not 401: %d  socket errors: %d\n", a, n200, n401,
    e.connect + e.read + e.write + e.timeout))
end
EOF

echo "== right token: GET /api/v1/status, ${duration}s, $connections connections, $threads threads"
on_client_cpus wrk -t"$threads" -c"$connections" -d"${duration}s" --latency -s "$work/count.lua" \
  -H "x-wavelark-token: $token" "$url" | tee "$work/right"

echo
echo "== wrong token: the same load, every answer must be 401"
on_client_cpus wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$work/count.lua" \
  -H "x-wavelark-token: not-the-token" "$url" | tee "$work/wrong"

rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/right")
right_not_200=$(awk '/^answers:/ {print $5}' "$work/right")
wrong_answers=$(awk '/^answers:/ {print $2}' "$work/wrong")
wrong_not_401=$(awk '/^answers:/ {print $8}' "$work/wrong")
# nginx answering the same status body from its configuration, two workers on the app's two cores.
body=$(curl -s -H "x-wavelark-token: $token" "$url")
# A port the kernel just handed out (the next one up may be taken by anything).
theirs=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    location = /api/v1/status { default_type application/json; return 200 '$body'; }
  }
}
CONF
on_server_cpus "$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$theirs/api/v1/status" && break; sleep 0.1; done
curl -s -o /dev/null "http://127.0.0.1:$theirs/api/v1/status" || { echo "nginx did not start" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
side() {  # url [extra wrk arguments]
  on_client_cpus wrk -t2 -c"$connections" -d"${duration}s" -H "x-wavelark-token: $token" "${@:2}" "$1" |
    awk '/^Requests\/sec:/ {print $2}'
}
echo
echo "== beside nginx: GET /api/v1/status, ${duration}s, $connections connections, 2 wrk threads; $(pinning_note)"
for run in $(seq "$RUNS"); do
  for mode in keep-alive close; do
    extra=()
    [ "$mode" = close ] && extra=(-H "Connection: close")
    la=$(load_now)
    a=$(side "$url" "${extra[@]}")
    lb=$(load_now)
    b=$(side "http://127.0.0.1:$theirs/api/v1/status" "${extra[@]}")
    printf '  run %s %-12s control API %10s (load %5s)   nginx %10s (load %5s)   ratio %s\n' "$run" "$mode" "$a" \
      "$la" "$b" "$lb" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
  done
done

echo
echo "status route with the token: $rps requests/s (answers other than 200: $right_not_200)"
echo "wrong token: $wrong_answers answers, $wrong_not_401 of them not 401"
[ "$wrong_not_401" = 0 ] && [ "$right_not_200" = 0 ] && [ "${wrong_answers:-0}" -gt 0 ]
