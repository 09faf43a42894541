#!/usr/bin/env bash
# Installs what is needed (clang), builds the libFuzzer harnesses and runs each for a while.
# Usage: scripts/fuzz.sh [seconds per harness, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh clang
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for harness in fuzz_report_descriptor fuzz_device_path fuzz_device_string fuzz_service_reply; do
  extra=()
  [ "$harness" = fuzz_device_path ] && extra=(-dict=tests/fuzz/device_path.dict)
  seeds=()
  if [ "$harness" = fuzz_report_descriptor ]; then
    # The unit tests' descriptor cases are the seeds, copied afresh into a folder of their own:
    # libFuzzer then reads the descriptors alone (not their .expected files) and writes what it
    # finds only to the corpus, the first folder.
    seeds=("build/fuzz/seeds/$harness")
    rm -rf "${seeds[0]}"
    mkdir -p "${seeds[0]}"
    cp tests/data/report-descriptors/*.bin "${seeds[0]}/"
  fi
  echo "== $harness ($seconds s)"
  mkdir -p "build/fuzz/corpus/$harness"
  "build/fuzz/tests/fuzz/$harness" "${extra[@]}" -max_total_time="$seconds" "build/fuzz/corpus/$harness" "${seeds[@]}"
done
