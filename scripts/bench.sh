#!/usr/bin/env bash
# Installs what is needed, builds the benchmarks optimised and prints the table of the figures a
# user waits on, each beside its floor (bench/floors/): the transfer overhead per chunk on Qt's
# offscreen platform and on a real X server (Xvfb), the scan, the memory an update takes, the
# start-up and the CPU cost of an idle wait. It takes about a minute and a half, most of it the
# 60-second idle wait; --no-idle leaves that out. Nothing fails on time; the run fails when an
# idle wait did not last its 60 s (up to 66 s), as on a busy machine, where the program's 6000
# ticks of 10 ms stretch: its figure would not be the one its row names.
#
#   bash scripts/bench.sh [--no-idle]
#   bash scripts/bench.sh --micro [Google Benchmark options]   # the parsers and the per-chunk path
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench
if [ "${1:-}" = "--micro" ]; then
  shift
  exec build/bench/bench/quorvel_bench "$@"
fi
# Qt wants a private runtime folder; root in a plain session has none.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/quorvel-bench "$@"
