#!/usr/bin/env bash
# Builds the libFuzzer targets of the fuzz preset (clang, AddressSanitizer and UndefinedBehaviorSanitizer;
# the engine and the CLAP module with coverage too) in build-fuzz, and runs each one for a bounded time from its
# seed corpus in fuzz/corpus/<target>. Exits non-zero on any finding; findings are left in
# build-fuzz/findings/<target>/.
#
#   FUZZ_SECONDS   seconds per target (default 60); the targets run side by side
#   FUZZ_TARGETS   which targets (default: NotesTextFuzz PatternStateFuzz ChunkFuzz)
#   JOBS           build parallelism (default: nproc)
#
# To replay one finding: build-fuzz/fuzz/<target> build-fuzz/findings/<target>/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-60}
targets=(${FUZZ_TARGETS:-NotesTextFuzz PatternStateFuzz ChunkFuzz})
jobs=${JOBS:-$(nproc)}
tree="$root/build-fuzz"

started=$(date +%s)
mkdir -p "$tree"
cmake --preset fuzz >"$tree/configure.log" 2>&1 || { cat "$tree/configure.log"; exit 1; }
cmake --build --preset fuzz -j"$jobs" --target "${targets[@]}"
built=$(date +%s)

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

dictionary() {
  case "$1" in
    ChunkFuzz) echo "fuzz/ChunkFuzz.dict" ;;
    *) echo "fuzz/NotesText.dict" ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  work="$tree/corpus/$t"
  findings="$tree/findings/$t"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  # New inputs go to the working corpus in the build tree; the seeds in the repository stay as they are.
  # DPF's own checks of a malformed chunk print a line each (they are not failures); they are left out
  # of the log.
  "$tree/fuzz/$t" "$work" "fuzz/corpus/$t" \
    -dict="$(dictionary "$t")" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -max_len=8192 \
    -artifact_prefix="$findings/" -print_final_stats=1 \
    > >(grep --line-buffered -v 'assertion failure: .* in file .*/dpf/' >"$tree/$t.log") 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$tree/$t.log" | grep -o '[0-9]*$' || echo "?")
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$tree/findings/$t")" ]; then
    echo "FAIL $t (exit $rc, $runs runs): see $tree/$t.log and $tree/findings/$t/"
    grep -E -A30 '^\*\*\*|ERROR: (Address|Leak)Sanitizer|runtime error|deadly signal|==ERROR' "$tree/$t.log" | head -80 || true
    status=1
  else
    echo "ok   $t ($runs runs in ${seconds} s)"
  fi
done

finished=$(date +%s)
echo "build $((built - started)) s, fuzzing $((finished - built)) s"
exit $status
