#!/usr/bin/env bash
# Installs what is needed (clang), builds the libFuzzer harnesses (the fuzz preset: the whole
# build instrumented, with AddressSanitizer and UndefinedBehaviorSanitizer) and runs each from
# its seed corpus under tests/data for SECONDS, two at a time (the machine's two cores). Fails
# when any harness finds anything: a crash, a sanitizer report or a broken invariant, whose input
# libFuzzer keeps as build/fuzz/findings/<harness>/crash-*. The corpus grows in
# build/fuzz/corpus/<harness> from run to run; each run's log is build/fuzz/logs/<harness>.log,
# and its last line says how many inputs it ran.
# Usage: scripts/fuzz.sh [SECONDS per harness, default 60] [harness...]
# FUZZ_RUNS=N stops each harness after N inputs too, whichever comes first:
#   FUZZ_RUNS=10000000 bash scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${FUZZ_RUNS:--1}
shift || true
scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 2

# harness, its seed folder under tests/data, the seeds' suffix (empty: every file), its dictionary
harnesses=(
  "report_descriptor report-descriptors .bin"
  "device_path device-paths"
  "device_string device-strings"
  "service_reply replies"
  "fetch_url fetch-urls"
  "device_change device-changes"
)
wanted=("$@")

run() {
  local harness=$1 seeds=$2 suffix=${3:-}
  local seedDir=build/fuzz/seeds/$harness corpus=build/fuzz/corpus/$harness findings=build/fuzz/findings/$harness
  # The seeds are copied afresh into a folder of their own: libFuzzer then reads the inputs alone
  # (not the descriptors' .expected files) and writes what it finds only to the corpus.
  rm -rf "$seedDir"
  mkdir -p "$seedDir" "$corpus" "$findings" build/fuzz/logs
  cp tests/data/"$seeds"/*"$suffix" "$seedDir"/
  local extra=()
  case $harness in device_path|device_change) extra=(-dict=tests/fuzz/device_path.dict) ;; esac
  "build/fuzz/tests/fuzz/fuzz_$harness" "${extra[@]}" -max_total_time="$seconds" -runs="$runs" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seedDir" >"build/fuzz/logs/$harness.log" 2>&1
}

failed=()
pids=()
names=()
finish() {
  local i=$1
  if wait "${pids[$i]}"; then
    echo "== ${names[$i]}: $(grep -E '^stat::number_of_executed_units' "build/fuzz/logs/${names[$i]}.log" | awk '{print $2}') inputs, no finding"
  else
    echo "== ${names[$i]}: FINDING (build/fuzz/logs/${names[$i]}.log, build/fuzz/findings/${names[$i]}/)"
    tail -n 40 "build/fuzz/logs/${names[$i]}.log"
    failed+=("${names[$i]}")
  fi
}
for entry in "${harnesses[@]}"; do
  read -r harness seeds suffix <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " =~ " $harness " ]]; then continue; fi
  echo "== $harness: $seconds s from tests/data/$seeds"
  run "$harness" "$seeds" "${suffix:-}" &
  pids+=($!)
  names+=("$harness")
  # Two at a time: wait for the older of the two before starting a third.
  if [ ${#pids[@]} -ge 2 ] && [ $(( ${#pids[@]} % 2 )) -eq 0 ]; then
    finish $(( ${#pids[@]} - 2 ))
    finish $(( ${#pids[@]} - 1 ))
  fi
done
if [ $(( ${#pids[@]} % 2 )) -eq 1 ]; then finish $(( ${#pids[@]} - 1 )); fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found something in: ${failed[*]}"
  exit 1
fi
