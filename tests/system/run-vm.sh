#!/usr/bin/env bash
# Runs a test on a real kernel: boots Debian's own kernel under QEMU (TCG) with an initramfs made
# here, and runs VM_SCRIPT inside the VM, in a chroot of a read-only 9p view of this host's root
# (with a tmpfs overlay on top), so that programs built on this host run there as they are. The
# VM's USB devices are emulated on dummy_hcd's UDC_COUNT device controllers by configfs gadgets.
#
#   run-vm.sh WORK_DIR CACHE_DIR UDC_COUNT TIMEOUT_SECONDS VM_SCRIPT [NAME=VALUE ...]
#
# VM_SCRIPT runs as root under /bin/sh with each NAME=VALUE exported, and with RESULTS_DIR, a
# folder of WORK_DIR that the VM writes through to this host, and UDEV_ROOT, where udevd was
# unpacked (empty when it cannot be had; vm-lib.sh starts and stops it). Its exit status is
# this script's: 0 passed, 77 skipped (vm-lib.sh's skip, which leaves why in RESULTS_DIR),
# anything else failed. The VM's console log is kept as WORK_DIR/console.log. No QEMU process
# outlives this script, however it ends.
#
# Where a prerequisite is missing (a program below, the kernel or the udev package, or the VM
# script's own needs), the test is skipped (77) on a developer's machine. With
# QUORVEL_REQUIRE_SYSTEM_TESTS=1 in the environment, which CI sets (.ci/run), it fails instead,
# naming what is missing: CI must not pass on system tests that did not run.
#
# Needs the Debian packages qemu-system-x86, busybox-static, kmod and cpio, and apt's package
# lists to fetch the kernel package that linux-image-amd64 depends on and the udev package. Both
# are downloaded once with `apt-get download` into CACHE_DIR and unpacked there, never installed.
set -uo pipefail

readonly kSkip=77
# What the VM loads, with whatever these need: the dummy host and device controllers, configfs
# gadgets with FunctionFS functions, the HID stack, and 9p over virtio with an overlay on top.
readonly kModules=(dummy_hcd libcomposite usb_f_fs hid hid-generic usbhid virtio_pci 9pnet_virtio 9p overlay)

fail() { echo "FAIL: $*"; exit 1; }
required() { [ "${QUORVEL_REQUIRE_SYSTEM_TESTS:-}" = 1 ]; }
kRequiredNote="QUORVEL_REQUIRE_SYSTEM_TESTS=1: a system test that cannot run is a failure"
skip() {
    required && fail "$* ($kRequiredNote)"
    echo "SKIP: $*"
    exit $kSkip
}
note() { echo "== $*"; }

if [ $# -lt 5 ]; then
    echo "usage: $0 WORK_DIR CACHE_DIR UDC_COUNT TIMEOUT_SECONDS VM_SCRIPT [NAME=VALUE ...]" >&2
    exit 2
fi
work=$1 cache=$2 udc_count=$3 vm_timeout=$4 vm_script=$5
shift 5
[ -r "$vm_script" ] || fail "no VM script $vm_script"
case "$udc_count$vm_timeout" in *[!0-9]*) fail "UDC_COUNT and TIMEOUT_SECONDS are numbers";; esac

for need in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static modinfo:kmod cpio:cpio \
            apt-get:apt dpkg-deb:dpkg timeout:coreutils setpriv:util-linux; do
    command -v "${need%%:*}" >/dev/null || skip "no ${need%%:*} here (Debian package ${need#*:})"
done
busybox=$(command -v busybox)
# The initramfs holds no libraries.
if ldd "$busybox" >/dev/null 2>&1; then skip "$busybox is linked dynamically (Debian package busybox-static)"; fi

mkdir -p "$work" "$cache/debs" || fail "cannot create $work or $cache"
# The VM sees this host's files at their real paths only: no symbolic links on the way (a build
# folder's cache may be a link to another's).
work=$(realpath "$work") cache=$(realpath "$cache")
case "$work$cache" in *,*) fail "QEMU's -virtfs cannot take a path with a comma: $work";; esac

