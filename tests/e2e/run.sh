#!/bin/sh
# Runs the end-to-end suites in a private D-Bus session with an unlocked gnome-keyring, one suite
# file after the other (each starts its own Xvfb and its own wavelark launches).
set -eu
cd "$(dirname "$0")"
exec dbus-run-session -- sh -c '
  echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec node --test --test-concurrency=1 --test-reporter=spec "$@"
' sh "${@:-tests/}"
