#!/usr/bin/env bash
# Reply times at Twitch's real limits against the fake Twitch, compared with a tmi.js bot on the same fake
# in the same run, and what reaches the channel in a burst and in a busy stream. Takes about six minutes.
#   bench/chat_pace.sh [--flood-seconds N]
# Builds bench/chat_pace_bench in build-release/ (as scripts/bench does) and installs tmi.js (a benchmark
# tool only: bench/tmi/package.json, not the application's) on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${WAVELARK_BENCH_BUILD_DIR:-build-release}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWAVELARK_BUILD_TESTS=OFF
fi
cmake --build "$BUILD_DIR" --target chat_pace_bench -j "${WAVELARK_JOBS:-$(nproc)}"
tmi=()
if command -v node >/dev/null && command -v npm >/dev/null; then
  [ -d bench/tmi/node_modules/tmi.js ] || (cd bench/tmi && npm install --no-audit --no-fund --silent)
  tmi=(--tmi "$PWD/bench/tmi")
else
  echo "chat_pace: node is missing; the tmi.js comparison is left out" >&2
fi
exec "$BUILD_DIR/bench/chat_pace_bench" "${tmi[@]}" "$@"
