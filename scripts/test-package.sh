#!/usr/bin/env bash
# Tests the Debian package where it is meant to go: builds it with scripts/package.sh (with test
# values for the vendor's build settings), installs it with `apt-get install ./quorvel_*.deb`
# into a brand-new minimal Debian 12 root made by mmdebstrap, and checks there that
#   - the files lie where the system reads them (the programs on PATH, the desktop entry, the
#     metainfo, the icons, the manual pages, the udev rule in the folder of udev's own rules),
#   - the programs find every library they link, quorvel-cli runs, and it was built with the
#     vendor's settings and with the rule that is installed,
#   - desktop-file-validate and appstreamcli accept the installed files,
#   - the maintainer scripts call udevadm only where udev runs (not in a chroot, not without
#     udevd), and there reload the rules and replay the hidraw nodes' change events,
#   - removing the package removes every file it installed, and purging it leaves the root as it
#     was before the install.
# Needs root (mmdebstrap, chroot) and Debian's archive; takes about four minutes. The root lives
# under build/ and is deleted afterwards. Nothing is mounted in this mount namespace: the chroot
# needs no /proc, /sys or /dev of the host (mmdebstrap makes the device nodes apt needs), and the
# one step that needs /proc mounts its own in a namespace of its own.
#
#   bash scripts/test-package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "test-package.sh needs root: it makes a Debian root with mmdebstrap and runs apt-get in it" >&2
  exit 2
fi
scripts/install-deps.sh mmdebstrap

# Values the checks look for. Port 9 on the loopback refuses at once, so diagnose does not wait.
service_url=https://127.0.0.1:9/scripts/firmware.php
signature=4A:5B:6C
QUORVEL_SERVICE_BASE_URL=$service_url QUORVEL_BOOTLOADER_SIGNATURE=$signature bash scripts/package.sh
version=$(dpkg-parsechangelog -S Version)
debs=(build/deb/quorvel_"$version"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "scripts/package.sh made no $deb" >&2; exit 1; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

work=$(mktemp -d "$PWD/build/package-test.XXXXXX")
root=$work/root
cleanup() {
  # Nothing should be mounted below the root; if something is, deleting would reach through it.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "something is mounted below $work: left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# A command in the root, with a clean environment.
in_root() {
  chroot "$root" /usr/bin/env -i PATH="$path" HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# apt-get in the root, quietly; dpkg gets no pseudo-terminal there (no /dev/pts).
apt_root() { in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; return 1; }; }
# Every path in the root but those of the package manager's own records, caches and logs, and
# the runtime folders.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/lib/apt -o -path ./var/cache/apt -o -path ./var/lib/dpkg -o -path ./var/log \
    -o -path ./var/cache/debconf \) -prune -o -print | LC_ALL=C sort)
}

echo "== a minimal Debian 12 root (mmdebstrap) in $root"
# The archive this machine uses (with its updates and security suites), else Debian's own.
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=http://deb.debian.org/debian
mmdebstrap --variant=apt --quiet bookworm "$root" "$sources" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -30 "$work/mmdebstrap.log" >&2; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"

echo "== the validators, udev, and what the package depends on"
# udev's own package shows which folder udev reads its rules from; its postinst sees the chroot
# and starts nothing.
apt_root update
apt_root install --no-install-recommends desktop-file-utils appstream udev
# The dependencies first, so that the snapshot below holds everything but the package itself and
# the purge can be held to it; apt resolves them from the package's own Depends field.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
apt_root satisfy "$depends"
# A udevadm ahead of the real one on PATH that only writes down how it was called, so that the
# maintainer scripts can be watched without any udev being touched.
cat >"$root/usr/local/sbin/udevadm" <<'EOF'
#!/bin/sh
echo "$*" >>/tmp/udevadm.log
EOF
chmod 755 "$root/usr/local/sbin/udevadm"
snapshot >"$work/before"

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
apt_root install "./tmp/$(basename "$deb")" || exit 1
in_root dpkg -L quorvel >"$work/files"

echo "== where the system reads the files"
for program in quorvel quorvel-cli; do
  found=$(in_root sh -c "command -v $program" || true)
  [ "$found" = "/usr/bin/$program" ] && pass "$program is /usr/bin/$program on PATH" || fail "$program on PATH is '$found'"
done
id=org.quorvel.Quorvel
for file in /usr/share/applications/$id.desktop /usr/share/metainfo/$id.metainfo.xml; do
  [ -f "$root$file" ] && pass "$file" || fail "$file is missing"
done
icon=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$id.desktop" 2>/dev/null || true)
sizes_found=0
for size in 16 24 32 48 64 128 256; do
  file=/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  if [ -n "$icon" ] && [ -f "$root$file" ]; then
    sizes_found=$((sizes_found + 1))
  else
    fail "the desktop entry's icon '$icon' is not at $file"
  fi
done
[ "$sizes_found" -eq 7 ] && pass "the desktop entry's icon '$icon' in each of the 7 sizes of the hicolor theme"
for page in quorvel quorvel-cli; do
  file=/usr/share/man/man1/$page.1.gz
  if zcat "$root$file" 2>/dev/null | grep -q "^\.TH \"\?${page^^}\"\? \"\?1"; then
    pass "$file"
  else
    fail "$file is missing or is no manual page of section 1"
  fi
