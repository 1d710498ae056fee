#!/usr/bin/env bash
# Sets up, builds and starts the client with its built-in defaults.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
"$root/scripts/setup.sh" "$build"
exe="$build/app/quelin"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe"
fi
echo "No display found: starting Quelin under Xvfb (virtual screen :99)."
echo "To see it, run it from a desktop session instead, or capture the screen with: DISPLAY=:99 import -window root shot.png"
exec xvfb-run -n 99 -s '-screen 0 1024x768x24' "$exe"
