#!/usr/bin/env bash
# Builds and runs the sanitizer trees of CMakePresets.json: ThreadSanitizer in build-tsan (the tests
# labelled threads, and the modules they load) and AddressSanitizer with UBSan in build-asan (the whole
# suite). Exits non-zero on any test failure or sanitizer report.
#
#   tools/run-sanitizers.sh [tsan] [asan]   both trees by default
#   JOBS                     build and test parallelism (default: nproc)
#   KESTRILON_SOAK_SECONDS   length of the soak test in these trees (default 10)
#
# No report is suppressed. The editor's window tests draw through Mesa: when the module is unloaded,
# libGL unloads Mesa's driver, and what the driver still held in its globals shows up as leaks with no
# module to name (so no suppression could name it either). Those tests (label window) therefore run
# with libGL and the software driver loaded for the whole process, so that memory stays reachable; the
# module itself is still unloaded, and anything it leaves behind is still reported. Of them only the
# VST3 editor's test, which waits for the worker's change to reach the host's main loop, runs under
# TSan: GL drawing there is too slow for the others' timing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${JOBS:-$(nproc)}
export KESTRILON_SOAK_SECONDS=${KESTRILON_SOAK_SECONDS:-10}
trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(tsan asan)
gl_libs="/usr/lib/$(gcc -print-multiarch)"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# run <tree> <test preset>: ctest, then a look through the log for reports of tests that passed anyway
# (a report from a thread after the test result, or from a child process).
run() {
  local tree=$1 preset=$2
  local rc=0
  ctest --preset "$preset" -j"$jobs" || rc=$?
  if grep -l -E 'WARNING: ThreadSanitizer|ERROR: (Address|Leak)Sanitizer|runtime error:' \
      "$tree"/Testing/Temporary/LastTest.log >/dev/null 2>&1; then
    echo "Sanitizer reports in $tree/Testing/Temporary/LastTest.log:"
    grep -E -A12 'WARNING: ThreadSanitizer|ERROR: (Address|Leak)Sanitizer|runtime error:' \
      "$tree"/Testing/Temporary/LastTest.log | head -100
    rc=1
  fi
  return $rc
}

status=0
summary=()
for which in "${trees[@]}"; do
  start=$(date +%s)
  case "$which" in
    tsan)
      tree="$root/build-tsan"
      cmake --preset tsan >/dev/null
      cmake --build --preset tsan -j"$jobs"
      built=$(date +%s)
      rc=0
      run "$tree" tsan || rc=$?
      ;;
    asan)
      tree="$root/build-asan"
      cmake --preset asan >/dev/null
      cmake --build --preset asan -j"$jobs"
      built=$(date +%s)
      rc=0
      run "$tree" asan || rc=$?
      cp "$tree/Testing/Temporary/LastTest.log" "$tree/Testing/Temporary/LastTest-others.log"
      pinned=""
      for lib in "$gl_libs/libGL.so.1" "$gl_libs/libGLX_mesa.so.0" "$gl_libs/dri/swrast_dri.so"; do
        [ -e "$lib" ] && pinned="$pinned $lib"
      done
      LD_PRELOAD="${pinned# }" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
        run "$tree" asan-window || rc=$?
      ;;
    *)
      echo "unknown tree '$which' (tsan or asan)" >&2
      exit 2
      ;;
  esac
  end=$(date +%s)
  [ "$rc" -eq 0 ] && verdict=ok || { verdict=FAILED; status=1; }
  summary+=("$which: $verdict (build $((built - start)) s, tests $((end - built)) s)")
done

printf '%s\n' "${summary[@]}"
exit $status
