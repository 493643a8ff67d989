#!/usr/bin/env bash
# Runs bench_hidraw_round_trip in the kernel-hid VM against a 9-byte and a
# 65-byte device that txisp-uhid presents there; prints its figures, ending
# with `hidraw_reopen_ratio <value>` and `hidraw_ratio <value>`. Needs qemu
# and the harness (found as the kernel tests find it: $TXISP_KERNEL_HID,
# ../shared/kernel-hid beside the source tree).
#
#   bench/hidraw-in-vm.sh [BUILD_FOLDER [BATCHES [PAIRS]]]   (default build/release)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build/release}
shift || true

harness=''
for candidate in "${TXISP_KERNEL_HID:-}" "$source_dir/../shared/kernel-hid"; do
  if [ -n "$candidate" ] && [ -x "$candidate/run-in-vm.sh" ]; then
    harness=$candidate
    break
  fi
done
[ -n "$harness" ] || { echo "no kernel-hid harness: set TXISP_KERNEL_HID" >&2; exit 1; }
# The harness runs depmod, which Debian keeps in /usr/sbin, outside an
# ordinary user's PATH.
export PATH=$PATH:/usr/sbin:/sbin

payload=$(mktemp -d /var/tmp/txisp-bench.XXXXXX)
trap 'rm -rf "$payload" "$payload.log"' EXIT
for program in bench/bench_hidraw_round_trip sim/uhid/txisp-uhid; do
  [ -x "$build/$program" ] || { echo "$build/$program is not built" >&2; exit 1; }
  strip --strip-debug -o "$payload/$(basename "$program")" "$build/$program"
done
echo '{"devices": [{"chip": "TX5K3317"}, {"chip": "TX64K36x"}]}' > "$payload/bench.json"

# The guest waits until txisp-uhid has made both hidraw nodes.
guest='./txisp-uhid --ready-file /tmp/ready bench.json > /tmp/uhid.log 2>&1 &
i=0
while [ ! -e /tmp/ready ] && [ $i -lt 400 ]; do usleep 50000; i=$((i + 1)); done
[ -e /tmp/ready ] || { cat /tmp/uhid.log; exit 1; }
echo "guest: $(uname -r), $(grep -c ^processor /proc/cpuinfo) vCPU"
./bench_hidraw_round_trip "$@"'
KHID_LOG=$payload.log "$harness/run-in-vm.sh" "$payload" -- sh -c "$guest" bench "$@"
