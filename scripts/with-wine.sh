#!/usr/bin/env bash
# Runs a command with Wine ready for the Windows build's programs: a fresh Wine prefix made
# quietly for this run (under build/wine/), a display (Xvfb, unless one is set), and one
# wineserver kept for the whole command, so that each program does not start its own. The
# prefix is removed afterwards.
#
#   scripts/with-wine.sh ctest --preset windows
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
export WINEDEBUG=-all
# No installer dialogs for Wine's .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$root/build/wine"
WINEPREFIX="$(mktemp -d "$root/build/wine/prefix-XXXXXX")"
export WINEPREFIX
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1
# Xvfb runs no window manager: without this Wine waits for one at every window it shows or hides.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
"$@"
