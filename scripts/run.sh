#!/usr/bin/env bash
# Installs what is needed, builds the program and runs its demo: the real window and update
# procedure over a simulated device family and a local firmware service. On a display the window
# opens; without one the demo runs headless and writes pictures of the window under build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
demo=build/release/quorvel-demo
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo"
fi
echo "No display here: running the demo headless (quorvel-demo --auto)."
echo
status=0
"$demo" --auto --screenshot build/demo/quorvel || status=$?
echo
echo "Pictures of the window before and after the update: build/demo/quorvel-before.png and build/demo/quorvel-after.png"
exit "$status"
