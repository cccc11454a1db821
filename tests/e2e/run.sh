#!/bin/sh
# Runs end-to-end suite files (default: all of them, one after the other) in a private D-Bus session with an
# unlocked gnome-keyring. Each suite starts its own Xvfb (a free display), its own ports and its own wavelark
# launches; the keyring daemon here gets its own folders, so ctest can run one suite per file side by side.
set -eu
cd "$(dirname "$0")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/run"
chmod 700 "$scratch/run"
HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" \
dbus-run-session -- sh -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec node --test --test-concurrency=1 --test-reporter=spec "$@"
' sh "${@:-tests/}"
