# The whole program's tests in the VM (see run-vm.sh): first with udevd running and the project's
# udev rule in its rules folder, then with udevd stopped, when the program's monitor listens to
# the kernel's own events. TEST_PROGRAM, DEVICE_PROGRAM, PROGRAM, RULES_FILE and XDG_RUNTIME_DIR
# come from run-vm.sh's command line.
. "$(dirname "$0")/vm-lib.sh"

mkdir -p /etc/udev/rules.d "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cp "$RULES_FILE" /etc/udev/rules.d/ || { echo "FAIL: cannot install $RULES_FILE"; exit 1; }
export QUORVEL_VM_DEVICE_PROGRAM="$DEVICE_PROGRAM" QUORVEL_VM_PROGRAM="$PROGRAM" QT_QPA_PLATFORM=offscreen

with_udevd=skipped
if [ -z "$UDEV_ROOT" ]; then
    note "no udev package: the cases with udevd cannot run"
elif start_udevd; then
    note "the program with udevd running: the monitor's udev source"
    run_tests program-udev env QUORVEL_VM_MONITOR=udev "$TEST_PROGRAM" --gtest_color=no
    with_udevd=$?
    stop_udevd
else
    echo "FAIL: udevd did not start"
    with_udevd=1
fi

note "the program with udevd not running: the monitor's kernel source"
run_tests program-kernel env QUORVEL_VM_MONITOR=kernel "$TEST_PROGRAM" --gtest_color=no \
    --gtest_filter='ProgramOnKernel.*:ProgramBinaryOnKernel.*'
without_udevd=$?

note "with udevd: $with_udevd; without udevd: $without_udevd"
[ "$without_udevd" = 0 ] || exit 1
case "$with_udevd" in
    0) exit 0 ;;
    skipped) skip "without the udev package, half of the cases did not run" ;;
    *) exit 1 ;;
esac
