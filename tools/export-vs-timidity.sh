#!/usr/bin/env bash
# The longest loop's WAV export side by side with timidity (Debian's timidity with fluid-soundfont-gm)
# rendering the same pattern's MIDI file to a 48 kHz WAV: runs paired A B A B, prints each pair's ratio
# and the median. Run by hand, as root on Debian 12; not part of the test command.
#
#   tools/export-vs-timidity.sh [pairs]     default 9
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-packages.sh timidity fluid-soundfont-gm

cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target ExportVsTimidity
build/bench/ExportVsTimidity "${1:-9}" /etc/timidity/fluidr3_gm.cfg
