# Shell functions of the VM scripts (hidraw-vm.sh, program-vm.sh), which source this file. They
# run as root in the VM's chroot; see run-vm.sh.

note() { echo "== $*"; }

# Ends the VM script as skipped (77), keeping why in the results folder, where run-vm.sh reads it
# for its verdict (and, where a skip counts as a failure, for the failure's message).
skip() {
    echo "SKIP: $*"
    echo "$*" > "$RESULTS_DIR/vm-skip-reason"
    exit 77
}

# run_tests NAME PROGRAM [ARGUMENTS...]: runs a test program with its output on the console and
# in RESULTS_DIR/NAME.log, and returns its exit status; 1 when it passed with a case skipped,
# since a VM script runs only the cases that its VM can run (it filters out the others itself).
run_tests() {
    local name=$1 log status
    shift
    log=$RESULTS_DIR/$name.log
    { "$@" 2>&1; echo $? > "/tmp/$name.status"; } | tee "$log"
    status=$(cat "/tmp/$name.status")
    if [ "$status" = 0 ] && grep -q '^\[  SKIPPED \]' "$log"; then
        echo "FAIL: $name passed with skipped cases, which this VM was to run:"
        grep '^\[  SKIPPED \]' "$log"
        return 1
    fi
    return "$status"
}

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