done
rule=/usr/lib/udev/rules.d/70-quorvel.rules
[ -f "$root$rule" ] && pass "$rule" || fail "$rule is missing"
# udev reads the rules of packages from the folder its own package puts its rules in.
udev_rule=$(in_root dpkg -L udev | grep -m1 '/rules\.d/50-udev-default\.rules$' || true)
if [ -n "$udev_rule" ] && [ "$root$(dirname "$udev_rule")" -ef "$root$(dirname "$rule")" ]; then
  pass "the rule lies beside udev's own $udev_rule"
else
  fail "the rule does not lie in the folder of udev's own rules ($udev_rule)"
fi

echo "== the programs"
for program in quorvel quorvel-cli; do
  missing=$(in_root ldd /usr/bin/$program | grep 'not found' || true)
  [ -z "$missing" ] && pass "every library of $program is installed" || fail "$program lacks libraries: $missing"
done
first=$(in_root quorvel-cli --version | head -n 1 || true)
[ "$first" = "quorvel-cli $version" ] && pass "quorvel-cli --version: $first" || fail "quorvel-cli --version says '$first'"
if in_root quorvel-cli diagnose --udev-rule | cmp -s - "$root$rule"; then
  pass "the installed rule is the one quorvel-cli was built with"
else
  fail "the installed rule differs from quorvel-cli diagnose --udev-rule"
fi
# No devices and no service here: diagnose reports problems (status 1) and names the service.
diagnosis=$(in_root quorvel-cli diagnose || true)
grep -qxF "Firmware service: $service_url" <<<"$diagnosis" && pass "built with the vendor's service URL" ||
  fail "quorvel-cli diagnose names another service: $(grep 'Firmware service' <<<"$diagnosis")"
cache=$(echo build/deb/quorvel-"$version"/obj-*/CMakeCache.txt)
grep -qxF "QUORVEL_BOOTLOADER_SIGNATURE:STRING=$signature" "$cache" && pass "built with the vendor's bootloader signature" ||
  fail "the package was not configured with the bootloader signature $signature"

echo "== the validators on the installed files"
# As the install check of the build does: errors and warnings fail, pedantic hints do not.
validate() {
  local out rc=0
  out=$(in_root "$@" 2>&1) || rc=$?
  if [ "$rc" -ne 0 ] || grep -qE '(^|[ ])(error|warning)[: ]|^E: |^W: ' <<<"$out"; then
    fail "$* rejects the installed files:"$'\n'"$out"
  else
    pass "$*"
  fi
}
validate desktop-file-validate /usr/share/applications/$id.desktop
validate appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml
validate appstreamcli validate-tree --no-net /

echo "== the maintainer scripts and udev"
# Each case runs a maintainer script and compares the udevadm calls it made with those expected.
# "chroot" runs it as apt did above; "container" runs it where / is the root of process 1, as in
# a container or on a booted system. udevd's control socket tells whether udevd runs.
udev_case() {
  local where=$1 socket=$2 script=$3 action=$4 expected=$5 calls
  rm -f "$root/tmp/udevadm.log" "$root/run/udev/control"
  if [ "$socket" = socket ]; then
    mkdir -p "$root/run/udev"
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$root/run/udev/control"
  fi
  local command=(/usr/bin/env -i PATH="$path" "/var/lib/dpkg/info/quorvel.$script" "$action")
  if [ "$where" = chroot ]; then
    chroot "$root" "${command[@]}"
  else
    # A PID and mount namespace of its own, with its own /proc, gone when the script ends.
    unshare --fork --pid --mount-proc --root="$root" "${command[@]}"
  fi
  calls=$(cat "$root/tmp/udevadm.log" 2>/dev/null | paste -sd ';' || true)
  rm -f "$root/tmp/udevadm.log" "$root/run/udev/control"
  [ "$calls" = "$expected" ] && pass "$script $action, $where, $socket: udevadm '${calls}'" ||
    fail "$script $action, $where, $socket: udevadm was called '$calls', expected '$expected'"
}
[ ! -s "$root/tmp/udevadm.log" ] && pass "apt-get install in the chroot called no udevadm" ||
  fail "apt-get install in the chroot called udevadm: $(cat "$root/tmp/udevadm.log")"
reload_and_trigger="control --reload;trigger --subsystem-match=hidraw --action=change"
udev_case chroot no-socket postinst configure ""
udev_case chroot socket postinst configure ""
udev_case container no-socket postinst configure ""
udev_case container socket postinst configure "$reload_and_trigger"
udev_case container no-socket postrm remove ""
udev_case container socket postrm remove "control --reload"

echo "== apt-get remove quorvel, then apt-get purge quorvel"
apt_root remove quorvel
left=0
while IFS= read -r file; do
  if [ -e "$root$file" ] && [ ! -d "$root$file" ]; then
    fail "left after removal: $file"
    left=1
  fi
done <"$work/files"
[ "$left" -eq 0 ] && pass "removal removed each of the $(wc -l <"$work/files") paths the package listed"
apt_root purge quorvel
status=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' quorvel 2>/dev/null || true)
[ -z "$status" ] && pass "dpkg knows no quorvel after the purge" || fail "after the purge dpkg says '$status'"
snapshot >"$work/after"
if diff "$work/before" "$work/after" >"$work/diff"; then
  pass "after the purge the root is as it was before the install"
else
  fail "the purge left the root other than before the install (> left behind, < gone):"$'\n'"$(head -40 "$work/diff")"
fi

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "The package installs, works and is removed cleanly in a fresh Debian 12 root."
