#!/usr/bin/env bash
# Installs what is needed, checks the sources' format, builds both modules, the tests and the
# benchmarks, and runs every test: the Linux suite, the CLAP module in real qtractor, the sanitizer
# trees (ThreadSanitizer; AddressSanitizer with UBSan), the fuzzers for a bounded time, and the
# Windows modules cross-built and tested under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh
bash tools/check-format.sh

jobs=$(nproc)
cmake --preset release
cmake --build --preset release -j"$jobs"
ctest --preset release -j"$jobs"
bash tools/qtractor-check.sh

bash tools/run-sanitizers.sh
FUZZ_SECONDS=${FUZZ_SECONDS:-60} bash tools/run-fuzzers.sh
bash tools/build-windows.sh
