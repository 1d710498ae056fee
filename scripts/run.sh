#!/usr/bin/env bash
# Sets up, builds and starts the client with its built-in defaults.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"
exe="$build/app/quelin"
# Qt Widgets needs an X display (a Wayland desktop provides one through Xwayland).
if [ -n "${DISPLAY:-}" ]; then
  exec "$exe"
fi
echo "No display found: starting Quelin on a virtual screen (Xvfb). Stop it with Ctrl+C."
# -a takes a free display number; the client says which one it got.
exec xvfb-run -a -s '-screen 0 1024x768x24' sh -c '
  echo "Quelin runs on display $DISPLAY. To see it, start this script from a desktop session, or"
  echo "take a picture from another shell with:"
  echo "  DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root quelin.png"
  exec "$0"' "$exe"
