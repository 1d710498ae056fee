#!/bin/sh
# Runs the given command in a private D-Bus session with a fresh HOME whose login keyring is
# created and unlocked by gnome-keyring's Secret Service, so that tests use a real credential store
# and never the desktop's own. QUELIN_TEST_SECRET_SERVICE tells the tests that the store is theirs.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/quelin-keyring-XXXXXX")
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 0700 "$home/runtime"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u GNOME_KEYRING_CONTROL HOME="$home" \
  XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" QUELIN_TEST_SECRET_SERVICE=1 \
  dbus-run-session -- sh -c '
    printf %s test-keyring-password |
      gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    exec "$@"' sh "$@" || status=$?
exit "$status"
