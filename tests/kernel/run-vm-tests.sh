#!/usr/bin/env bash
# Runs the kernel tests (kernel_vm_tests) inside a small VM that has the
# kernel's uhid, hid-generic and hidraw drivers, through the kernel-hid
# harness's run-in-vm.sh. The payload is the test program, txisp, txisp-uhid
# and the example scenarios and firmware.
#
#   run-vm-tests.sh --tests PROGRAM --txisp PROGRAM --uhid PROGRAM \
#                   --source DIR --work DIR [--harness DIR] -- [TEST ARGUMENTS]
#
# The harness: $TXISP_KERNEL_HID, else --harness, else ../shared/kernel-hid
# beside the source tree. Any user may run it (a user other than root gets a
# kernel cache of its own). Exits 77 (skipped) when there is none, when qemu
# is missing, or when the harness cannot prepare the VM (no kernel to fetch, a
# tool missing); otherwise with the tests' code, 124 when the VM timed out or
# 125 when the VM failed.
set -euo pipefail

skip() {
  echo "kernel tests skipped: $*"
  exit 77
}

tests='' txisp='' uhid='' source='' work='' configured=''
while [ $# -gt 0 ]; do
  case "$1" in
    --tests) tests=$2; shift 2 ;;
    --txisp) txisp=$2; shift 2 ;;
    --uhid) uhid=$2; shift 2 ;;
    --source) source=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --harness) configured=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "run-vm-tests.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$tests" ] && [ -n "$txisp" ] && [ -n "$uhid" ] && [ -n "$source" ] && [ -n "$work" ] || {
  echo "run-vm-tests.sh: --tests, --txisp, --uhid, --source and --work are required" >&2
  exit 2
}

harness=''
for candidate in "${TXISP_KERNEL_HID:-}" "$configured" "$source/../shared/kernel-hid"; do
  if [ -n "$candidate" ] && [ -x "$candidate/run-in-vm.sh" ]; then
    harness=$candidate
    break
  fi
done
[ -n "$harness" ] || skip "no kernel-hid harness (set TXISP_KERNEL_HID to its folder)"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
# The harness runs depmod, which Debian keeps in /usr/sbin, outside an
# ordinary user's PATH.
export PATH=$PATH:/usr/sbin:/sbin

# Debug information would only make the boot image larger.
payload=$work/payload
rm -rf "$payload"
mkdir -p "$payload/examples"
for program in "$tests" "$txisp" "$uhid"; do
  strip --strip-debug -o "$payload/$(basename "$program")" "$program"
done
cp -r "$source/examples/sim" "$source/examples/firmware" "$payload/examples/"

export KHID_LOG=$work/serial.log
export KHID_TIMEOUT=${KHID_TIMEOUT:-240}
echo "kernel tests: harness $harness"
# The harness ends with "run-in-vm.sh: error: ..." and 125 when it cannot get
# as far as booting; then this machine lacks the means, and no test failed.
# Its other messages (a VM that died, the last serial lines) stay failures.
status=0
"$harness/run-in-vm.sh" "$payload" -- "./$(basename "$tests")" --gtest_color=no "$@" \
  2>"$work/harness.err" || status=$?
cat "$work/harness.err" >&2
reason=$(sed -n 's/^run-in-vm\.sh: error: //p' "$work/harness.err" | head -n 1)
if [ "$status" -eq 125 ] && [ -n "$reason" ]; then
  skip "the harness cannot prepare the VM: $reason"
fi
exit "$status"
