#!/usr/bin/env bash
# Range requests per second on the overlay's media route against nginx serving the same file, both on
# loopback with the same number of threads/workers on the same two cores (bench/pinned.sh), measured with
# wrk, kept alive and with a new connection per request; then the publish-to-50th-page latency.
# Run by hand: bench/overlay_media.sh [seconds] [threads]. Installs wrk and nginx when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/pinned.sh
secs=${1:-10}
threads=${2:-2}
BUILD_DIR=build-release

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVELARK_BUILD_TESTS=OFF
fi
cmake --build "$BUILD_DIR" -j "${WAVELARK_JOBS:-2}" --target overlay_bench

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/media" "$work/nginx"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/media/5e0c7d1a-clip.mp4"
chmod -R a+rX "$work"

# The overlay server.
mkfifo "$work/in"
on_server_cpus "$BUILD_DIR/bench/overlay_bench" --serve "$work/media" "$threads" < "$work/in" > "$work/port" &
pids+=($!)
exec 9> "$work/in"
for _ in $(seq 100); do grep -q PORT "$work/port" 2>/dev/null && break; sleep 0.05; done
ours=$(awk '/PORT/ {print $2}' "$work/port")

# nginx with a plain static configuration: sendfile on, no logs.
# A port the kernel just handed out (the next one up may be taken by anything).
theirs=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  types { video/mp4 mp4; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$theirs;
    location /media/ { alias $work/media/; add_header Cache-Control no-cache; }
  }
}
CONF
on_server_cpus "$NGINX" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
sleep 1

rps() {  # url range [extra wrk arguments]
  on_client_cpus wrk -t "$threads" -c 32 -d "${secs}s" -H "Range: $2" "${@:3}" "$1" | awk '/Requests\/sec/ {print $2}'
}
check() {  # url
  curl -s -o /dev/null -w '%{http_code}' -H 'Range: bytes=0-65535' "$1"
}
url_ours="http://127.0.0.1:$ours/media/5e0c7d1a-clip.mp4"
url_theirs="http://127.0.0.1:$theirs/media/5e0c7d1a-clip.mp4"
[ "$(check "$url_ours")" = 206 ] || { echo "overlay server did not answer 206" >&2; exit 1; }
[ "$(check "$url_theirs")" = 206 ] || { echo "nginx did not answer 206" >&2; exit 1; }

echo "range requests per second, $threads threads/workers each, 32 connections, ${secs}s; $(pinning_note):"
row() {  # label range [extra wrk arguments]
  local a b la lb
  la=$(load_now)
  a=$(rps "$url_ours" "$2" "${@:3}")
  lb=$(load_now)
  b=$(rps "$url_theirs" "$2" "${@:3}")
  printf '  %-34s overlay %10s (load %5s)   nginx %10s (load %5s)   ratio %s\n' "$1" "$a" "$la" "$b" "$lb" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
}
for run in $(seq "$RUNS"); do
  echo " run $run"
  for range in "bytes=0-1023" "bytes=0-65535" "bytes=1048576-1049599" "bytes=0-"; do
    row "$range" "$range"
  done
  # Accepting and setting up a connection, not the answer, is what this row measures.
  row "bytes=0-1023, new connection each" "bytes=0-1023" -H "Connection: close"
done
exec 9>&-

echo "publish to the 50th page:"
"$BUILD_DIR/bench/overlay_bench" --benchmark_filter=PublishToFiftieth
