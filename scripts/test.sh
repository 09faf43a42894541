#!/usr/bin/env bash
# Installs what is needed, builds every test and runs them: once in the CI build (warnings are
# errors), once under AddressSanitizer and UndefinedBehaviorSanitizer, and once as the Windows
# program, cross-built with MinGW-w64 and run under Wine; runs every libFuzzer target for
# 60 s under AddressSanitizer and UndefinedBehaviorSanitizer (clang), failing on any finding; and
# builds the Debian package and runs lintian on it, failing on any error.
set -euo pipefail
cd "$(dirname "$0")/.."
# clang and its sanitizer and libFuzzer runtimes for the fuzzing below.
scripts/install-deps.sh clang libclang-rt-14-dev
jobs=$(nproc)
for preset in ci asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done
echo "== fuzz: every libFuzzer target for 60 s, two at a time"
scripts/fuzz.sh 60
echo "== windows: configure and build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "== windows: tests under Wine"
scripts/with-wine.sh ctest --preset windows -j "$jobs"
echo "== windows: the demo under Wine, against the demo rig's service beside it"
QUORVEL_LINUX_PRESET=ci scripts/windows-demo.sh
echo "== package: the Debian package, and lintian on it"
scripts/package.sh
