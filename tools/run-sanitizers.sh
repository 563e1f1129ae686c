#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in build-tsan (the tests that run threads; the modules the host
# tests load are built with it too) and with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan (the whole suite), both -O1 -g, and runs them with ctest.
# Exits non-zero on any test failure or sanitizer report.
#
#   tools/run-sanitizers.sh [tsan] [asan]   both trees by default
#   JOBS                     build and test parallelism (default: nproc)
#   KESTRILON_SOAK_SECONDS   length of the soak test in these trees (default 10)
#   TSAN_TESTS               the tests run under TSan, a regular expression over test names (default
#                            below); the CLAP editor's window tests are left out there: GL drawing
#                            under TSan is too slow for their timing. The VST3 editor's test, which
#                            waits for the worker's change to reach the host's main loop, runs.
#
# No report is suppressed. The editor's window tests draw through Mesa: when the module is unloaded,
# libGL unloads Mesa's driver, and what the driver still held in its globals shows up as leaks with no
# module to name (so no suppression could name it either). Those tests therefore run with libGL and
# the software driver loaded for the whole process, so that memory stays reachable; the module itself
# is still unloaded, and anything it leaves behind is still reported.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${JOBS:-$(nproc)}
export KESTRILON_SOAK_SECONDS=${KESTRILON_SOAK_SECONDS:-10}
tsan_regex=${TSAN_TESTS:-Threading|Soak|ClapModule|StateChunk|VoiceRoad|Transport|Worker|ExportFailure|Parameters|Realtime|Vst3Module|ProjectLoad|EditorVst3Window}
trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(tsan asan)
window_regex='^Editor.*Window.*Test$'
gl_libs="/usr/lib/$(gcc -print-multiarch)"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# configure <tree> <sanitizer flags>
configure() {
  local tree=$1 flags="-O1 -g -fno-omit-frame-pointer $2"
  mkdir -p "$tree"
  cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" -DCMAKE_MODULE_LINKER_FLAGS="$2" \
    -DKESTRILON_TESTS=ON -DKESTRILON_BENCH=OFF -DKESTRILON_FUZZ=OFF >"$tree/configure.log" 2>&1 \
    || { cat "$tree/configure.log"; return 1; }
}

# Test names from ctest's listing; every test runs the executable of the same name.
test_names() {
  (cd "$1" && shift && ctest -N "$@") | sed -n 's/^ *Test *#[0-9]*: *\([^ ]*\).*$/\1/p'
}

# run <tree> <ctest selection...>: ctest, then a look through the logs for reports of tests that
# passed anyway (a report from a thread after the test result, or from a child process).
run() {
  local tree=$1
  shift
  local rc=0
  (cd "$tree" && ctest --output-on-failure -j"$jobs" --timeout 1500 "$@") || rc=$?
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
      configure "$tree" "-fsanitize=thread"
      mapfile -t names < <(test_names "$tree" -R "$tsan_regex")
      cmake --build "$tree" -j"$jobs" --target modules "${names[@]}"
      built=$(date +%s)
      selection="^($(IFS='|'; echo "${names[*]}"))\$"
      rc=0
      run "$tree" -R "$selection" || rc=$?
      ;;
    asan)
      tree="$root/build-asan"
      configure "$tree" "-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all"
      cmake --build "$tree" -j"$jobs"
      built=$(date +%s)
      rc=0
      run "$tree" -E "$window_regex" || rc=$?
      if [ -n "$(test_names "$tree" -R "$window_regex")" ]; then
        log="$tree/Testing/Temporary/LastTest-others.log"
        cp "$tree/Testing/Temporary/LastTest.log" "$log"
        pinned=""
        for lib in "$gl_libs/libGL.so.1" "$gl_libs/libGLX_mesa.so.0" "$gl_libs/dri/swrast_dri.so"; do
          [ -e "$lib" ] && pinned="$pinned $lib"
        done
        LD_PRELOAD="${pinned# }" ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
          run "$tree" -R "$window_regex" || rc=$?
      fi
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
