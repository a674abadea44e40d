#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it (under Xvfb when there is no display).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" talvoren
app="${BUILD_DIR:-$here/build}/talvoren"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$app"
fi
exec "$app"
