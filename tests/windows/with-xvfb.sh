#!/bin/sh
# with-xvfb.sh WINE PROGRAM...: runs a Windows program under wine with DISPLAY on a private Xvfb, as
# wine needs an X display (and Mesa's GLX on it) for windows and OpenGL. The prefix's wineserver is let
# finish before and after, so that the program's desktop process is started on this display and is gone
# before the display goes; the test runs alone for that.
set -eu
server="$(dirname "$1")/wineserver"
out=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$out"' EXIT
i=0
while [ ! -s "$out" ] && [ $i -lt 200 ]; do
  sleep 0.05
  i=$((i + 1))
done
[ -s "$out" ] || { echo "Xvfb did not start"; exit 1; }
DISPLAY=":$(head -n 1 "$out")"
export DISPLAY
"$server" -w || true
status=0
"$@" || status=$?
"$server" -w || true
exit $status
