#!/usr/bin/env bash
# Cross-builds the 64-bit Windows modules into build-windows/ and runs their tests under wine:
#   build-windows/bin/Quenmar-Kestrilon.clap
#   build-windows/bin/Quenmar-Kestrilon.vst3/Contents/x86_64-win/Quenmar-Kestrilon.vst3
# Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

# MinGW-w64's posix-threads flavour (std::thread, std::mutex) and a 64-bit wine for the tests.
bash tools/install-packages.sh g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine64

jobs=$(nproc)
cmake --preset mingw
cmake --build --preset mingw -j"$jobs"

status=0
ctest --preset mingw -j"$jobs" || status=$?
# Let this prefix's wineserver finish before returning, so nothing of the run is left behind.
WINEPREFIX="$PWD/build-windows/wine" /usr/lib/wine/wineserver -w || true
exit $status