# fetch_deb PACKAGE: prints the path of PACKAGE's .deb in the cache, downloading it first if it
# is not there.
fetch_deb() {
    local package=$1 deb
    deb=$(ls "$cache/debs/${package}_"*.deb 2>/dev/null | head -1)
    if [ -z "$deb" ]; then
        (cd "$cache/debs" && apt-get download "$package") >"$cache/debs/$package.log" 2>&1 || return 1
        deb=$(ls "$cache/debs/${package}_"*.deb 2>/dev/null | head -1)
    fi
    [ -n "$deb" ] && echo "$deb"
}

# ---- the kernel: the image and the modules the VM loads, in an order that loads ----
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null |
                 sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1)
# Without package lists, a kernel unpacked by an earlier run still serves.
[ -n "$kernel_package" ] || kernel_package=$(ls "$cache/kernel" 2>/dev/null | head -1)
[ -n "$kernel_package" ] || skip "cannot tell linux-image-amd64's kernel package (no apt package lists?)"
kernel=$cache/kernel/$kernel_package

# Unpacks the kernel package into a scratch folder and keeps the image, the modules of kModules
# with their dependencies, and their load order.
unpack_kernel() {
    local deb scratch modules_dir name path dep
    deb=$(fetch_deb "$kernel_package") ||
        skip "cannot download $kernel_package: $(tail -1 "$cache/debs/$kernel_package.log" 2>/dev/null)"
    scratch=$cache/kernel-unpacked.$$
    # Kernels of earlier Debian releases are of no more use.
    find "$cache/debs" -maxdepth 1 -name 'linux-image-*' ! -name "${kernel_package}[._]*" -delete
    rm -rf "$scratch" "$cache/kernel" && mkdir -p "$scratch" "$kernel/modules" || fail "cannot create $kernel"
    note "unpacking $(basename "$deb")"
    dpkg-deb -x "$deb" "$scratch" || fail "cannot unpack $deb"
    cp "$scratch"/boot/vmlinuz-* "$kernel/vmlinuz" || fail "no kernel image in $deb"
    modules_dir=$(ls -d "$scratch"/lib/modules/* | head -1)

    declare -A ko builtin seen
    while read -r path; do name=$(basename "$path" .ko); ko[${name//-/_}]=$path; done \
        < <(find "$modules_dir/kernel" -name '*.ko')
    while read -r path; do name=$(basename "$path" .ko); builtin[${name//-/_}]=1; done < "$modules_dir/modules.builtin"
    local order=()
    add_module() {
        local module=${1//-/_}
        [ -n "${seen[$module]:-}" ] && return 0
        seen[$module]=1
        if [ -z "${ko[$module]:-}" ]; then
            [ -n "${builtin[$module]:-}" ] && return 0
            echo "module $1 is neither built in nor in $deb" >&2
            return 1
        fi
        for dep in $(modinfo -F depends "${ko[$module]}" | tr ',' ' '); do add_module "$dep" || return 1; done
        order+=("$module")
        cp "${ko[$module]}" "$kernel/modules/$module.ko"
    }
    for name in "${kModules[@]}"; do add_module "$name" || fail "cannot gather the VM's modules"; done
    printf '%s\n' "${order[@]}" > "$kernel/modules.list"
    echo "${kModules[*]}" > "$kernel/wanted"
    rm -rf "$scratch"
}
[ "$(cat "$kernel/wanted" 2>/dev/null)" = "${kModules[*]}" ] || unpack_kernel
note "kernel $kernel_package; modules: $(tr '\n' ' ' < "$kernel/modules.list")"

# ---- udev: unpacked, never installed ----
udev_root=
if udev_deb=$(fetch_deb udev); then
    udev_root=$cache/udev-root
    if [ "$(cat "$udev_root/unpacked-from" 2>/dev/null)" != "$udev_deb" ]; then
        rm -rf "$udev_root" && dpkg-deb -x "$udev_deb" "$udev_root" || fail "cannot unpack $udev_deb"
        # This host has a merged /usr, so /bin, /sbin and /lib of the overlay are symlinks into
        # /usr, which a copy of the package's own /bin, /sbin and /lib would fail to replace.
        for d in bin sbin lib; do
            if [ -d "$udev_root/$d" ] && [ ! -L "$udev_root/$d" ] && [ -L "/$d" ]; then
                mkdir -p "$udev_root/usr/$d" && cp -a "$udev_root/$d/." "$udev_root/usr/$d/" && rm -rf "${udev_root:?}/$d"
            fi
        done
        echo "$udev_deb" > "$udev_root/unpacked-from"
    fi
    missing=$(ldd "$udev_root/usr/bin/udevadm" 2>&1 | grep 'not found')
    [ -z "$missing" ] || { note "udevadm cannot run on this host's libraries: $missing"; udev_root=; }
else
    note "the udev package cannot be downloaded: $(tail -1 "$cache/debs/udev.log" 2>/dev/null)"
fi
# Without udevd, half of the cases cannot run: the VM script runs the others and ends as skipped.
[ -n "$udev_root" ] || ! required || fail "udevd cannot run in the VM: no usable udev package ($kRequiredNote)"

# ---- the initramfs ----
results=$work/results
initrd=$work/initrd
rm -rf "$results" "$initrd" && mkdir -p "$results" "$initrd/bin" "$initrd/lib/modules" || fail "cannot create $work"
cp "$busybox" "$initrd/bin/busybox"
cp "$kernel"/modules/*.ko "$initrd/lib/modules/"
cp "$kernel/modules.list" "$initrd/modules.list"
cp "$(dirname "$0")/vm-init.sh" "$initrd/init" && chmod 755 "$initrd/init"
quote() { local q="'\\''"; printf "'%s'" "${1//\'/$q}"; }
{
    echo "VM_SCRIPT=$(quote "$(realpath "$vm_script")")"
    echo "DUMMY_HCD_PARAMETERS=$(quote "num=$udc_count")"
    echo "export RESULTS_DIR=$(quote "$results")"
    echo "export UDEV_ROOT=$(quote "$udev_root")"
    for assignment in "$@"; do
        name=${assignment%%=*}
        [[ "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "not NAME=VALUE: $assignment"
        echo "export $name=$(quote "${assignment#*=}")"
    done
    for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
        [ -n "${!variable:-}" ] && echo "export $variable=$(quote "${!variable}")"
    done
} > "$initrd/vm.conf"
(cd "$initrd" && find . | cpio -o -H newc --quiet) > "$work/initrd.cpio" || fail "cannot pack the initramfs"

# ---- the VM ----
bios=()
# qboot starts a -kernel boot in a fraction of SeaBIOS's time.
[ -f /usr/share/qemu/qboot.rom ] && bios=(-bios /usr/share/qemu/qboot.rom)
qemu=(qemu-system-x86_64 -accel tcg -smp 2 -m 2048 -nodefaults -display none -serial stdio -no-reboot "${bios[@]}"
      -kernel "$kernel/vmlinuz" -initrd "$work/initrd.cpio"
      -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init"
      -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap
      -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap")
note "booting: ${qemu[*]}"
console=$work/console.log
# QEMU dies with its parent (timeout), and timeout with this script, even when this script is
# killed outright; the trap covers the ordinary ends.
setpriv --pdeathsig KILL -- timeout --kill-after=10 "$vm_timeout" setpriv --pdeathsig KILL -- "${qemu[@]}" \
    < /dev/null > "$console" 2>&1 &
vm=$!
trap 'kill -KILL $vm 2>/dev/null; wait $vm 2>/dev/null' EXIT
trap 'exit 130' INT TERM
tail -n +1 -f --pid=$vm "$console" 2>/dev/null &
follower=$!
wait $vm
qemu_status=$?
wait $follower  # it prints the last lines and ends within a second of QEMU
trap - EXIT
if [ "$qemu_status" -eq 124 ]; then
    fail "the VM did not power off within $vm_timeout s; its console log: $console"
fi
[ -f "$results/vm-exit-code" ] || fail "the VM ended (status $qemu_status) before its script did; its console log: $console"

# ---- the verdict ----
status=$(cat "$results/vm-exit-code")
case "$status" in
    0) echo "PASS" ;;
    "$kSkip") skip "$(cat "$results/vm-skip-reason" 2>/dev/null || echo "the VM's script skipped");" \
                   "see the VM's console log above ($console)" ;;
    *) echo "FAIL: the VM's script failed (exit status $status); its console log: $console" ;;
esac
exit "$status"
