#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan + UBSan) and runs
# them.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   fuzz each target for SECONDS (60)
#   scripts/fuzz.sh --regression [TARGET...] run each target once over its
#                                           committed corpus (what CI does)
# Options:
#   --jobs N      run N targets at the same time (1)
#   --no-build    use the targets already built in build/fuzz
# TARGET picks targets whose name contains it (hex, ini_profile, ...).
#
# Seeds come from fuzz/corpus/<target>; what a run adds goes to
# build/fuzz/corpus/<target>, kept between runs and never into the tree.
# Crashing inputs go to build/fuzz/findings/, logs to build/fuzz/logs/.
# Targets run under nice (TXISP_FUZZ_NICE, default 10). The exit status is
# non-zero when any target found something or failed to run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
regression=0
jobs=1
build=1
filters=()
while [ $# -gt 0 ]; do
  case "$1" in
    --regression) regression=1 ;;
    --jobs) jobs="$2"; shift ;;
    --jobs=*) jobs="${1#--jobs=}" ;;
    --no-build) build=0 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"; exit 0 ;;
    [0-9]*) seconds="$1" ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) filters+=("$1") ;;
  esac
  shift
done

out=build/fuzz
if [ "$build" = 1 ]; then
  if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is missing (Debian packages clang and libclang-rt-14-dev)" >&2
    exit 2
  fi
  launcher=()
  if command -v ccache >/dev/null; then
    # Paths hashed relative to the tree, as scripts/test.sh has them.
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
  fi
  cmake --preset fuzz "${launcher[@]}" >/dev/null
  cmake --build --preset fuzz -j "${TXISP_FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzzers
fi

targets=()
for source in fuzz/*_fuzzer.cpp; do
  name=$(basename "$source" _fuzzer.cpp)
  if [ ${#filters[@]} -gt 0 ]; then
    wanted=0
    for filter in "${filters[@]}"; do
      case "$name" in *"$filter"*) wanted=1 ;; esac
    done
    [ "$wanted" = 1 ] || continue
  fi
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target matches: ${filters[*]}" >&2
  exit 2
fi

mkdir -p "$out/findings" "$out/logs" "$out/results"
# The targets write each input to a scratch file; tmpfs keeps that cheap.
scratch_base=/dev/shm
[ -w "$scratch_base" ] || scratch_base="${TMPDIR:-/tmp}"
scratch=$(mktemp -d "$scratch_base/txisp-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TXISP_FUZZ_SCRATCH="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Extra libFuzzer flags of a target: fuzz/<target>.options, one per line.
target_flags() {
  local name="$1"
  [ -f "fuzz/$name.dict" ] && echo "-dict=fuzz/$name.dict"
  [ -f "fuzz/$name.options" ] && grep -v '^\s*\(#\|$\)' "fuzz/$name.options"
  return 0
}

# Runs one target and writes "name status executions seconds coverage" to
# its results file.
run_target() {
  local name="$1"
  local program="$out/fuzz/${name}_fuzzer"
  local log="$out/logs/$name.log"
  local result="$out/results/$name"
  local flags
  mapfile -t flags < <(target_flags "$name")
  local start end status=0
  start=$(date +%s)
  if [ "$regression" = 1 ]; then
    nice -n "${TXISP_FUZZ_NICE:-10}" "$program" "${flags[@]}" -runs=0 -timeout=25 \
      -rss_limit_mb=2048 -artifact_prefix="$out/findings/$name-" \
      "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  else
    mkdir -p "$out/corpus/$name"
    nice -n "${TXISP_FUZZ_NICE:-10}" "$program" "${flags[@]}" -max_total_time="$seconds" \
      -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$name-" \
      "$out/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  fi
  end=$(date +%s)
  local executions coverage
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$executions" ] || executions=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  echo "$name $status ${executions:-?} $((end - start)) ${coverage:-?}" >"$result"
}

rm -f "$out/results/"*
mode="fuzzing ${seconds}s each"
[ "$regression" = 1 ] && mode="regression over the committed corpus"
echo "== ${#targets[@]} fuzz targets, $mode, $jobs at a time"

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
wait || true

failed=0
printf '%-20s %-8s %14s %8s %6s\n' target result executions seconds cov
for name in "${targets[@]}"; do
  if [ ! -f "$out/results/$name" ]; then
    printf '%-20s %-8s\n' "$name" "NO RUN"
    failed=1
    continue
  fi
  read -r _ status executions elapsed coverage <"$out/results/$name"
  verdict=ok
  if [ "$status" != 0 ]; then
    verdict=FINDING
    failed=1
  fi
  printf '%-20s %-8s %14s %8s %6s\n' "$name" "$verdict" "$executions" "$elapsed" "$coverage"
  if [ "$status" != 0 ]; then
    grep -m 3 -E 'ERROR|invariant broken|runtime error|Test unit written' "$out/logs/$name.log" |
      sed 's/^/    /' || true
  fi
done
exit "$failed"
