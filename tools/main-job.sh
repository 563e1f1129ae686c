#!/usr/bin/env bash
# Installs what is needed, builds and installs both modules, and runs a headless session in the test host.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh

cmake --preset release
cmake --build --preset release -j"$(nproc)" --target modules kestrilon-session
cmake --install build
echo "Installed Quenmar-Kestrilon.clap into ~/.clap and Quenmar-Kestrilon.vst3 into ~/.vst3"
build/tests/kestrilon-session build/bin/Quenmar-Kestrilon.clap out
