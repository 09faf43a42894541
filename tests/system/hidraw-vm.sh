# The hidraw layer's tests in the VM (see run-vm.sh), with udevd running for the monitor's udev
# source, then one more comparison of every report the tests sent with every report the device
# received. TEST_PROGRAM and DEVICE_PROGRAM come from run-vm.sh's command line.
. "$(dirname "$0")/vm-lib.sh"

start_udevd || note "no udevd: the udev-source case is skipped"
"$TEST_PROGRAM" --device-program="$DEVICE_PROGRAM" --results-dir="$RESULTS_DIR" --gtest_color=no
status=$?
stop_udevd
[ "$status" = 0 ] || { echo "FAIL: the test program failed (exit status $status)"; exit 1; }

sent=$RESULTS_DIR/sent-reports.log
seen=$RESULTS_DIR/device-reports.log
# What came over the bus: the device's lines without the reason it gives for refusing a report.
wire=$RESULTS_DIR/device-reports-wire.log
[ -s "$sent" ] || { echo "FAIL: the test program recorded no reports it sent"; exit 1; }
sed 's/ refused: .*//' "$seen" > "$wire"
if ! diff -u "$sent" "$wire"; then
    echo "FAIL: the device did not receive exactly the reports that were sent (- sent, + received)"
    exit 1
fi
note "the device received the $(wc -l < "$seen") reports that were sent, byte for byte (and refused those it says):"
cat "$seen"
exit 0
