#!/usr/bin/env bash
# run-vm.sh where QEMU cannot be found: on a developer's machine the system test is skipped
# (77), in CI (QUORVEL_REQUIRE_SYSTEM_TESTS=1) it fails (1); both times the output names the
# missing program. Costs no VM: run-vm.sh checks its programs before it does anything else.
#
#   missing-prerequisite-test.sh RUN_VM VM_SCRIPT
set -uo pipefail

run_vm=$1 vm_script=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A PATH with every program of this one but QEMU's (where two folders hold a name, the first
# one's, as on PATH).
mkdir "$scratch/bin"
IFS=: read -ra dirs <<< "$PATH"
for dir in "${dirs[@]}"; do
    [ -d "$dir" ] && ln -s "$dir"/* "$scratch/bin/" 2>/dev/null
done
rm -f "$scratch/bin"/qemu-system-*

failures=0
# expect REQUIRED STATUS VERDICT: run-vm.sh with QUORVEL_REQUIRE_SYSTEM_TESTS=REQUIRED ends with
# STATUS and prints VERDICT.
expect() {
    local required=$1 status=$2 verdict=$3 output got
    output=$(PATH="$scratch/bin" QUORVEL_REQUIRE_SYSTEM_TESTS=$required \
             bash "$run_vm" "$scratch/work" "$scratch/cache" 1 60 "$vm_script" 2>&1)
    got=$?
    echo "QUORVEL_REQUIRE_SYSTEM_TESTS=$required: exit status $got: $output"
    if [ "$got" != "$status" ] || [[ "$output" != *"$verdict"* ]]; then
        echo "  expected exit status $status and \"$verdict\""
        failures=$((failures + 1))
    fi
}
expect "" 77 "SKIP: no qemu-system-x86_64 here (Debian package qemu-system-x86)"
expect 0 77 "SKIP: no qemu-system-x86_64 here (Debian package qemu-system-x86)"
expect 1 1 "FAIL: no qemu-system-x86_64 here (Debian package qemu-system-x86) (QUORVEL_REQUIRE_SYSTEM_TESTS=1"
[ -e "$scratch/work" ] && { echo "run-vm.sh went on past the missing program"; failures=$((failures + 1)); }
exit $((failures != 0))
