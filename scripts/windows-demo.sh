#!/usr/bin/env bash
# The Windows demo under Wine: quorvel-demo.exe (the Windows program with the simulated family
# inside it) against the demo rig's firmware service, which runs beside Wine as a Linux program
# on 127.0.0.1. Headless: prints the list before and after the update and writes pictures of the
# window to build/demo/windows-before.png and build/demo/windows-after.png. Exits with the demo's
# status: 0 exactly when something was pre-selected and every pre-selected device came back with
# the version it was offered; otherwise 1, with the devices named on stderr. With
# QUORVEL_DEMO_CORRUPT_IMAGE=VVVV:PPPP in the environment the service serves that model's image
# with one byte changed, which shows the failing run.
#
# The service comes from the Linux build named by QUORVEL_LINUX_PRESET (release by default; CI
# passes the ci build it has made already).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
linux_preset=${QUORVEL_LINUX_PRESET:-release}
cmake --preset "$linux_preset" >/dev/null
cmake --build --preset "$linux_preset" --target quorvel-demo-service
cmake --preset windows >/dev/null
cmake --build --preset windows --target quorvel-demo

mkdir -p build/demo
service_out=$(mktemp)
"build/$linux_preset/quorvel-demo-service" >"$service_out" &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; rm -f "$service_out"' EXIT
for _ in $(seq 100); do
  [ -s "$service_out" ] && break
  sleep 0.1
done
url=$(head -n 1 "$service_out")
echo "Firmware service: $url"

status=0
scripts/with-wine.sh /usr/lib/wine/wine64 build/windows/bin/quorvel-demo.exe --service "$url" --auto \
  --screenshot build/demo/windows || status=$?

# The demo writes BMP, which Windows makes without any library; PNG is smaller to keep.
for picture in build/demo/windows-before build/demo/windows-after; do
  [ -f "$picture.bmp" ] || continue
  python3 - "$picture.bmp" "$picture.png" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
assert bits == 24, "expected a 24-bit BMP"
stride = (width * 3 + 3) & ~3
rows = []
for y in range(abs(height)):
    row = data[offset + (abs(height) - 1 - y) * stride:][: width * 3] if height > 0 else data[offset + y * stride:][: width * 3]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = row[2::3], row[1::3], row[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
  rm -f "$picture.bmp"
done
echo "Pictures of the window: build/demo/windows-before.png and build/demo/windows-after.png"
exit "$status"
