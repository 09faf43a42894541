#!/bin/busybox sh
# /init of the throwaway VM that run-vm.sh boots. It loads the USB gadget, HID and 9p modules,
# mounts the host's root read-only over 9p with a tmpfs overlay on top, so that programs built on
# the host run here in a chroot with the host's libraries, mounts the host's results folder
# writable at the same path, unpacks udev into the overlay, runs the VM script in the chroot and
# writes its exit status to the results folder. Then it powers off.
#
# /vm.conf (written by the host) sets VM_SCRIPT and DUMMY_HCD_PARAMETERS and exports the
# script's variables, RESULTS_DIR and UDEV_ROOT among them.

/bin/busybox mkdir -p /proc /sys /dev /tmp /host /newroot
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp

say() { echo "vm: $*"; }
power_off() {
    sync
    say "power off"
    poweroff -f
}

. /vm.conf

for module in $(cat /modules.list); do
    parameters=
    [ "$module" = dummy_hcd ] && parameters=$DUMMY_HCD_PARAMETERS
    insmod /lib/modules/$module.ko $parameters || say "insmod $module failed"
done
# The local firmware service listens on 127.0.0.1.
ip link set lo up || say "no loopback"

R=/newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host || { say "no host root"; power_off; }
mkdir -p /tmp/overlay/upper /tmp/overlay/work
mount -t overlay -o lowerdir=/host,upperdir=/tmp/overlay/upper,workdir=/tmp/overlay/work overlay $R \
    || { say "no overlay"; power_off; }
for d in proc sys dev; do mount --bind /$d $R/$d; done
mount -t configfs configfs $R/sys/kernel/config
# A fresh /run: no udevd control socket of the host's leaks in. (/tmp stays the host's, written
# to the overlay, since the build folder may lie below it.)
mount -t tmpfs run $R/run
# Written through uncached so that the host finds every line after power-off.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results $R$RESULTS_DIR || { say "no results folder"; power_off; }

# Into the overlay, so that udevd finds its rules and helpers where it was built to look.
if [ -n "$UDEV_ROOT" ]; then cp -a "$R$UDEV_ROOT/." $R/ || say "cannot copy udev into the overlay"; fi

# Programs of the host's systemd refuse to run in a chroot unless told otherwise.
export SYSTEMD_IGNORE_CHROOT=1 SYSTEMD_PAGER=cat SYSTEMD_COLORS=0 TERM=dumb
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp

say "$VM_SCRIPT starts"
chroot $R /bin/sh "$VM_SCRIPT"
rc=$?
say "$VM_SCRIPT exited with $rc"
echo $rc > $R$RESULTS_DIR/vm-exit-code
umount $R$RESULTS_DIR
power_off
