#!/usr/bin/env bash
# Builds the Windows program and packs it with what it needs to run: quorvel.exe (stripped) and
# the MinGW-w64 runtime it links (libstdc++, libgcc_s_seh, libwinpthread), in one zip under
# build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target quorvel
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
name="quorvel-${version}-windows-x86_64"
stage="build/package/$name"
rm -rf "$stage" "build/package/$name.zip"
mkdir -p "$stage"
for file in quorvel.exe libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/$file" "build/windows/bin/$file"
done
# Nothing else is needed: the HID class driver, SetupAPI, WinHTTP and the common controls are
# part of Windows.
(cd build/package && zip -q -r -X "$name.zip" "$name")
echo "build/package/$name.zip"
