#!/usr/bin/env bash
# Builds the Debian package of the program with Debian's own tooling (debian/, dpkg-buildpackage,
# debhelper's cmake build system) from a clean Release build, and checks it with lintian, which
# fails the script on any error. The package lands in build/deb/: quorvel_<version>_<arch>.deb,
# with quorvel-dbgsym_<version>_<arch>.deb (the debug symbols) beside it.
#
# The vendor's build settings come from the environment; unset, the project's defaults hold:
#
#   QUORVEL_SERVICE_BASE_URL=https://firmware.example.com/scripts/firmware.php \
#   QUORVEL_BOOTLOADER_SIGNATURE=4A:5B:6C QUORVEL_REQUIRE_DIGEST=ON bash scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build-essential debhelper dpkg-dev lintian

version=$(sed -n 's/^project(Quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packaged=$(dpkg-parsechangelog -S Version)
if [ "$version" != "$packaged" ]; then
  echo "debian/changelog's latest entry is $packaged, the project's version $version: add an entry" >&2
  exit 1
fi

# A clean build: a fresh copy of the sources, without build/, in a folder of its own, since
# dpkg-buildpackage writes its results into the folder above the sources.
out=build/deb
rm -rf "$out"
src="$out/quorvel-$version"
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What git tracks or would track, as it stands in the working tree (files deleted there are left
  # out).
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done |
    tar -c --null -T - | tar -x -C "$src"
else
  tar -c --exclude=./build --exclude=./.git . | tar -x -C "$src"
fi

echo "== dpkg-buildpackage (service URL: ${QUORVEL_SERVICE_BASE_URL-the default}," \
     "bootloader signature: ${QUORVEL_BOOTLOADER_SIGNATURE-the default}," \
     "digest required: ${QUORVEL_REQUIRE_DIGEST-the default})"
(cd "$src" && dpkg-buildpackage --build=binary --no-sign -J"$(nproc)")

# What the build was configured with, read back from its CMake cache.
cache="$src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)/CMakeCache.txt"
echo "== the package's build settings"
grep -E '^QUORVEL_(SERVICE_BASE_URL|BOOTLOADER_SIGNATURE|REQUIRE_DIGEST):' "$cache"

debs=("$out"/*.deb)
echo "== lintian ${debs[*]}"
lintian --fail-on error --display-info "${debs[@]}"
echo "lintian: no errors"
ls "$out"/quorvel_"$version"_*.deb
