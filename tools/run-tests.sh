#!/usr/bin/env bash
# Installs what is needed, builds both modules, the tests and the benchmarks, and runs every test:
# the Linux suite, then the Windows modules cross-built and tested under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

bash tools/build-windows.sh
