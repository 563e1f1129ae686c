#!/usr/bin/env bash
# The CLAP module in real qtractor (Debian's), with no sound hardware: an X server of its own (Xvfb),
# JACK's dummy driver, and a small library preloaded into qtractor that answers its ALSA sequencer
# calls (tests/qtractor/alsa-seq-shim.c), without which qtractor starts no engine. qtractor never
# runs the main-thread callback a CLAP plug-in asks for, so this checks that a change of the saved
# loop reaches it all the same: a session with the plug-in and a loop is opened, the plug-in's editor
# opened from its track, the session saved and seen to stay unmodified, then "BORRAR CAPA" clicked in
# the editor must make qtractor's title show "[modified]" (clearing the selected part changes no
# parameter: only the plug-in's own report can mark the session).
#
#   tools/qtractor-check.sh [build tree]   default build (the release preset's), which must hold the module
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tree=${1:-build}
[[ "$tree" == /* ]] || tree="$root/$tree"
module="$tree/bin/Quenmar-Kestrilon.clap"
[ -f "$module" ] || { echo "no CLAP module at $module: build the release preset first" >&2; exit 1; }

bash tools/install-packages.sh qtractor jackd2

work=$(mktemp -d /tmp/kestrilon-qtractor.XXXXXX)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "qtractor check FAILED: $*" >&2
  echo "windows:" >&2
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do echo "  $(xdotool getwindowname "$w")" >&2; done
  echo "qtractor's output:" >&2
  tail -20 "$work/qtractor.log" >&2 || true
  exit 1
}

# wait_for <seconds> <command...>: true once the command succeeds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

title() { xdotool getwindowname "$main" 2>/dev/null || true; }
saved() { local t; t=$(title); [[ "$t" == *kestrilon.qtr* && "$t" != *"[modified]"* ]]; }
modified() { [[ "$(title)" == *"[modified]"* ]]; }

cc -O2 -shared -fPIC -Wall -Werror -o "$work/alsa-seq-shim.so" tests/qtractor/alsa-seq-shim.c
mkdir -p "$work/home" "$work/run" "$work/session"
chmod 700 "$work/run"
/usr/bin/python3 tests/qtractor/make-session.py "$work/session/kestrilon.qtr" "$module"

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 20 grep -q . "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -1 "$work/display")"

server="kestrilon-$$"
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
sleep 2
kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/jackd.log" >&2; fail "jackd did not start"; }

HOME="$work/home" XDG_RUNTIME_DIR="$work/run" JACK_DEFAULT_SERVER="$server" CLAP_PATH="$(dirname "$module")" \
  LD_PRELOAD="$work/alsa-seq-shim.so" qtractor "$work/session/kestrilon.qtr" >"$work/qtractor.log" 2>&1 &
pids+=($!)

main=""
find_main() { main=$(xdotool search --onlyvisible --name 'kestrilon\.qtr' 2>/dev/null | head -1); [ -n "$main" ]; }
wait_for 60 find_main || fail "qtractor's window with the session did not appear"
echo "qtractor opened the session: $(title)"

# The plug-in's editor, from its entry in the track's plug-in list (a double click); qtractor's
# windows sit where they are made, as there is no window manager.
xdotool mousemove --window "$main" 182 180 click --repeat 2 --delay 80 1
editor=""
find_editor() { editor=$(xdotool search --onlyvisible --name 'Quenmar Kestrilon' 2>/dev/null | head -1); [ -n "$editor" ]; }
wait_for 20 find_editor || fail "the plug-in's editor did not open"
echo "the editor is open: $(xdotool getwindowname "$editor")"

# Saved, and unmodified for a while with the editor open.
xdotool windowfocus "$main" key ctrl+s
wait_for 20 saved || fail "the session did not save"
sleep 3
saved || fail "the session shows itself modified with nothing done"
echo "saved: $(title)"

# "BORRAR CAPA" at (558, 653) of the editor's 1000 x 710 canvas.
eval "$(xdotool getwindowgeometry --shell "$editor")"
xdotool mousemove --window "$editor" $((558 * WIDTH / 1000)) $((653 * HEIGHT / 710)) click 1
wait_for 20 modified || fail "BORRAR CAPA did not mark the session modified"
echo "after BORRAR CAPA: $(title)"
echo "qtractor check passed"
