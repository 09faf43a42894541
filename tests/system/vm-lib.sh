# Shell functions of the VM scripts (hidraw-vm.sh, program-vm.sh), which source this file. They
# run as root in the VM's chroot; see run-vm.sh.

note() { echo "== $*"; }

UDEVD_PID=

# Starts udevd from the udev package that run-vm.sh unpacked into the overlay; fails when there
# is none or it does not come up.
start_udevd() {
    [ -n "$UDEV_ROOT" ] && [ -x /usr/lib/systemd/systemd-udevd ] || return 1
    /usr/lib/systemd/systemd-udevd > /tmp/udevd.log 2>&1 &
    UDEVD_PID=$!
    i=0
    while [ ! -S /run/udev/control ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i + 1)); done
    if [ -S /run/udev/control ]; then
        note "udevd runs"
        return 0
    fi
    note "udevd did not start:"
    cat /tmp/udevd.log
    return 1
}

# Stops udevd, and removes its runtime folder with the control socket by which programs tell
# that it runs.
stop_udevd() {
    [ -n "$UDEVD_PID" ] || return 0
    kill "$UDEVD_PID"
    wait "$UDEVD_PID" 2>/dev/null
    UDEVD_PID=
    rm -rf /run/udev
    note "udevd stopped"
}
